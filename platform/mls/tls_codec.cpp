/*
 * Writes integers big-endian by splitting them down to single bytes, and reads them back through
 * take(), which checks the remaining length before it moves the position. Byte strings and nested
 * bodies build on the variable-length integer, so its checks cover them too. A failed read returns
 * its error at once, and bytes consumed before the failure are not given back.
 */
#include "platform/mls/tls_codec.h"

namespace nimbrel::mls {

void Writer::u16(std::uint16_t v) {
  u8(static_cast<std::uint8_t>(v >> 8));
  u8(static_cast<std::uint8_t>(v));
}

void Writer::u32(std::uint32_t v) {
  u16(static_cast<std::uint16_t>(v >> 16));
  u16(static_cast<std::uint16_t>(v));
}

void Writer::u64(std::uint64_t v) {
  u32(static_cast<std::uint32_t>(v >> 32));
  u32(static_cast<std::uint32_t>(v));
}

// The top two bits of the first byte tell the size: 63 is written as 3f, 64 as 40 40 and 16384 as
// 80 00 40 00.
void Writer::varint(std::size_t v) {
  if (v < (1u << 6)) {
    u8(static_cast<std::uint8_t>(v));
  } else if (v < (1u << 14)) {
    u16(static_cast<std::uint16_t>(0x4000 | v));
  } else {
    // Longer values cannot be written: callers never hold a gigabyte in one field.
    u32(static_cast<std::uint32_t>(0x80000000u | (v & 0x3fffffffu)));
  }
}

Result<BytesView, DecodeError> Reader::take(std::size_t n) {
  // pos_ never passes the end, so this subtraction can't wrap, while pos_ + n could for a huge n.
  if (n > in_.size() - pos_) return fail(DecodeError{"unexpected end of data"});
  BytesView out = in_.subspan(pos_, n);
  pos_ += n;
  return out;
}

Result<std::uint8_t, DecodeError> Reader::u8() {
  NIMBREL_MLS_TRY(b, take(1));
  return b[0];
}

Result<std::uint16_t, DecodeError> Reader::u16() {
  NIMBREL_MLS_TRY(b, take(2));
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

Result<std::uint32_t, DecodeError> Reader::u32() {
  NIMBREL_MLS_TRY(b, take(4));
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 |
         std::uint32_t{b[3]};
}

Result<std::uint64_t, DecodeError> Reader::u64() {
  NIMBREL_MLS_TRY(hi, u32());
  NIMBREL_MLS_TRY(lo, u32());
  return std::uint64_t{hi} << 32 | lo;
}

Result<std::size_t, DecodeError> Reader::varint() {
  NIMBREL_MLS_TRY(first, u8());
  const unsigned prefix = first >> 6;
  std::size_t v = first & 0x3f;
  if (prefix == 0) return v;
  if (prefix == 3) return fail(DecodeError{"invalid variable-length integer prefix"});
  const std::size_t extra = prefix == 1 ? 1 : 3;
  NIMBREL_MLS_TRY(rest, take(extra));
  for (std::uint8_t b : rest) v = v << 8 | b;
  const std::size_t minimum = prefix == 1 ? (1u << 6) : (1u << 14);
  // The bytes 40 05 would give 5, which fits in one byte, so they are refused.
  if (v < minimum) return fail(DecodeError{"variable-length integer not in minimal form"});
  return v;
}

Result<Bytes, DecodeError> Reader::raw(std::size_t n) {
  NIMBREL_MLS_TRY(b, take(n));
  return Bytes(b.begin(), b.end());
}

Result<Bytes, DecodeError> Reader::bytes() {
  NIMBREL_MLS_TRY(n, varint());
  return raw(n);
}

Result<bool, DecodeError> Reader::boolean() {
  NIMBREL_MLS_TRY(b, u8());
  if (b > 1) return fail(DecodeError{"invalid boolean"});
  return b == 1;
}

Result<Reader, DecodeError> Reader::vector() {
  NIMBREL_MLS_TRY(n, varint());
  NIMBREL_MLS_TRY(b, take(n));
  // The new reader views the same memory, and this one already stands after the body.
  return Reader(b);
}

Result<void, DecodeError> Reader::finish() const {
  if (!empty()) return fail(DecodeError{"trailing data"});
  return {};
}

}  // namespace nimbrel::mls
