#pragma once
// UTF-8 decoding for the reader's and the writer's checks.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::yaml {

// The code point of valid UTF-8 at `i`, advancing `i` past it; none (and `i`
// unchanged) at an invalid, overlong, surrogate or cut sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i);

bool is_valid_utf8(std::string_view text);

void append_utf8(std::string& out, char32_t code_point);

}  // namespace nimbrel::yaml
