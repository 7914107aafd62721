/*
 * Brings UTF-8 text to NFC, or tells whether it already is, by taking it to UTF-16, calling ICU
 * through the shared table and, for to_nfc, converting the result back. ASCII text returns before
 * ICU is touched, since normalising leaves it unchanged. Both entry points validate first because
 * to_utf16 expects well-formed input: to_nfc replaces bad bytes, while is_nfc answers false.
 */
#include "platform/unicode/nfc.h"

#include <climits>

#include "platform/unicode/icu_api.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::unicode {
namespace {

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ICU normalises UTF-16 only through its C interface. `text` is valid UTF-8.
std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  // No UTF-8 sequence yields more UTF-16 units than it has bytes (four bytes give two), so this is
  // enough for the whole text.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      out.push_back(static_cast<char16_t>(text[pos++]));
      continue;
    }
    const auto c = decode_utf8_char(text, pos);
    pos += c.length;
    if (c.code_point < 0x10000) {
      out.push_back(static_cast<char16_t>(c.code_point));
    } else {
      // U+1F600 less 0x10000 is 0xF600: its top ten bits, 0x3D, give 0xD83D, and its low ten,
      // 0x200, give 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c.code_point - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c.code_point - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

// `text` comes from to_utf16 through ICU: its surrogates are paired.
std::string to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3 / 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // The pair 0xD83D 0xDE00 becomes 0x10000 + 0xF400 + 0x200 = U+1F600. The ++i consumes the low
    // half, and the bound keeps that read inside the text.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    append_utf8(out, c);
  }
  return out;
}

}  // namespace

std::string to_nfc(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  std::string valid = is_valid_utf8(text) ? std::string(text) : decode_utf8_lossy(text);
  if (valid.size() > INT32_MAX / 4) return valid;  // beyond what ICU can address
  const auto& api = detail::icu();
  const std::u16string source = to_utf16(valid);
  const auto length = static_cast<int32_t>(source.size());
  // Composing only shrinks; reordering and decomposing exclusions can grow a text a little,
  // and ICU then says by how much.
  std::u16string out(source.size() + 16, u'\0');
  for (int pass = 0; pass < 2; ++pass) {
    // Reset for each pass, as ICU does nothing when handed a failing status. 200 times U+0958 is
    // 200 units, so the first buffer holds 216; ICU asks for 400 and the second pass fits.
    UErrorCode status = U_ZERO_ERROR;
    const int32_t written = api.normalize(api.nfc, reinterpret_cast<const UChar*>(source.data()), length,
                                          reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && pass == 0) {
      out.resize(static_cast<std::size_t>(written));
      continue;
    }
    // ICU fails here only without memory.
    if (U_FAILURE(status)) return valid;
    out.resize(static_cast<std::size_t>(written));
    return to_utf8(out);
  }
  return valid;
}

bool is_nfc(std::string_view text) {
  if (is_ascii(text)) return true;
  if (!is_valid_utf8(text)) return false;
  if (text.size() > INT32_MAX / 4) return false;
  const auto& api = detail::icu();
  const std::u16string source = to_utf16(text);
  UErrorCode status = U_ZERO_ERROR;
  const bool normalized = api.is_normalized(api.nfc, reinterpret_cast<const UChar*>(source.data()),
                                            static_cast<int32_t>(source.size()), &status);
  return U_SUCCESS(status) && normalized;
}

}  // namespace nimbrel::unicode
