#pragma once
// Trimming and splitting at Unicode White_Space. The views point into the argument; an
// ill-formed UTF-8 sequence counts as a character that is not white space and is kept.
#include <string_view>
#include <vector>

namespace nimbrel::unicode {

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The maximal runs of characters that are not white space, in order; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace nimbrel::unicode
