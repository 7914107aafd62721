#pragma once
// One client-side TCP connection (RFC 9293 active open): MSS 1340 or the peer's if smaller,
// window scaling (RFC 7323), selective acknowledgements sent and taken (RFC 2018) with
// SACK-based loss recovery (RFC 6675) and RACK loss detection (RFC 8985), CUBIC congestion
// control (RFC 9438), NewReno recovery (RFC 6582) with a peer that has no SACK,
// retransmission time-out per RFC 6298, challenge ACKs for resets and SYNs that are in the
// window but not exact (RFC 5961), zero-window probes, keep-alive, an idle time-out,
// delayed ACKs and no Nagle. Out-of-order data is kept within the receive window. The
// receive window and the send buffer start at their configured sizes and grow with what the
// path carries, up to their maximums.
// Time comes in as arguments; the socket never reads a clock.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/netstack/byte_ring.h"
#include "platform/netstack/cubic.h"
#include "platform/netstack/ipv4.h"
#include "platform/netstack/tcp_scoreboard.h"

namespace nimbrel::netstack {

using Instant = std::chrono::steady_clock::time_point;
using Packet = std::vector<std::uint8_t>;
using Emit = std::function<void(Packet&&)>;

enum class TcpState { closed, syn_sent, syn_received, established, fin_wait1, fin_wait2, close_wait, closing, last_ack, time_wait };
const char* to_text(TcpState state) noexcept;

struct TcpConfig {
  std::size_t receive_buffer = 262144;
  std::size_t send_buffer = 262144;
  // What the two may grow to on a fast or long path (four round trips of 40 ms at 25 MB/s).
  std::size_t max_receive_buffer = std::size_t{4} << 20;
  std::size_t max_send_buffer = std::size_t{4} << 20;
  std::uint16_t mss = 1340;
  std::chrono::milliseconds delayed_ack{10};
  std::chrono::seconds keep_alive{30};
  std::chrono::seconds timeout{120};
  std::chrono::milliseconds initial_rto{1000};
  std::chrono::milliseconds min_rto{200};
  std::chrono::seconds max_rto{60};
  std::chrono::seconds time_wait{10};
};

struct Endpoint {
  Ipv4Address address;
  std::uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

class TcpSocket {
 public:
  explicit TcpSocket(TcpConfig config = {});

  // Starts the active open. False (and nothing changes) for address 0.0.0.0 or port 0.
  bool connect(Endpoint local, Endpoint remote, std::uint32_t initial_sequence, Instant now);
  // Bytes taken from the receive buffer, oldest first.
  std::size_t receive(std::span<std::uint8_t> out) noexcept;
  // Bytes taken into the send buffer (fewer when it has less room).
  std::size_t send(std::span<const std::uint8_t> in);
  // Closes the sending side: aborts an unestablished connection, else queues our FIN.
  void close(Instant now);
  // Ends the connection with a reset at the next poll.
  void abort();

  TcpState state() const noexcept { return state_; }
  bool was_reset() const noexcept { return reset_; }
  std::size_t received_size() const noexcept { return rx_.size(); }
  std::size_t send_room() const noexcept {
    const std::size_t limit = send_limit();
    return limit > tx_.size() ? limit - tx_.size() : 0;
  }
  std::uint32_t congestion_window() const noexcept { return cwnd_; }
  std::size_t receive_window() const noexcept { return rcv_limit_; }
  bool may_receive() const noexcept {
    return state_ == TcpState::established || state_ == TcpState::fin_wait1 || state_ == TcpState::fin_wait2;
  }
  bool may_send() const noexcept { return state_ == TcpState::established || state_ == TcpState::close_wait; }
  const Endpoint& local() const noexcept { return local_; }
  const Endpoint& remote() const noexcept { return remote_; }

  // One received segment addressed to this connection. An ACK it calls for at once (a
  // duplicate for a hole, a challenge) leaves here, one per segment, so that the sender
  // counts every duplicate.
  void process(const TcpSegment& segment, Instant now, const Emit& emit, std::uint16_t& ip_id);
  // Sends what is due now.
  void dispatch(Instant now, const Emit& emit, std::uint16_t& ip_id);
  // When dispatch next has something to do, if ever.
  std::optional<Instant> poll_at() const noexcept;

  // Called once (then forgotten) when data or an end arrives, or when room frees up or the
  // state changes. Called under whatever lock the caller holds around process/dispatch.
  void set_receive_waker(std::function<void()> waker) { receive_waker_ = std::move(waker); }
  void set_send_waker(std::function<void()> waker) { send_waker_ = std::move(waker); }

