#pragma once
// Test support: long names and paths built from a repeated piece.
#include <cstddef>
#include <string>
#include <string_view>

namespace nimbrel::contracts {

inline std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace nimbrel::contracts
