/*
 * Builds, reads and writes 128-bit ids held as two 64-bit words, with the time in the upper 48
 * bits of the high word and 80 random bits below it. Generation clamps the clock value, draws ten
 * bytes from the kernel and joins the two through `from_parts`. Parsing and printing move the
 * value five bits at a time across both words, so each step has to carry bits from one word to the
 * other.
 */
#include "platform/codec/ulid.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/codec/crockford_base32.h"

namespace nimbrel::codec {
namespace {

constexpr std::uint64_t time_mask = (std::uint64_t{1} << 48) - 1;

// getrandom(2) without flags blocks only until the kernel pool is first seeded and then
// never fails for buffers this small, short of a kernel without the call.
void fill_random(std::uint8_t* out, std::size_t size) {
  // A call may deliver fewer bytes than asked, so the loop advances by what it got until the
  // buffer is full.
  while (size > 0) {
    ssize_t got = ::getrandom(out, size, 0);
    if (got < 0) {
      // A signal interrupted the call before any bytes arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      // No safe fallback exists for identifiers that must not collide.
      std::abort();
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
}

}  // namespace

std::string_view message(UlidError error) {
  switch (error) {
    case UlidError::invalid_length: return "invalid length";
    case UlidError::invalid_character: return "invalid character";
    case UlidError::out_of_range: return "out of range";
  }
  // Reached only by a value that is none of the enumerators.
  return "invalid ulid";
}

Ulid Ulid::from_parts(std::uint64_t ms, const std::array<std::uint8_t, 10>& random) {
  std::uint64_t high = (ms & time_mask) << 16 | std::uint64_t{random[0]} << 8 | random[1];
  std::uint64_t low = 0;
  for (int i = 2; i < 10; ++i) low = low << 8 | random[i];
  return Ulid(high, low);
}

Ulid Ulid::from_bytes(const std::array<std::uint8_t, 16>& bytes) {
  std::uint64_t high = 0, low = 0;
  for (int i = 0; i < 8; ++i) high = high << 8 | bytes[i];
  for (int i = 8; i < 16; ++i) low = low << 8 | bytes[i];
  return Ulid(high, low);
}

Ulid Ulid::generate() { return generate_at(std::chrono::system_clock::now()); }

Ulid Ulid::generate_at(std::chrono::system_clock::time_point when) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  // The sign is tested before the cast, since a negative count cast to unsigned would be clamped
  // to the latest time instead of 0.
  std::uint64_t clamped = ms < 0 ? 0 : std::min<std::uint64_t>(static_cast<std::uint64_t>(ms), time_mask);
  std::array<std::uint8_t, 10> random{};
  fill_random(random.data(), random.size());
  return from_parts(clamped, random);
}

Result<Ulid, UlidError> Ulid::parse(std::string_view text) {
  // This check comes first so that the loop can index all 26 characters.
  if (text.size() != text_length) return fail(UlidError::invalid_length);
  std::uint64_t high = 0, low = 0;
  int first = 0;
  for (std::size_t i = 0; i < text_length; ++i) {
    int digit = crockford_digit(text[i]);
    if (digit < 0) return fail(UlidError::invalid_character);
    // Bits 128 and 129 are shifted out of `high` by the end of the loop, so a leading 8 would read
    // the same as a leading 0. Keeping the digit lets the range check see it.
    if (i == 0) first = digit;
    // Shift the 130-bit accumulator (2 + 128 bits) left by five.
    high = high << 5 | low >> 59;
    low = low << 5 | static_cast<std::uint64_t>(digit);
  }
  // The first character carries bits 128 and 129 in its top two bits; the value must fit.
  if (first > 7) return fail(UlidError::out_of_range);
  return Ulid(high, low);
}

std::string Ulid::to_string() const {
  std::string out(text_length, '0');
  std::uint64_t high = high_, low = low_;
  // Digits are taken from the low end, so the text fills from right to left. The first character
  // gets the 3 bits left after 25 digits and is therefore at most 7.
  for (std::size_t i = text_length; i-- > 0;) {
    out[i] = crockford_alphabet[low & 31];
    // The low five bits of `high` move into the top of `low`, so this must run before `high` is
    // shifted.
    low = low >> 5 | high << 59;
    high >>= 5;
  }
  return out;
}

std::array<std::uint8_t, 16> Ulid::to_bytes() const {
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(high_ >> (56 - 8 * i));
    out[8 + i] = static_cast<std::uint8_t>(low_ >> (56 - 8 * i));
  }
  return out;
}

std::optional<Ulid> Ulid::incremented() const {
  constexpr std::uint64_t random_high_mask = 0xFFFF;
  if (low_ == ~std::uint64_t{0} && (high_ & random_high_mask) == random_high_mask) return std::nullopt;
  // The check above ensures that the low 16 bits of `high_` are not all ones here, so the carry
  // cannot reach the time.
  if (low_ == ~std::uint64_t{0}) return Ulid(high_ + 1, 0);
  return Ulid(high_, low_ + 1);
}

}  // namespace nimbrel::codec
