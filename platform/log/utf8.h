#pragma once
// UTF-8 checks shared by the filter and the line format.
#include <cstddef>
#include <string_view>

namespace nimbrel::log {

// Length of the well-formed sequence at the start of `bytes`, or 0 when it is
// ill-formed; `*bad` then receives the length of its maximal ill-formed part (>= 1).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t* bad) noexcept;

bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace nimbrel::log
