#pragma once
// Full Unicode lower-casing, the same in every locale: the default mappings of the
// Unicode Character Database with SpecialCasing's unconditional ones (so U+0130 becomes
// "i" and U+0307) and the Final_Sigma rule (a capital sigma at the end of a word becomes
// U+03C2). Ill-formed UTF-8 is replaced by U+FFFD first (see utf8.h).
#include <string>
#include <string_view>

namespace nimbrel::unicode {

std::string to_lower(std::string_view text);

}  // namespace nimbrel::unicode
