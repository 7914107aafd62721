#pragma once
// Sizes and counts as index.db's INTEGER columns hold them.
#include <cstdint>
#include <limits>

namespace nimbrel::vaultstore {

// SQLite integers are signed 64-bit: a larger value is capped, never wrapped to a negative one.
inline std::int64_t capped(std::uint64_t value) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(value > max ? max : value);
}

}  // namespace nimbrel::vaultstore
