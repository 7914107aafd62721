
#include "platform/netstack/tcp_socket.h"
#include "platform/netstack/tcp_sequence.h"

#include <algorithm>
#include <utility>

namespace nimbrel::netstack {
namespace {

constexpr std::size_t max_ooo_ranges = 64;
constexpr std::uint32_t max_cwnd = 1u << 30;

}  // namespace

const char* to_text(TcpState state) noexcept {
  switch (state) {
    case TcpState::closed: return "Closed";
    case TcpState::syn_sent: return "SynSent";
    case TcpState::syn_received: return "SynReceived";
    case TcpState::established: return "Established";
    case TcpState::fin_wait1: return "FinWait1";
    case TcpState::fin_wait2: return "FinWait2";
    case TcpState::close_wait: return "CloseWait";
    case TcpState::closing: return "Closing";
    case TcpState::last_ack: return "LastAck";
    case TcpState::time_wait: return "TimeWait";
  }
  return "Closed";
}

TcpSocket::TcpSocket(TcpConfig config)
    : config_(config),
      tx_(std::max(config.send_buffer, config.max_send_buffer)),
      rto_(config.initial_rto),
      rx_(std::max(config.receive_buffer, config.max_receive_buffer)),
      rcv_limit_(config.receive_buffer) {
  config_.max_receive_buffer = rx_.capacity();
  config_.max_send_buffer = tx_.capacity();
  while (rcv_shift_ < 14 && (config_.max_receive_buffer >> rcv_shift_) > 0xFFFF) ++rcv_shift_;
}

bool TcpSocket::connect(Endpoint local, Endpoint remote, std::uint32_t initial_sequence, Instant now) {
  if (remote.address.unspecified() || remote.port == 0 || local.port == 0) return false;
  local_ = local;
  remote_ = remote;
  iss_ = initial_sequence;
  snd_una_ = snd_nxt_ = snd_max_ = iss_;
  tx_seq_ = iss_ + 1;
  mss_ = config_.mss;
  cwnd_ = 10u * mss_;  // RFC 6928's initial window
  last_received_ = now;
  set_state(TcpState::syn_sent);
  return true;
}

void TcpSocket::set_state(TcpState next) {
  if (state_ == next) return;
  state_ = next;
  if (next == TcpState::time_wait) time_wait_end_.reset();
  wake_receiver();
  wake_sender();
}

void TcpSocket::wake_receiver() {
  if (receive_waker_) std::exchange(receive_waker_, nullptr)();
}

void TcpSocket::wake_sender() {
  if (send_waker_) std::exchange(send_waker_, nullptr)();
}

std::size_t TcpSocket::receive(std::span<std::uint8_t> out) noexcept { return rx_.pop(out); }

std::size_t TcpSocket::send(std::span<const std::uint8_t> in) {
  if (!may_send()) return 0;
  return tx_.push(in.first(std::min(in.size(), send_room())));
}

void TcpSocket::close(Instant) {
  switch (state_) {
    case TcpState::syn_sent:
    case TcpState::syn_received: abort(); break;
    case TcpState::established:
      fin_queued_ = true;
      set_state(TcpState::fin_wait1);
      break;
    case TcpState::close_wait:
      fin_queued_ = true;
      set_state(TcpState::last_ack);
      break;
    default: break;
  }
}

void TcpSocket::abort() {
  if (state_ == TcpState::closed) return;
  abort_pending_ = true;
}

void TcpSocket::reset_to_closed() {
  reset_ = true;
  rtx_deadline_.reset();
  persist_deadline_.reset();
  ack_deadline_.reset();
  keepalive_due_.reset();
  rack_deadline_.reset();
  ooo_.clear();
  board_.clear();
  set_state(TcpState::closed);
}

std::uint16_t TcpSocket::advertised_window() const noexcept {
  const std::size_t room = receive_room();
  const std::size_t scaled = room >> (scaling_ ? rcv_shift_ : 0);
  return static_cast<std::uint16_t>(std::min<std::size_t>(scaled, 0xFFFF));
}

void TcpSocket::send_segment(const Emit& emit, std::uint16_t& ip_id, std::uint32_t seq, std::uint8_t flags,
                             std::span<const std::uint8_t> payload, bool with_options) {
  SegmentFields f;
  f.source = local_.address;
  f.destination = remote_.address;
  f.source_port = local_.port;
  f.destination_port = remote_.port;
  f.seq = seq;
  f.flags = flags;
  f.ip_id = ip_id++;
  if (flags & ack) f.ack = rcv_nxt_;
  if (flags & syn) {
    f.window = static_cast<std::uint16_t>(std::min<std::size_t>(receive_room(), 0xFFFF));
  } else if (!(flags & rst)) {
    f.window = advertised_window();
    last_window_sent_ = f.window;
  }
  if (with_options) {
    f.mss = config_.mss;
    f.window_scale = rcv_shift_;
    f.sack_permitted = true;
  }
  // The holes, newest block first (RFC 2018), on a bare ACK: a data segment has no room for them.
  std::array<SackBlock, max_sack_blocks> blocks;
  if (sack_ok_ && payload.empty() && (flags & ack) && !(flags & (syn | rst)) && !ooo_.empty()) {
    std::vector<const OutOfOrder*> newest;
    newest.reserve(ooo_.size());
    for (const auto& range : ooo_) newest.push_back(&range);
    const std::size_t n = std::min(newest.size(), max_sack_blocks);
    std::partial_sort(newest.begin(), newest.begin() + static_cast<std::ptrdiff_t>(n), newest.end(),
                      [](const OutOfOrder* a, const OutOfOrder* b) { return a->stamp > b->stamp; });
    for (std::size_t i = 0; i < n; ++i) blocks[i] = {rcv_nxt_ + newest[i]->begin, rcv_nxt_ + newest[i]->end};
    f.sack = std::span(blocks).first(n);
  }
  emit(build_segment(f, payload));
  if (flags & ack) {
    ack_now_ = false;
    ack_at_poll_ = false;
    ack_deadline_.reset();
    unacked_segments_ = 0;
  }
}

void TcpSocket::send_ack(const Emit& emit, std::uint16_t& ip_id) { send_segment(emit, ip_id, snd_nxt_, ack, {}); }

// Segment acceptability (RFC 9293 3.10.7.4), with the receive window as advertised.
bool TcpSocket::acceptable(const TcpSegment& s) const noexcept {
  const std::uint32_t window = static_cast<std::uint32_t>(receive_room());
  const std::uint32_t length = s.length();
  if (length == 0) {
    if (window == 0) return s.seq == rcv_nxt_;
    return seq_le(rcv_nxt_, s.seq) && seq_lt(s.seq, rcv_nxt_ + window);
  }
  if (window == 0) return false;
  const std::uint32_t last = s.seq + length - 1;
  return (seq_le(rcv_nxt_, s.seq) && seq_lt(s.seq, rcv_nxt_ + window)) ||
         (seq_le(rcv_nxt_, last) && seq_lt(last, rcv_nxt_ + window));
}

void TcpSocket::process(const TcpSegment& s, Instant now, const Emit& emit, std::uint16_t& ip_id) {
  if (state_ == TcpState::closed) return;
  if (state_ == TcpState::syn_sent) {
    process_syn_sent(s, now, emit, ip_id);
    return;
  }
  process_segment(s, now);
  if (ack_now_ && state_ != TcpState::closed) send_ack(emit, ip_id);
}

void TcpSocket::process_segment(const TcpSegment& s, Instant now) {
  if (!acceptable(s)) {
    if (!(s.flags & rst)) ack_now_ = true;
    return;
  }
  last_received_ = now;
  keepalive_due_.reset();
  if (s.flags & rst) {
    // Only an exact reset ends the connection; one elsewhere in the window gets a challenge.
    if (s.seq == rcv_nxt_) {
      reset_to_closed();
    } else {
      ack_now_ = true;
    }
    return;
  }
  if (s.flags & syn) {
    ack_now_ = true;  // a challenge ACK; the connection lives
    return;
  }
  if (!(s.flags & ack)) return;
  process_ack(s, now);
  if (state_ == TcpState::closed) return;
  process_text(s, now);
}

void TcpSocket::process_syn_sent(const TcpSegment& s, Instant now, const Emit& emit, std::uint16_t& ip_id) {
  const bool ack_ok = (s.flags & ack) && seq_gt(s.ack, iss_) && seq_le(s.ack, snd_max_);
  if ((s.flags & ack) && !ack_ok) {
    if (!(s.flags & rst)) {
      SegmentFields f{local_.address, remote_.address, local_.port, remote_.port, s.ack, 0, rst, 0, {}, {}, ip_id++};
      emit(build_segment(f, {}));
    }
    return;
  }
  if (s.flags & rst) {
    if (ack_ok) reset_to_closed();
    return;
  }
  if (!(s.flags & syn) || !ack_ok) return;  // no simultaneous open on a client
  irs_ = s.seq;
  rcv_nxt_ = s.seq + 1;
  snd_una_ = s.ack;
  if (s.mss) mss_ = std::min<std::uint16_t>(config_.mss, std::max<std::uint16_t>(*s.mss, 64));
  else mss_ = std::min<std::uint16_t>(config_.mss, 536);
  cwnd_ = 10u * mss_;
  sack_ok_ = s.sack_permitted;
  scaling_ = s.window_scale.has_value();
  snd_shift_ = scaling_ ? *s.window_scale : 0;
  if (!scaling_) rcv_shift_ = 0;
  snd_wnd_ = s.window;  // never scaled in a SYN
  max_snd_wnd_ = snd_wnd_;
  snd_wl1_ = s.seq;
  snd_wl2_ = s.ack;
  if (timed_ && seq_gt(s.ack, timed_->first)) update_rtt(now - timed_->second);
  timed_.reset();
  rtx_deadline_.reset();
  last_received_ = now;
  ack_now_ = true;
  set_state(TcpState::established);
  process_text(s, now);  // data carried with the SYN, if any
  send_ack(emit, ip_id);
}

void TcpSocket::update_rtt(std::chrono::nanoseconds r) {
  if (!have_rtt_) {
    srtt_ = r;
    rttvar_ = r / 2;
    have_rtt_ = true;
  } else {
    const auto delta = srtt_ > r ? srtt_ - r : r - srtt_;
    rttvar_ = (3 * rttvar_ + delta) / 4;
    srtt_ = (7 * srtt_ + r) / 8;
  }
  rto_ = std::clamp<std::chrono::nanoseconds>(srtt_ + std::max<std::chrono::nanoseconds>(4 * rttvar_, std::chrono::milliseconds(1)),
                                              config_.min_rto, config_.max_rto);
}

std::uint32_t TcpSocket::in_network() const noexcept {
  const std::uint32_t pipe = board_.pipe();
  if (sack_ok_) return pipe;
  const std::uint32_t left = static_cast<std::uint32_t>(std::min(dup_acks_, 1 << 16)) * mss_;
  return pipe > left ? pipe - left : 0;
}

// RACK's verdict, then at most one reduction of the window for all that a round trip lost.
// A loss with no queue in sight (the last round trip within an eighth of the least one) is
// taken for the link's and not the path's congestion: it is repaired and the window kept,
// as on a lossy radio link; a loss behind a growing queue is congestion and CUBIC's.
void TcpSocket::note_losses(Instant now) {
  rack_deadline_ = board_.detect_losses(now, in_recovery_);
  if (board_.lost_bytes() > 0 && !in_recovery_) {
    in_recovery_ = true;
    after_timeout_ = false;
    first_retransmit_ = true;
    recover_ = snd_max_;
    const auto least = board_.min_rtt();
    reduced_ = !least || board_.rack_rtt() > *least + std::max<std::chrono::nanoseconds>(*least / 8, std::chrono::milliseconds(1));
    if (reduced_) cubic_.on_congestion(cwnd_, ssthresh_, mss_, false);
  }
}

void TcpSocket::process_ack(const TcpSegment& s, Instant now) {
  // An ACK for what was never sent, or far behind, is answered and dropped (RFC 5961 5.2).
  if (seq_gt(s.ack, snd_max_) || seq_lt(s.ack, snd_una_ - std::max<std::uint32_t>(max_snd_wnd_, 1))) {
    ack_now_ = true;
    return;
  }
  const std::uint32_t window = std::uint32_t(s.window) << snd_shift_;
  const bool advanced = seq_gt(s.ack, snd_una_);
  const std::uint32_t flight_before = flight();
  const auto blocks = sack_ok_ ? s.sack_blocks() : std::span<const SackBlock>{};
  Delivery delivered;
  if (advanced || !blocks.empty()) delivered = board_.on_ack(s.ack, blocks, now);
  if (advanced) {
    // Data bytes acknowledged: those between tx_seq_ and the ACK, without the FIN's number.
    std::uint32_t data_end = s.ack;
    if (fin_sent_ && seq_gt(s.ack, fin_seq_)) data_end = fin_seq_;
    if (seq_gt(data_end, tx_seq_)) {
      const std::uint32_t n = std::min<std::uint32_t>(data_end - tx_seq_, static_cast<std::uint32_t>(tx_.size()));
      tx_.drop(n);
      tx_seq_ += n;
      wake_sender();
    }
    if (delivered.rtt) update_rtt(*delivered.rtt);
    snd_una_ = s.ack;
    if (seq_lt(snd_nxt_, snd_una_)) snd_nxt_ = snd_una_;
    dup_acks_ = 0;
    rto_ = std::max<std::chrono::nanoseconds>(rto_, config_.min_rto);
    rtx_deadline_ = flight() > 0 ? std::optional<Instant>(now + rto_) : std::nullopt;
    if (in_recovery_ && seq_ge(snd_una_, recover_)) {
      in_recovery_ = false;
      after_timeout_ = false;
    } else if (in_recovery_ && !sack_ok_ && !after_timeout_) {
      board_.mark_first_lost();  // a partial acknowledgement: the next hole (RFC 6582)
    }
  } else if (s.ack == snd_una_ && s.payload.empty() && !(s.flags & fin) && flight() > 0) {
    // A changed window does not disqualify it: a receiver queueing out-of-order data may
    // move its window with every duplicate.
    ++dup_acks_;
    if (!sack_ok_ && dup_acks_ == 3 && !in_recovery_) board_.mark_first_lost();
  }
  if (advanced || delivered.sacked > 0 || dup_acks_ > 0) note_losses(now);
  // The window grows on forward progress only (SACKs alone may be a reordering), by all that
  // was delivered since: what the SACKs told of while a hole stayed open counts too.
  sacked_credit_ += delivered.sacked;
  if (advanced) {
    // Only a window the sender filled grows (RFC 7661): one an application leaves half
    // empty proves nothing about the path.
    if ((!in_recovery_ || after_timeout_ || !reduced_) && 2 * std::uint64_t{flight_before} >= cwnd_) {
      cubic_.on_ack(cwnd_, ssthresh_, delivered.acked + sacked_credit_, mss_, now,
                    have_rtt_ ? srtt_ : std::chrono::nanoseconds(0));
      cwnd_ = std::min(cwnd_, max_cwnd);
    }
    sacked_credit_ = 0;
  }
  if (seq_lt(snd_wl1_, s.seq) || (snd_wl1_ == s.seq && seq_le(snd_wl2_, s.ack))) {
    if (window > snd_wnd_) wake_sender();
    snd_wnd_ = window;
    max_snd_wnd_ = std::max(max_snd_wnd_, window);
    snd_wl1_ = s.seq;
    snd_wl2_ = s.ack;
    if (snd_wnd_ > 0) persist_deadline_.reset();
  }
  if (fin_sent_ && seq_gt(s.ack, fin_seq_)) {
    if (state_ == TcpState::fin_wait1) set_state(TcpState::fin_wait2);
    else if (state_ == TcpState::closing) set_state(TcpState::time_wait);
    else if (state_ == TcpState::last_ack) set_state(TcpState::closed);
  }
}

void TcpSocket::process_text(const TcpSegment& s, Instant now) {
  const bool receiving = state_ == TcpState::established || state_ == TcpState::fin_wait1 ||
                         state_ == TcpState::fin_wait2;
  std::uint32_t seq = s.seq + ((s.flags & syn) ? 1 : 0);
  std::span<const std::uint8_t> data = s.payload;
  if (receiving && !data.empty()) {
    if (seq_lt(seq, rcv_nxt_)) {  // the front was received already
      const std::uint32_t skip = rcv_nxt_ - seq;
      if (skip >= data.size()) data = {};
      else data = data.subspan(skip);
      seq = rcv_nxt_;
    }
    const std::size_t offset = seq - rcv_nxt_;
    const std::size_t window = receive_room();
    const std::size_t end = std::min(offset + data.size(), window);
    if (end > offset) {
      rx_.write_at(offset, data.first(end - offset));
      if (offset == 0) {
        std::size_t advance = end;
        // Ranges that now touch the in-order data join it.
        std::sort(ooo_.begin(), ooo_.end(), [](const OutOfOrder& a, const OutOfOrder& b) { return a.begin < b.begin; });
        std::size_t kept = 0;
        for (auto& range : ooo_) {
          if (range.begin <= advance) {
            advance = std::max<std::size_t>(advance, range.end);
          } else {
            ooo_[kept++] = range;
          }
        }
        ooo_.resize(kept);
        for (auto& range : ooo_) {
          range.begin -= static_cast<std::uint32_t>(advance);
          range.end -= static_cast<std::uint32_t>(advance);
        }
        rx_.commit(advance);
        rcv_nxt_ += static_cast<std::uint32_t>(advance);
        grow_receive_window(advance, now);
        wake_receiver();
        ++unacked_segments_;
        if (!ooo_.empty() || advance > end) {
          ack_now_ = true;
        } else if (unacked_segments_ >= 2) {
          ack_at_poll_ = true;
        } else if (!ack_deadline_) {
          ack_deadline_ = now + config_.delayed_ack;
        }
      } else {
        // Merge into the range list; past its bound the new range is forgotten (the bytes
        // written for it are harmless: they lie outside the counted data).
        OutOfOrder added{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(end), ++ooo_stamp_};
        std::vector<OutOfOrder> merged;
        merged.reserve(ooo_.size() + 1);
        for (const auto& r : ooo_) {
          if (r.end < added.begin || r.begin > added.end) merged.push_back(r);
          else added = {std::min(added.begin, r.begin), std::max(added.end, r.end), added.stamp};
        }
        if (merged.size() < max_ooo_ranges) {
          merged.push_back(added);
          ooo_ = std::move(merged);
        }
        ack_now_ = true;  // a duplicate ACK tells the sender of the hole
      }
    } else {
      ack_now_ = true;
    }
  } else if (!data.empty()) {
    ack_now_ = true;
  }
  if ((s.flags & fin) && receiving) {
    const std::uint32_t fin_at = s.seq + ((s.flags & syn) ? 1 : 0) + static_cast<std::uint32_t>(s.payload.size());
    if (fin_at == rcv_nxt_) {
      rcv_nxt_ += 1;
      ack_now_ = true;
      if (state_ == TcpState::established) set_state(TcpState::close_wait);
      else if (state_ == TcpState::fin_wait1) set_state(fin_sent_ && seq_gt(snd_una_, fin_seq_) ? TcpState::time_wait : TcpState::closing);
      else if (state_ == TcpState::fin_wait2) set_state(TcpState::time_wait);
      wake_receiver();
    }
  } else if ((s.flags & fin) && state_ == TcpState::time_wait) {
    ack_now_ = true;  // our ACK of the FIN was lost
  }
}

// The receive window grows when the peer fills more than half of it in a round trip: to
// four times what came, so that it stays ahead of a sender in slow start.
void TcpSocket::grow_receive_window(std::size_t advance, Instant now) {
  rcv_epoch_bytes_ += advance;
  if (!rcv_epoch_) {
    rcv_epoch_ = now;
    return;
  }
  const std::chrono::nanoseconds round_trip =
      have_rtt_ ? std::max<std::chrono::nanoseconds>(srtt_, std::chrono::milliseconds(1)) : std::chrono::milliseconds(100);
  if (now - *rcv_epoch_ < round_trip) return;
  if (rcv_epoch_bytes_ * 2 > rcv_limit_) {
    rcv_limit_ = std::min(config_.max_receive_buffer, std::max(rcv_limit_, 4 * rcv_epoch_bytes_));
  }
  rcv_epoch_ = now;
  rcv_epoch_bytes_ = 0;
}

}  // namespace nimbrel::netstack
