#pragma once
// 128-bit identifiers in their 26-character Crockford base32 text form:
// 48 bits of Unix time in milliseconds followed by 80 random bits.
#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace nimbrel::codec {

enum class UlidError {
  invalid_length,     // "invalid length": not 26 characters
  invalid_character,  // "invalid character": outside the alphabet (I, L, O, U included)
  out_of_range,       // "out of range": the first character is above 7, the value needs 130 bits
};

// The message of a refused text.
std::string_view message(UlidError error);

class Ulid {
 public:
  static constexpr std::size_t text_length = 26;

  constexpr Ulid() = default;
  constexpr Ulid(std::uint64_t high, std::uint64_t low) : high_(high), low_(low) {}

  // `ms` keeps its low 48 bits; `random` is the 80-bit tail, most significant byte first.
  static Ulid from_parts(std::uint64_t ms, const std::array<std::uint8_t, 10>& random);
  // Sixteen bytes, most significant first.
  static Ulid from_bytes(const std::array<std::uint8_t, 16>& bytes);

  // A new id for the current time with random bits from the operating system.
  static Ulid generate();
  // A new id for the given time (clamped to the 48-bit range) with fresh random bits.
  static Ulid generate_at(std::chrono::system_clock::time_point when);

  // Reads 26 characters, either case; I, L, O and U are no aliases and are refused.
  static Result<Ulid, UlidError> parse(std::string_view text);

  // Upper-case text, 26 characters.
  std::string to_string() const;
  std::array<std::uint8_t, 16> to_bytes() const;

  std::uint64_t high() const { return high_; }
  std::uint64_t low() const { return low_; }
  std::uint64_t timestamp_ms() const { return high_ >> 16; }

  // The same time with the random part one larger; none when the random bits are all ones.
  std::optional<Ulid> incremented() const;

  friend constexpr auto operator<=>(const Ulid&, const Ulid&) = default;
  friend constexpr bool operator==(const Ulid&, const Ulid&) = default;

 private:
  std::uint64_t high_ = 0;
  std::uint64_t low_ = 0;
};

}  // namespace nimbrel::codec

template <>
struct std::hash<nimbrel::codec::Ulid> {
  std::size_t operator()(const nimbrel::codec::Ulid& id) const noexcept {
    // The low word is mostly random bits already; mixing in the high word keeps ids of
    // one millisecond apart from ids that differ only in time.
    std::uint64_t h = id.low() ^ (id.high() * 0x9E3779B97F4A7C15ULL);
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
  }
};