 private:
  friend struct TcpSocketAccess;
  void set_state(TcpState next);
  void wake_receiver();
  void wake_sender();
  void send_segment(const Emit& emit, std::uint16_t& ip_id, std::uint32_t seq, std::uint8_t flags,
                    std::span<const std::uint8_t> payload, bool with_options = false);
  void send_ack(const Emit& emit, std::uint16_t& ip_id);
  void process_syn_sent(const TcpSegment& segment, Instant now, const Emit& emit, std::uint16_t& ip_id);
  void process_segment(const TcpSegment& segment, Instant now);
  bool acceptable(const TcpSegment& segment) const noexcept;
  void process_ack(const TcpSegment& segment, Instant now);
  void process_text(const TcpSegment& segment, Instant now);
  void on_retransmit_timeout(Instant now);
  std::uint16_t advertised_window() const noexcept;
  std::size_t receive_room() const noexcept { return rcv_limit_ > rx_.size() ? rcv_limit_ - rx_.size() : 0; }
  std::size_t send_limit() const noexcept {
    return std::min(config_.max_send_buffer, std::max<std::size_t>(config_.send_buffer, 2 * std::size_t{cwnd_}));
  }
  std::uint32_t flight() const noexcept { return snd_nxt_ - snd_una_; }
  // Bytes in the network: without SACK each duplicate ACK tells of one segment that left.
  std::uint32_t in_network() const noexcept;
  void note_losses(Instant now);
  void grow_receive_window(std::size_t advance, Instant now);
  void update_rtt(std::chrono::nanoseconds sample);
  void reset_to_closed();

  TcpConfig config_;
  TcpState state_ = TcpState::closed;
  Endpoint local_, remote_;
  bool reset_ = false;
  bool abort_pending_ = false;

  // Send side. Data in tx_ begins at tx_seq_; the SYN and FIN take one number each.
  ByteRing tx_;
  std::uint32_t iss_ = 0, snd_una_ = 0, snd_nxt_ = 0, snd_max_ = 0, tx_seq_ = 0;
  std::uint32_t snd_wnd_ = 0, snd_wl1_ = 0, snd_wl2_ = 0, max_snd_wnd_ = 0;
  std::uint8_t snd_shift_ = 0, rcv_shift_ = 0;
  bool scaling_ = false;
  std::uint16_t mss_ = 536;
  bool fin_queued_ = false, fin_sent_ = false;
  std::uint32_t fin_seq_ = 0;

  // Congestion control and retransmission.
  std::uint32_t cwnd_ = 0, ssthresh_ = 0xFFFFFFFFu, recover_ = 0;
  Cubic cubic_;
  Scoreboard board_;
  bool sack_ok_ = false;
  int dup_acks_ = 0;
  bool in_recovery_ = false;
  bool after_timeout_ = false;  // the recovery began with a time-out: the window grows in it
  bool reduced_ = false;  // this recovery took the window down
  std::uint32_t sacked_credit_ = 0;  // bytes SACKed since the last forward progress
  bool first_retransmit_ = false;  // a recovery's first resend goes whatever the window (RFC 6675 4.3)
  std::chrono::nanoseconds srtt_{0}, rttvar_{0}, rto_;
  bool have_rtt_ = false;
  std::optional<std::pair<std::uint32_t, Instant>> timed_;  // the SYN's round trip
  std::optional<Instant> rtx_deadline_;
  std::optional<Instant> rack_deadline_;
  std::optional<Instant> persist_deadline_;
  std::chrono::nanoseconds persist_backoff_{0};

  // Receive side. rx_ holds in-order data; out-of-order ranges sit past its end.
  ByteRing rx_;
  std::uint32_t irs_ = 0, rcv_nxt_ = 0;
  struct OutOfOrder {
    std::uint32_t begin, end;  // offsets past rcv_nxt_
    std::uint64_t stamp;       // when it last grew: SACK blocks go newest first
  };
  std::vector<OutOfOrder> ooo_;
  std::uint64_t ooo_stamp_ = 0;
  std::size_t rcv_limit_ = 0;
  std::optional<Instant> rcv_epoch_;
  std::size_t rcv_epoch_bytes_ = 0;
  std::uint16_t last_window_sent_ = 0;
  bool ack_now_ = false;
  // The ACK that every second in-order segment asks for waits for the next poll: a burst
  // delivered in one go is acknowledged once.
  bool ack_at_poll_ = false;
  std::optional<Instant> ack_deadline_;
  int unacked_segments_ = 0;

  Instant last_received_{};
  std::optional<Instant> keepalive_due_;
  std::optional<Instant> time_wait_end_;

  std::function<void()> receive_waker_, send_waker_;
};

}  // namespace nimbrel::netstack
