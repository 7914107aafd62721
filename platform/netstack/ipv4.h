#pragma once
// IPv4 and TCP wire formats: addresses, the Internet checksum, and the parsed view of one
// received TCP/IPv4 packet. Parsing reads only within the packet and refuses fragments,
// other protocols, bad lengths and bad checksums.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nimbrel::netstack {

struct Ipv4Address {
  std::array<std::uint8_t, 4> octets{};
  std::uint32_t value() const noexcept {
    return std::uint32_t(octets[0]) << 24 | std::uint32_t(octets[1]) << 16 | std::uint32_t(octets[2]) << 8 | octets[3];
  }
  static Ipv4Address from(std::uint32_t v) noexcept {
    return {{std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}};
  }
  bool unspecified() const noexcept { return value() == 0; }
  bool unicast() const noexcept;  // not multicast, not 255.255.255.255
  std::string to_string() const;
  friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

inline constexpr std::uint8_t tcp_protocol = 6;
enum TcpFlag : std::uint8_t { fin = 0x01, syn = 0x02, rst = 0x04, psh = 0x08, ack = 0x10 };

// One's-complement sum, folded; the checksum is its complement.
std::uint32_t checksum_add(std::uint32_t sum, std::span<const std::uint8_t> data) noexcept;
std::uint16_t checksum_fold(std::uint32_t sum) noexcept;

// One SACK block (RFC 2018): the sequence numbers [begin, end) received past a hole.
struct SackBlock {
  std::uint32_t begin = 0, end = 0;
  friend bool operator==(const SackBlock&, const SackBlock&) = default;
};
// Without timestamps four blocks fit in the option space.
inline constexpr std::size_t max_sack_blocks = 4;

struct TcpSegment {
  Ipv4Address source, destination;
  std::uint16_t source_port = 0, destination_port = 0;
  std::uint32_t seq = 0, ack = 0;
  std::uint8_t flags = 0;
  std::uint16_t window = 0;
  std::optional<std::uint16_t> mss;
  std::optional<std::uint8_t> window_scale;  // at most 14
  bool sack_permitted = false;
  std::array<SackBlock, max_sack_blocks> sack{};
  std::uint8_t sack_count = 0;
  std::span<const SackBlock> sack_blocks() const noexcept { return std::span(sack).first(sack_count); }
  std::span<const std::uint8_t> payload;
  // Sequence space: payload plus one for each of SYN and FIN.
  std::uint32_t length() const noexcept {
    return std::uint32_t(payload.size()) + ((flags & syn) ? 1 : 0) + ((flags & fin) ? 1 : 0);
  }
};

enum class PacketVerdict { tcp, not_ipv4, malformed, bad_checksum, fragment, other_protocol };

struct ParsedPacket {
  PacketVerdict verdict = PacketVerdict::malformed;
  TcpSegment segment;  // valid when verdict is tcp
  Ipv4Address destination;
};

ParsedPacket parse_packet(std::span<const std::uint8_t> packet) noexcept;

struct SegmentFields {
  Ipv4Address source, destination;
  std::uint16_t source_port = 0, destination_port = 0;
  std::uint32_t seq = 0, ack = 0;
  std::uint8_t flags = 0;
  std::uint16_t window = 0;
  std::optional<std::uint16_t> mss;
  std::optional<std::uint8_t> window_scale;
  std::uint16_t ip_id = 0;
  bool sack_permitted = false;
  std::span<const SackBlock> sack;  // at most max_sack_blocks are sent
};

// A whole IPv4 packet with both checksums filled.
std::vector<std::uint8_t> build_segment(const SegmentFields& fields, std::span<const std::uint8_t> payload);

}  // namespace nimbrel::netstack
