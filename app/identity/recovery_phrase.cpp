/*
 * Converts between 32 seed bytes and words through one bit layout: word i occupies the 11 bits
 * from bit i * 11, and the checksum follows straight after the entropy. phrase_of fills the buffer
 * and reads it out in groups of 11; parse_recovery_phrase writes the groups back and compares the
 * trailing bits with a fresh SHA-256. Both keep the buffer in WipedBits, so early returns wipe it
 * too.
 */
#include "app/identity/recovery_phrase.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/crypto/hash.h"
#include "platform/unicode/lower_case.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::identity {

namespace {

// Must stay sorted by bytes, because word_index searches it by halves. 2048 is 2 to the 11th, so
// an 11-bit value is a valid index without a range check.
constexpr std::array<std::string_view, 2048> words = {
#include "app/identity/english_words.inc"
};

constexpr std::size_t bits_per_word = 11;
constexpr std::size_t max_words = 24;
// 24 words carry 256 bits of entropy and 8 of checksum.
using BitBuffer = std::array<std::uint8_t, max_words * bits_per_word / 8>;

// The `count` bits starting at bit `at`, most significant first.
unsigned read_bits(const BitBuffer& bits, std::size_t at, std::size_t count) {
  unsigned value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = (value << 1) | ((bits[i / 8] >> (7 - i % 8)) & 1U);
  return value;
}

// Only sets bits and never clears them, so the target range must be zero beforehand; the buffer's
// initialiser sees to that.
void write_bits(BitBuffer& bits, std::size_t at, unsigned value, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if ((value >> (count - 1 - i)) & 1U) bits[(at + i) / 8] |= static_cast<std::uint8_t>(0x80U >> ((at + i) % 8));
  }
}

// lower_bound stops at the first word not less than the typed one, so a mere prefix lands on a
// longer word and the comparison refuses it.
std::optional<unsigned> word_index(std::string_view word) {
  auto found = std::lower_bound(words.begin(), words.end(), word);
  if (found == words.end() || *found != word) return std::nullopt;
  return static_cast<unsigned>(found - words.begin());
}

ShellError not_a_phrase() { return ShellError::bad_request("that is not a valid 24-word recovery phrase"); }

// Overwrites the bits on every way out: they hold the seed.
struct WipedBits {
  BitBuffer bits{};
  ~WipedBits() { crypto::wipe(bits.data(), bits.size()); }
};

}  // namespace

std::span<const std::string_view, 2048> english_words() noexcept { return words; }

std::string phrase_of(std::span<const std::uint8_t, 32> seed) {
  WipedBits buffer;
  std::copy(seed.begin(), seed.end(), buffer.bits.begin());
  // The 8 checksum bits are bits 256 to 263, which end the 24th word.
  buffer.bits[32] = crypto::sha256(seed)[0];
  std::string phrase;
  for (std::size_t i = 0; i < max_words; ++i) {
    if (i != 0) phrase += ' ';
    phrase += words[read_bits(buffer.bits, i * bits_per_word, bits_per_word)];
  }
  return phrase;
}

Result<Seed, ShellError> parse_recovery_phrase(std::string_view text) {
  const std::string lowered = unicode::to_lower(unicode::trim(text));
  const std::vector<std::string_view> typed = unicode::split_white_space(lowered);
  const std::size_t count = typed.size();
  // A multiple of 3 keeps the entropy in whole bytes: 12 words are 132 bits, 16 bytes and 4
  // checksum bits.
  if (count < 12 || count > max_words || count % 3 != 0) return fail(not_a_phrase());

  WipedBits buffer;
  for (std::size_t i = 0; i < count; ++i) {
    auto index = word_index(typed[i]);
    if (!index) return fail(not_a_phrase());
    write_bits(buffer.bits, i * bits_per_word, *index, bits_per_word);
  }
  // n words: 32n/3 bits of entropy, then n/3 bits of checksum.
  const std::size_t entropy_bytes = count * 4 / 3;
  const std::size_t checksum_bits = count / 3;
  const auto digest = crypto::sha256(std::span<const std::uint8_t>(buffer.bits.data(), entropy_bytes));
  BitBuffer digest_bits{};
  // One digest byte is enough, as the checksum has at most 8 bits.
  std::copy_n(digest.begin(), 1, digest_bits.begin());
  if (read_bits(buffer.bits, entropy_bytes * 8, checksum_bits) != read_bits(digest_bits, 0, checksum_bits)) {
    return fail(not_a_phrase());
  }
  // Comes after the checksum, so only a genuine shorter mnemonic gets this message.
  if (count != max_words) return fail(ShellError::bad_request("a recovery phrase has 24 words"));
  auto seed = Seed::from(std::span<const std::uint8_t>(buffer.bits.data(), 32));
  if (!seed) return fail(ShellError::internal("seed size"));
  return std::move(*seed);
}

}  // namespace nimbrel::app::identity
