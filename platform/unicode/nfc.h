#pragma once
// Unicode normalisation form C (canonical decomposition, then canonical composition).
// Ill-formed UTF-8 in the argument is replaced by U+FFFD first (see utf8.h); callers that
// must refuse such input check `is_valid_utf8` beforehand.
#include <string>
#include <string_view>

namespace nimbrel::unicode {

std::string to_nfc(std::string_view text);

// Whether the text is valid UTF-8 already in NFC.
bool is_nfc(std::string_view text);

}  // namespace nimbrel::unicode
