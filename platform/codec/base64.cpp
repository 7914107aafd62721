/*
 * Turns bytes into base64 text and back, in the standard or the URL alphabet. The decoding tables
 * are built at compile time from the same strings the encoder indexes, so the two directions
 * cannot drift apart. Decoding checks characters, then length, then padding before it produces a
 * byte, and the unused last bits at the end; a failure returns an error and no partial output.
 */
#include "platform/codec/base64.h"

#include <array>

namespace nimbrel::codec {
namespace {

constexpr std::string_view standard_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Table = std::array<std::int8_t, 256>;

// -1 marks a byte outside the alphabet, which is why the elements are signed. Lookups go through
// unsigned char, since a negative char would index before the array.
constexpr Table make_table(std::string_view chars) {
  Table t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < chars.size(); ++i) t[static_cast<unsigned char>(chars[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr Table standard_table = make_table(standard_chars);
constexpr Table url_table = make_table(url_chars);

}  // namespace

std::string_view message(Base64Error error) {
  switch (error) {
    case Base64Error::invalid_character: return "invalid character";
    case Base64Error::invalid_length: return "invalid length";
    case Base64Error::invalid_padding: return "invalid padding";
    case Base64Error::non_zero_trailing_bits: return "non-zero trailing bits";
  }
  return "invalid base64";
}

std::string encode_base64(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet, bool padded) {
  std::string_view chars = alphabet == Base64Alphabet::standard ? standard_chars : url_chars;
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() - whole * 3;
  // Filled with "=" beforehand, so a short last group needs only its data characters written. Five
  // bytes take 8 places padded and 7 unpadded.
  std::string out(whole * 4 + (rest == 0 ? 0 : padded ? 4 : rest + 1), '=');
  // Written through a pointer: appending a character at a time costs several times as much.
  char* o = out.data();
  const std::uint8_t* in = bytes.data();
  for (std::size_t g = 0; g < whole; ++g, in += 3, o += 4) {
    const std::uint32_t v = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    o[0] = chars[v >> 18];
    o[1] = chars[(v >> 12) & 63];
    o[2] = chars[(v >> 6) & 63];
    o[3] = chars[v & 63];
  }
  if (rest == 1) {
    // The byte 0x4D gives indexes 19 and 16: its top six bits, then its last two followed by four
    // zero bits.
    const std::uint32_t v = std::uint32_t{in[0]} << 16;
    o[0] = chars[v >> 18];
    o[1] = chars[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8;
    o[0] = chars[v >> 18];
    o[1] = chars[(v >> 12) & 63];
    o[2] = chars[(v >> 6) & 63];
  }
  return out;
}

Result<Bytes, Base64Error> decode_base64(std::string_view text, Base64Alphabet alphabet,
                                         Base64Padding padding) {
  const Table& table = alphabet == Base64Alphabet::standard ? standard_table : url_table;

  // Data characters run up to the first "="; only "=" may follow.
  std::size_t data_len = text.find('=');
  if (data_len == std::string_view::npos) data_len = text.size();
  for (std::size_t i = 0; i < data_len; ++i) {
    if (table[static_cast<unsigned char>(text[i])] < 0) return fail(Base64Error::invalid_character);
  }
  std::size_t pad_len = text.size() - data_len;
  for (std::size_t i = data_len; i < text.size(); ++i) {
    if (text[i] != '=') {
      // After the first "=", a character of the alphabet is misplaced padding ("TQ=a"), any other
      // byte an invalid character ("TQ=!").
      return fail(table[static_cast<unsigned char>(text[i])] < 0 ? Base64Error::invalid_character
                                                                 : Base64Error::invalid_padding);
    }
  }

  std::size_t tail = data_len % 4;
  // One leftover character holds six bits, too few for a byte.
  if (tail == 1) return fail(Base64Error::invalid_length);
  std::size_t canonical_pad = tail == 0 ? 0 : 4 - tail;
  bool pad_ok = false;
  switch (padding) {
    case Base64Padding::required: pad_ok = pad_len == canonical_pad; break;
    case Base64Padding::forbidden: pad_ok = pad_len == 0; break;
    case Base64Padding::optional: pad_ok = pad_len == 0 || pad_len == canonical_pad; break;
  }
  if (!pad_ok) return fail(Base64Error::invalid_padding);

  Bytes out;
  out.reserve(data_len / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    // Bits already written stay above the pending ones and in time fall off the top of the
    // unsigned buffer; the cast to one byte below drops those still there.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(table[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
    }
  }
  // What is left (2 or 4 bits) carries no data and must be zero.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return fail(Base64Error::non_zero_trailing_bits);
  return out;
}

}  // namespace nimbrel::codec
