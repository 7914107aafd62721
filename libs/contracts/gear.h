#pragma once
// The gear table of the content-defined chunker: 256 entries, one per byte value, taken
// from SplitMix64 seeded with the letters "nimbrel" and a zero byte. Every party that cuts
// contents (this library, the web front end, the server) must use the same table.
#include <array>
#include <cstdint>

namespace nimbrel::contracts {

namespace detail {
constexpr std::array<std::uint32_t, 256> make_gear() {
  std::uint64_t state = 0x6E696D6272656C00;  // "nimbrel\0", most significant byte first
  std::array<std::uint32_t, 256> table{};
  for (auto& entry : table) {
    state += 0x9E3779B97F4A7C15;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    z ^= z >> 31;
    entry = static_cast<std::uint32_t>(z >> 32);
  }
  return table;
}
}  // namespace detail

inline constexpr std::array<std::uint32_t, 256> GEAR = detail::make_gear();

}  // namespace nimbrel::contracts
