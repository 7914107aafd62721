#pragma once
// Small text helpers the card readers and the upgrade share.
#include <string>
#include <string_view>

namespace nimbrel::vcard::detail {

// The text without any Unicode White_Space character.
std::string remove_white_space(std::string_view text);
// "image/jpeg" from a TYPE value: lower-cased, `top` and "/" put before it when it has no "/".
std::string media_type(std::string_view type_value, std::string_view top = "image");

}  // namespace nimbrel::vcard::detail
