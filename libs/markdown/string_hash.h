#pragma once
// Hashing for sets and maps of strings that are searched with a string_view.
#include <cstddef>
#include <functional>
#include <string_view>

namespace nimbrel::markdown {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

}  // namespace nimbrel::markdown
