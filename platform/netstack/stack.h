#pragma once
// One IPv4 interface with a set of client TCP sockets: it takes received packets, runs
// the sockets and emits the packets they send. Bare IP (no link layer), one address with
// its prefix, no routes. Packets for another address, of another IP version or protocol,
// fragments and packets with a bad checksum are dropped without an answer; a TCP segment
// for no socket is answered with a reset.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/result.h"
#include "platform/netstack/tcp_socket.h"

namespace nimbrel::netstack {

using SocketHandle = std::size_t;

enum class StackError { not_unicast };
const char* message(StackError error) noexcept;

class Stack {
 public:
  // Refuses a multicast or broadcast own address.
  static Result<Stack, StackError> create(Ipv4Address address, std::uint8_t prefix, std::uint64_t seed);

  const Ipv4Address& address() const noexcept { return address_; }
  std::uint8_t prefix() const noexcept { return prefix_; }

  // The first free slot, else a new one at the end.
  SocketHandle add(TcpSocket socket);
  TcpSocket* get(SocketHandle handle) noexcept;
  void remove(SocketHandle handle) noexcept;
  bool port_in_use(std::uint16_t port) const noexcept;
  std::size_t socket_count() const noexcept;

  // A fresh initial sequence number from the stack's own generator.
  std::uint32_t next_initial_sequence() noexcept;

  void receive(std::span<const std::uint8_t> packet, Instant now, const Emit& emit);
  void poll(Instant now, const Emit& emit);
  std::optional<Instant> poll_at() const noexcept;

 private:
  Stack(Ipv4Address address, std::uint8_t prefix, std::uint64_t seed);
  bool accepts(const Ipv4Address& destination) const noexcept;

  Ipv4Address address_;
  std::uint8_t prefix_;
  std::uint64_t random_;
  std::uint16_t ip_id_ = 0;
  std::vector<std::optional<TcpSocket>> sockets_;
};

}  // namespace nimbrel::netstack
