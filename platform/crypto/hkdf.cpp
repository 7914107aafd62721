/*
 * Derives keys in two HMAC steps: extract condenses the input into a pseudorandom key (PRK), and
 * expand stretches that key to the length asked for. The public expand functions report an
 * excessive length as an error before any work, while the noexcept detail functions treat it as a
 * precondition. Intermediate keys in plain arrays are wiped by hand; those in a SecretArray clear
 * themselves.
 */
#include "platform/crypto/hkdf.h"

#include <algorithm>

#include "platform/crypto/backend.h"
#include "platform/crypto/evp.h"

namespace nimbrel::crypto {

namespace {
// Fits the two algorithms passed in from this file; whatever is not sha256 is taken to have a
// 64-byte digest.
constexpr std::size_t hash_length(HashAlgorithm algorithm) {
  return algorithm == HashAlgorithm::sha256 ? 32 : 64;
}

Result<SecretBuffer, CryptoError> expand(HashAlgorithm algorithm, ByteView prk, ByteView info,
                                         std::size_t length) {
  // The limit is 8160 bytes for SHA-256 and 16320 for SHA-512. It has to be tested here because
  // hkdf_expand cannot return an error.
  if (length > 255 * hash_length(algorithm)) return fail(CryptoError::output_too_long);
  SecretBuffer out(length);
  detail::hkdf_expand(algorithm, prk, info, out);
  return out;
}
}  // namespace

namespace detail {

void hkdf_expand(HashAlgorithm algorithm, ByteView prk, ByteView info,
                 std::span<std::uint8_t> out) noexcept {
  const std::size_t hash_len = hash_length(algorithm);
  require(out.size() <= 255 * hash_len, "HKDF length");
  // T(i) = HMAC(PRK, T(i-1) | info | i), T(0) empty.
  ByteArray<64> block{};
  std::size_t previous = 0;
  std::size_t done = 0;
  // The length limit keeps counter at 255 or below, so the cast to one byte loses nothing. An
  // empty out skips the loop.
  for (unsigned counter = 1; done < out.size(); ++counter) {
    const std::uint8_t counter_byte = static_cast<std::uint8_t>(counter);
    // block is both the first input and the output, which works because hmac reads all its parts
    // before it writes the result.
    hmac(algorithm, prk, {ByteView(block.data(), previous), info, ByteView(&counter_byte, 1)},
         std::span(block.data(), hash_len));
    previous = hash_len;
    // The last block may be used in part: 42 bytes with SHA-256 take 32, then 10.
    const std::size_t take = std::min(hash_len, out.size() - done);
    std::copy_n(block.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += take;
  }
  // block still holds output keying material at this point.
  wipe(block.data(), block.size());
}

void hkdf(HashAlgorithm algorithm, ByteView salt, ByteView ikm, ByteView info,
          std::span<std::uint8_t> out) noexcept {
  ByteArray<64> prk{};
  const std::size_t hash_len = hash_length(algorithm);
  hmac(algorithm, salt, {ikm}, std::span(prk.data(), hash_len));
  hkdf_expand(algorithm, ByteView(prk.data(), hash_len), info, out);
  wipe(prk.data(), prk.size());
}

}  // namespace detail

// HMAC pads a short key with zeros, so an empty salt already equals HashLen zeros.
SecretArray<32> hkdf_extract_sha256(ByteView salt, ByteView ikm) noexcept {
  SecretArray<32> prk;
  detail::hmac(HashAlgorithm::sha256, salt, {ikm}, prk.writable());
  return prk;
}

SecretArray<64> hkdf_extract_sha512(ByteView salt, ByteView ikm) noexcept {
  SecretArray<64> prk;
  detail::hmac(HashAlgorithm::sha512, salt, {ikm}, prk.writable());
  return prk;
}

Result<SecretBuffer, CryptoError> hkdf_expand_sha256(ByteView prk, ByteView info,
                                                     std::size_t length) {
  return expand(HashAlgorithm::sha256, prk, info, length);
}

Result<SecretBuffer, CryptoError> hkdf_expand_sha512(ByteView prk, ByteView info,
                                                     std::size_t length) {
  return expand(HashAlgorithm::sha512, prk, info, length);
}

}  // namespace nimbrel::crypto
