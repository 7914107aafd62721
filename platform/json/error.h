#pragma once
// The failure of a read: the reason and, for JSON text, where reading stopped.
#include <cstddef>
#include <string>

namespace nimbrel::json {

struct Error {
  std::string message;
  std::size_t line = 0;    // 1-based; 0 when the input carried no positions
  std::size_t column = 0;  // characters of that line up to the last one consumed

  bool has_position() const { return line != 0; }
  // "{message} at line {line} column {column}", or the bare message without a position.
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace nimbrel::json
