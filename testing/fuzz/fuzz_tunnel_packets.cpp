// Arbitrary bytes as what arrives through a tunnel: as a datagram for a WireGuard session
// with a live key pair, and as an IPv4 packet for a stack with an established connection
// (what NetStack::deliver hands to the engine). Neither may crash, read out of bounds or
// grow the connection's memory past its buffers.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/netstack/stack.h"
#include "platform/wireguard/session.h"
#include "testing/fuzz/fuzz_require.h"

namespace {

using namespace nimbrel;
using Instant = std::chrono::steady_clock::time_point;
const netstack::Ipv4Address own{{10, 72, 0, 2}}, peer{{10, 72, 0, 1}};

struct World {
  World() : stack(*netstack::Stack::create(own, 16, 7)), session(secret(1), crypto::x25519_public_key(secret(2))) {
    handle = stack.add(netstack::TcpSocket());
    auto& socket = *stack.get(handle);
    socket.connect({own, 40000}, {peer, 8787}, 1000, now);
    stack.poll(now, drop);
    netstack::SegmentFields f{peer, own, 8787, 40000, 5000, 1001, netstack::syn | netstack::ack, 65535, 1340, 7, 0};
    stack.receive(netstack::build_segment(f, {}), now, drop);
  }
  static crypto::X25519Secret secret(std::uint8_t fill) {
    crypto::X25519Secret s;
    for (auto& b : s.writable()) b = fill;
    return s;
  }
  netstack::Stack stack;
  netstack::SocketHandle handle = 0;
  wireguard::Session session;
  Instant now = Instant{} + std::chrono::hours(1);
  netstack::Emit drop = [](netstack::Packet&&) {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  static std::vector<std::uint8_t> out(65600);
  const std::span<const std::uint8_t> input(data, size);
  world.now += std::chrono::milliseconds(3);
  (void)world.session.decapsulate(wireguard::SourceAddress{{127, 0, 0, 1}, 4}, input, out, world.now);
  world.stack.receive(input, world.now, world.drop);
  world.stack.poll(world.now, world.drop);
  if (const netstack::TcpSocket* socket = world.stack.get(world.handle)) {
    nimbrel::fuzz::require(socket->received_size() <= 262144);
  }
  return 0;
}
