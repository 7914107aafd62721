#pragma once
// The failure of a read: the reason and, for JSON text, where reading stopped.
#include <cstddef>
#include <string>

namespace nimbrel::json {

struct Error {
  std::string reason;
  std::size_t line = 0;    // 1-based; 0 when the input carried no positions
  std::size_t column = 0;  // characters of that line up to the last one consumed

  bool has_position() const { return line != 0; }
  // "{reason} at line {line} column {column}", or the bare reason without a position.
  std::string message() const;

  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace nimbrel::json
