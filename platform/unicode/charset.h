#pragma once
// Text in the legacy encodings of the web, decoded to UTF-8. Labels are read as the WHATWG
// Encoding Standard reads them ("latin1" and "us-ascii" are windows-1252, "sjis" is Shift_JIS)
// and the bytes go through the C library's converters, so that nothing beyond the C library
// is needed. Undecodable bytes become U+FFFD, as the web's decoders do; decoding never fails.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::unicode {

// The encoding a label names, by the standard's name ("UTF-8", "windows-1252", "Shift_JIS");
// none for a label this table does not know (ASCII white space around it and ASCII case do
// not matter).
std::optional<std::string_view> encoding_for_label(std::string_view label);

struct ByteOrderMark {
  std::string_view encoding;  // "UTF-8", "UTF-16BE" or "UTF-16LE"
  std::size_t length;         // bytes of the mark itself
};
// The byte-order mark the bytes start with, if any.
std::optional<ByteOrderMark> byte_order_mark(std::string_view bytes);

// The encoding of text in `bytes`: its byte-order mark's, else the one `label` names (a known
// label), else `fallback`.
std::string_view text_encoding(std::string_view bytes, std::optional<std::string_view> label,
                               std::string_view fallback = "UTF-8");

// `bytes` in `encoding` (a name encoding_for_label answers) as UTF-8. A byte-order mark of
// the same encoding at the start is dropped; each byte sequence the encoding cannot read is
// one U+FFFD. An encoding the table does not know reads as UTF-8.
std::string decode_to_utf8(std::string_view bytes, std::string_view encoding);

}  // namespace nimbrel::unicode
