/*
 * Turns raw IPv4 packets into TCP segments and builds packets from segment fields. Parsing goes
 * from the outside in: each length is checked before the bytes it covers are read, and the first
 * failed check decides the verdict. Building sizes the options first, fills the headers, and
 * computes each checksum once the bytes it covers are in place. Both directions share the checksum
 * helpers, which keep a running sum that checksum_fold() finishes.
 */
#include "platform/netstack/ipv4.h"

#include <algorithm>

namespace nimbrel::netstack {
namespace {

std::uint16_t be16(const std::uint8_t* p) noexcept { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) noexcept {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
void put16(std::uint8_t* p, std::uint16_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t* p, std::uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// TCP's checksum also covers the addresses, the protocol and the TCP length, none of which are
// stored in the TCP header in this form. The sum is returned unfolded so that the segment can be
// added to it.
std::uint32_t pseudo_header(const Ipv4Address& s, const Ipv4Address& d, std::size_t tcp_length) noexcept {
  std::uint32_t sum = checksum_add(0, s.octets);
  sum = checksum_add(sum, d.octets);
  return sum + tcp_protocol + static_cast<std::uint32_t>(tcp_length);
}

// Options end at EOL; a length under 2 or past the header ends them too (the rest is ignored).
void parse_options(std::span<const std::uint8_t> options, TcpSegment& segment) noexcept {
  std::size_t i = 0;
  while (i < options.size()) {
    const std::uint8_t kind = options[i];
    if (kind == 0) break;
    // Kind 1 is padding of a single byte with no length, so it must be handled before the length
    // is read.
    if (kind == 1) {
      ++i;
      continue;
    }
    if (i + 1 >= options.size()) break;
    const std::uint8_t length = options[i + 1];
    // A length of 0 would never advance the loop, and one past the end would read outside the
    // options.
    if (length < 2 || i + length > options.size()) break;
    if (kind == 2 && length == 4) segment.mss = be16(&options[i + 2]);
    // Window scaling allows shifts up to 14, and larger values are taken as 14.
    if (kind == 3 && length == 3) segment.window_scale = std::min<std::uint8_t>(options[i + 2], 14);
    if (kind == 4 && length == 2) segment.sack_permitted = true;
    // After kind and length come pairs of 32-bit sequence numbers, 8 bytes a block: a length of 18
    // means two blocks. Blocks beyond max_sack_blocks are dropped.
    if (kind == 5 && length >= 10 && (length - 2) % 8 == 0) {
      const std::size_t blocks = std::min<std::size_t>((length - 2) / 8, max_sack_blocks);
      for (std::size_t b = 0; b < blocks; ++b) {
        segment.sack[b] = {be32(&options[i + 2 + 8 * b]), be32(&options[i + 6 + 8 * b])};
      }
      segment.sack_count = static_cast<std::uint8_t>(blocks);
    }
    i += length;
  }
}

}  // namespace

// First octets from 224 up are multicast or reserved addresses.
bool Ipv4Address::unicast() const noexcept { return octets[0] < 224 && value() != 0xFFFFFFFFu; }

std::string Ipv4Address::to_string() const {
  return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) + "." +
         std::to_string(octets[3]);
}

std::uint32_t checksum_add(std::uint32_t sum, std::span<const std::uint8_t> data) noexcept {
  std::size_t i = 0;
  for (; i + 1 < data.size(); i += 2) sum += std::uint32_t(data[i]) << 8 | data[i + 1];
  // An odd last byte counts as the high half of a word padded with zero. When a sum is built from
  // several pieces, each one before the last must therefore have an even length.
  if (i < data.size()) sum += std::uint32_t(data[i]) << 8;
  // Folding now and then keeps the sum from overflowing on long inputs.
  return (sum & 0xFFFF) + (sum >> 16);
}

std::uint16_t checksum_fold(std::uint32_t sum) noexcept {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // Over data that includes its own correct checksum the folded sum is 0xFFFF, so the result is 0.
  // That is how parse_packet() verifies.
  return static_cast<std::uint16_t>(~sum);
}

ParsedPacket parse_packet(std::span<const std::uint8_t> p) noexcept {
  ParsedPacket out;
  if (p.empty() || (p[0] >> 4) != 4) {
    out.verdict = PacketVerdict::not_ipv4;
    return out;
  }
  const std::size_t header = std::size_t(p[0] & 0x0F) * 4;
  // Malformed lengths return with the verdict that a new ParsedPacket starts with. From here on
  // the 20 fixed header bytes can be read.
  if (header < 20 || p.size() < header) return out;
  const std::size_t total = be16(&p[2]);
  // Bytes after the stated total length are ignored, as the segment is cut at total below.
  if (total < header || total > p.size()) return out;
  if (checksum_fold(checksum_add(0, p.first(header))) != 0) {
    out.verdict = PacketVerdict::bad_checksum;
    return out;
  }
  const std::uint16_t fragment = be16(&p[6]);
  // Either the more-fragments bit or a nonzero offset marks a fragment; the don't-fragment bit is
  // let through.
  if ((fragment & 0x2000) != 0 || (fragment & 0x1FFF) != 0) {
    out.verdict = PacketVerdict::fragment;
    return out;
  }
  // The addresses are filled in before the protocol check, so a caller also gets them for packets
  // that aren't TCP.
  std::copy_n(&p[12], 4, out.segment.source.octets.begin());
  std::copy_n(&p[16], 4, out.segment.destination.octets.begin());
  out.destination = out.segment.destination;
  if (p[9] != tcp_protocol) {
    out.verdict = PacketVerdict::other_protocol;
    return out;
  }
  const auto tcp = p.subspan(header, total - header);
  if (tcp.size() < 20) return out;
  const std::size_t offset = std::size_t(tcp[12] >> 4) * 4;
  if (offset < 20 || offset > tcp.size()) return out;
  if (checksum_fold(checksum_add(pseudo_header(out.segment.source, out.segment.destination, tcp.size()), tcp)) != 0) {
    out.verdict = PacketVerdict::bad_checksum;
    return out;
  }
  TcpSegment& s = out.segment;
  s.source_port = be16(&tcp[0]);
  s.destination_port = be16(&tcp[2]);
  s.seq = be32(&tcp[4]);
  s.ack = be32(&tcp[8]);
  // Keeps FIN, SYN, RST, PSH and ACK.
  s.flags = tcp[13] & 0x1F;
  s.window = be16(&tcp[14]);
  parse_options(tcp.subspan(20, offset - 20), s);
  // The payload is a view into the input, so the packet's buffer must outlive the segment.
  s.payload = tcp.subspan(offset);
  out.verdict = PacketVerdict::tcp;
  return out;
}

std::vector<std::uint8_t> build_segment(const SegmentFields& f, std::span<const std::uint8_t> payload) {
  // Each option group is padded to a multiple of 4 bytes, since the header length is stored in
  // 32-bit words. These sizes must match what is written below.
  std::size_t options = 0;
  if (f.mss) options += 4;
  if (f.window_scale) options += 4;  // NOP and the 3-byte option
  if (f.sack_permitted) options += 4;  // two NOPs and the 2-byte option
  const std::size_t blocks = std::min(f.sack.size(), max_sack_blocks);
  if (blocks > 0) options += 4 + 8 * blocks;  // two NOPs, kind, length, the blocks
  const std::size_t tcp_length = 20 + options + payload.size();
  std::vector<std::uint8_t> p(20 + tcp_length, 0);
  // Version 4 with a header of five words, so no IP options.
  p[0] = 0x45;
  put16(&p[2], static_cast<std::uint16_t>(p.size()));
  put16(&p[4], f.ip_id);
  p[6] = 0x40;  // don't fragment
  p[8] = 64;
  p[9] = tcp_protocol;
  std::copy(f.source.octets.begin(), f.source.octets.end(), p.begin() + 12);
  std::copy(f.destination.octets.begin(), f.destination.octets.end(), p.begin() + 16);
  // The checksum field is still zero at this point, as the calculation requires.
  put16(&p[10], checksum_fold(checksum_add(0, std::span(p).first(20))));
  std::uint8_t* t = p.data() + 20;
  put16(t, f.source_port);
  put16(t + 2, f.destination_port);
  put32(t + 4, f.seq);
  put32(t + 8, f.ack);
  // With MSS, window scale and SACK-permitted the options take 12 bytes, so 32 / 4 = 8 goes into
  // the high half as 0x80.
  t[12] = static_cast<std::uint8_t>(((20 + options) / 4) << 4);
  t[13] = f.flags;
  put16(t + 14, f.window);
  std::uint8_t* o = t + 20;
  if (f.mss) {
    o[0] = 2, o[1] = 4;
    put16(o + 2, *f.mss);
    o += 4;
  }
  if (f.window_scale) {
    o[0] = 1, o[1] = 3, o[2] = 3, o[3] = *f.window_scale;
    o += 4;
  }
  if (f.sack_permitted) {
    o[0] = 1, o[1] = 1, o[2] = 4, o[3] = 2;
    o += 4;
  }
  if (blocks > 0) {
    o[0] = 1, o[1] = 1, o[2] = 5, o[3] = static_cast<std::uint8_t>(2 + 8 * blocks);
    o += 4;
    for (std::size_t b = 0; b < blocks; ++b, o += 8) {
      put32(o, f.sack[b].begin);
      put32(o + 4, f.sack[b].end);
    }
  }
  // By now o has moved past the options and stands where the payload begins.
  std::copy(payload.begin(), payload.end(), o);
  const std::span<const std::uint8_t> tcp(t, tcp_length);
  // Comes last because the sum covers the ports, options and payload, with its own field still
  // zero.
  put16(t + 16, checksum_fold(checksum_add(pseudo_header(f.source, f.destination, tcp_length), tcp)));
  return p;
}

}  // namespace nimbrel::netstack
