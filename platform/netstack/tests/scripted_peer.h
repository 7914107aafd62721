#pragma once
// A stack with one connecting socket and a peer whose every segment the test writes.
#include <gtest/gtest.h>

#include <deque>

#include "platform/netstack/stack.h"

namespace nimbrel::netstack::test {

using namespace std::chrono_literals;
inline const Ipv4Address own{{10, 72, 0, 2}};
inline const Ipv4Address peer{{10, 72, 0, 1}};
inline constexpr std::uint16_t peer_port = 8787;
inline constexpr std::uint16_t own_port = 40001;

inline std::vector<std::uint8_t> pattern(std::size_t n, std::size_t from = 0) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((from + i) * 31 + 7);
  return out;
}

struct Sent {
  Packet bytes;
  TcpSegment segment;  // views into bytes
};

class ScriptedPeer {
 public:
  explicit ScriptedPeer(TcpConfig config = {}) : stack(*Stack::create(own, 16, 42)) {
    handle = stack.add(TcpSocket(config));
  }
  TcpSocket& socket() { return *stack.get(handle); }

  void poll() { stack.poll(now, emit()); }
  void deliver(const Packet& packet) { stack.receive(packet, now, emit()); }
  // A segment from the peer to our socket.
  void send(std::uint32_t seq, std::uint32_t ack_number, std::uint8_t flags, std::span<const std::uint8_t> payload = {},
            std::uint16_t window = 65535, std::optional<std::uint16_t> mss = {}, std::optional<std::uint8_t> ws = {}) {
    SegmentFields f{peer, own, peer_port, own_port, seq, ack_number, flags, window, mss, ws, 0};
    f.sack_permitted = (flags & netstack::syn) && sack_permitted;
    deliver(build_segment(f, payload));
  }
  // A bare ACK from the peer with SACK blocks.
  void sack(std::uint32_t ack_number, std::vector<SackBlock> blocks, std::uint16_t window = 65535) {
    SegmentFields f{peer, own, peer_port, own_port, 1001, ack_number, netstack::ack, window, {}, {}, 0};
    f.sack = blocks;
    deliver(build_segment(f, {}));
  }
  // What our side sent since the last call.
  std::vector<TcpSegment> take() {
    std::vector<TcpSegment> out;
    for (auto& p : sent_) {
      kept_.push_back(std::move(p));
      out.push_back(parse_packet(kept_.back()).segment);
    }
    sent_.clear();
    return out;
  }
  // Connects and completes the handshake; the peer's first sequence number is 1000.
  void establish(std::uint16_t window = 65535, std::optional<std::uint8_t> ws = 7, std::uint16_t mss = 1340) {
    ASSERT_TRUE(socket().connect({own, own_port}, {peer, peer_port}, 5000, now));
    poll();
    auto syn = take();
    ASSERT_EQ(syn.size(), 1u);
    send(1000, 5001, netstack::syn | netstack::ack, {}, window, mss, ws);
    poll();
    take();
    ASSERT_EQ(socket().state(), TcpState::established);
  }

  Stack stack;
  SocketHandle handle;
  bool sack_permitted = false;  // the peer's SYN-ACK offers SACK
  Instant now = Instant{} + 100h;

 private:
  Emit emit() {
    return [this](Packet&& p) { sent_.push_back(std::move(p)); };
  }
  std::vector<Packet> sent_;
  std::deque<Packet> kept_;
};

}  // namespace nimbrel::netstack::test
