/*
 * Finds the length of one well-formed UTF-8 sequence from its lead byte and checks whole texts by
 * stepping from sequence to sequence.
 */
#include "platform/log/utf8.h"

namespace nimbrel::log {

// The input must hold at least one byte, since the lead is read without a check. The bad length is
// written only when 0 is returned.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t* bad) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  // 80 to BF only continue a sequence, C0 and C1 could only start overlong forms, and F5 and above
  // lie past U+10FFFF; all of these end in the last branch with a bad length of 1.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    *bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // The size test comes first so that a cut-off sequence is not read past its end. The index of
    // the first wrong byte is also the length of the bad part: E2 82 at the end of the text fails
    // at index 2 and reports 2.
    const bool ok = i < bytes.size() && (i == 1 ? byte(i) >= low && byte(i) <= high
                                                : byte(i) >= 0x80 && byte(i) <= 0xBF);
    if (!ok) {
      *bad = i;
      return 0;
    }
  }
  return length;
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    std::size_t bad = 0;
    const std::size_t length = utf8_sequence_length(bytes, &bad);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

}  // namespace nimbrel::log
