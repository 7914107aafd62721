#include "platform/netstack/stack.h"

namespace nimbrel::netstack {

const char* message(StackError) noexcept { return "the tunnel's address is not a unicast address"; }

Result<Stack, StackError> Stack::create(Ipv4Address address, std::uint8_t prefix, std::uint64_t seed) {
  if (!address.unicast()) return fail(StackError::not_unicast);
  return Stack(address, prefix, seed);
}

Stack::Stack(Ipv4Address address, std::uint8_t prefix, std::uint64_t seed)
    : address_(address), prefix_(prefix), random_(seed | 1) {}

SocketHandle Stack::add(TcpSocket socket) {
  for (SocketHandle h = 0; h < sockets_.size(); ++h) {
    if (!sockets_[h]) {
      sockets_[h].emplace(std::move(socket));
      return h;
    }
  }
  sockets_.emplace_back(std::move(socket));
  return sockets_.size() - 1;
}

TcpSocket* Stack::get(SocketHandle handle) noexcept {
  if (handle >= sockets_.size() || !sockets_[handle]) return nullptr;
  return &*sockets_[handle];
}

void Stack::remove(SocketHandle handle) noexcept {
  if (handle < sockets_.size()) sockets_[handle].reset();
}

bool Stack::port_in_use(std::uint16_t port) const noexcept {
  for (const auto& s : sockets_) {
    if (s && s->local().port == port) return true;
  }
  return false;
}

std::size_t Stack::socket_count() const noexcept {
  std::size_t n = 0;
  for (const auto& s : sockets_) n += s.has_value();
  return n;
}

std::uint32_t Stack::next_initial_sequence() noexcept {
  // xorshift64*: enough to make sequence numbers unguessable from outside the tunnel.
  random_ ^= random_ >> 12;
  random_ ^= random_ << 25;
  random_ ^= random_ >> 27;
  return static_cast<std::uint32_t>((random_ * 0x2545F4914F6CDD1DULL) >> 32);
}

bool Stack::accepts(const Ipv4Address& d) const noexcept {
  return d == address_ || d.value() == 0xFFFFFFFFu || d.value() == 0xE0000001u;
}

void Stack::receive(std::span<const std::uint8_t> packet, Instant now, const Emit& emit) {
  const ParsedPacket parsed = parse_packet(packet);
  if (parsed.verdict != PacketVerdict::tcp || !accepts(parsed.destination)) return;
  const TcpSegment& s = parsed.segment;
  if (s.destination != address_) return;  // TCP is never broadcast
  for (auto& socket : sockets_) {
    if (socket && socket->state() != TcpState::closed && socket->local().port == s.destination_port &&
        socket->remote() == Endpoint{s.source, s.source_port}) {
      socket->process(s, now, emit, ip_id_);
      return;
    }
  }
  if (s.flags & rst) return;
  // No connection: a reset, shaped as RFC 9293 asks.
  SegmentFields f;
  f.source = address_;
  f.destination = s.source;
  f.source_port = s.destination_port;
  f.destination_port = s.source_port;
  f.ip_id = ip_id_++;
  if (s.flags & ack) {
    f.seq = s.ack;
    f.flags = rst;
  } else {
    f.ack = s.seq + s.length();
    f.flags = rst | ack;
  }
  emit(build_segment(f, {}));
}

void Stack::poll(Instant now, const Emit& emit) {
  for (auto& socket : sockets_) {
    if (socket) socket->dispatch(now, emit, ip_id_);
  }
}

std::optional<Instant> Stack::poll_at() const noexcept {
  std::optional<Instant> next;
  for (const auto& socket : sockets_) {
    if (!socket) continue;
    const auto at = socket->poll_at();
    if (at && (!next || *at < *next)) next = at;
  }
  return next;
}

}  // namespace nimbrel::netstack
