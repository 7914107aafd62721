/*
 * Builds a PNG in memory: the raw rows become a zlib stream of stored blocks, which is framed as a
 * chunk between the header and end chunks, all appended to one string. Two byte orders meet here:
 * PNG fields and the Adler-32 go out high byte first, stored block lengths low byte first.
 */
#include "platform/qr/png_writer.h"

#include <algorithm>
#include <array>

namespace nimbrel::qr {
namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // Eight one-bit division steps per entry let png_crc32 take a whole byte per lookup; entry 128
    // comes out as the polynomial itself.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr auto crc_table = make_crc_table();

void put_u32_be(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void put_u16_le(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::uint32_t png_crc32(std::string_view bytes, std::uint32_t crc) {
  // This undoes the inversion of an earlier result, so a CRC can be continued: write_png_chunk
  // feeds the type's CRC in here and need not join type and data.
  std::uint32_t c = ~crc;
  for (unsigned char b : bytes) c = crc_table[(c ^ b) & 0xFF] ^ (c >> 8);
  return ~c;
}

std::uint32_t adler32(std::string_view bytes) {
  constexpr std::uint32_t mod = 65521;
  std::uint32_t a = 1, b = 0;
  // 5552 is the longest run whose sums cannot overflow 32 bits before the modulo.
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 5552);
    for (unsigned char c : bytes.substr(0, n)) {
      a += c;
      b += a;
    }
    a %= mod;
    b %= mod;
    bytes.remove_prefix(n);
  }
  return (b << 16) | a;
}

void write_png_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32_be(out, static_cast<std::uint32_t>(data.size()));
  out.append(type);
  out.append(data);
  put_u32_be(out, png_crc32(data, png_crc32(type)));
}

std::string zlib_stored(std::string_view raw) {
  constexpr std::size_t max_block = 65535;
  std::string out;
  // 11 is 2 header bytes, 5 for the last block's header and 4 for the Adler-32. For 67,860 bytes
  // this gives 67,876, the exact size.
  out.reserve(raw.size() + raw.size() / max_block * 5 + 11);
  out.push_back(static_cast<char>(0x78));
  out.push_back(static_cast<char>(0x01));
  std::string_view rest = raw;
  do {
    const std::size_t n = std::min(rest.size(), max_block);
    // Empty input still gets one final block of length 0, and 65,535 bytes end in a full final
    // block with no empty one after it.
    const bool last = n == rest.size();
    out.push_back(last ? 1 : 0);
    put_u16_le(out, static_cast<std::uint16_t>(n));
    put_u16_le(out, static_cast<std::uint16_t>(~n));
    out.append(rest.substr(0, n));
    rest.remove_prefix(n);
    if (last) break;
  } while (true);
  put_u32_be(out, adler32(raw));
  return out;
}

std::string write_png(std::uint32_t width, std::uint32_t height, std::string_view raw) {
  std::string out("\x89PNG\r\n\x1A\n", 8);
  std::string header;
  put_u32_be(header, width);
  put_u32_be(header, height);
  header.append({8, 0, 0, 0, 0});  // bit depth 8, greyscale, deflate, adaptive filters, no interlace
  write_png_chunk(out, "IHDR", header);
  write_png_chunk(out, "IDAT", zlib_stored(raw));
  write_png_chunk(out, "IEND", {});
  return out;
}

}  // namespace nimbrel::qr
