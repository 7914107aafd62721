/*
 * Turns each party's user id and identity key into a slow-hashed fingerprint, then writes both
 * fingerprints twice: as decimal digits to read aloud and as base64url text to scan. The parties
 * are put in one fixed order before hashing, which is what makes both devices arrive at equal
 * results. Checking a scanned code needs no keys: its shape is tested first, then its text is
 * compared with this device's own code.
 */
#include "libs/e2e/safety.h"

#include <algorithm>

#include "libs/e2e/encodings.h"
#include "platform/codec/base64.h"
#include "platform/crypto/hash.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::e2e {

namespace {

// These rounds follow a first hash. Two devices with different counts would get different numbers
// for the same keys.
constexpr int fingerprint_rounds = 5200;

crypto::ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// The size is checked before the copy because the array holds exactly 32 bytes and std::copy would
// write past it.
Result<IdentityKey, E2eError> decode_identity_key(std::string_view text) {
  auto bytes = decode_base64url(text);
  if (!bytes) return fail(bytes.error());
  if (bytes->size() != 32) return fail(E2eError::invalid("an identity key must be 32 bytes"));
  IdentityKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// The user id enters only the first hash; each later round hashes the previous 64-byte digest and
// the key again. The first 32 bytes of the last digest are kept.
Fingerprint safety_fingerprint(std::string_view user, const IdentityKey& key) {
  static constexpr std::uint8_t version[] = {0x00, 0x01};
  crypto::Sha512 hasher;
  auto digest = hasher.update(version).update(key).update(bytes_of(user)).finalize();
  for (int i = 0; i < fingerprint_rounds; ++i) digest = hasher.update(digest).update(key).finalize();
  Fingerprint out;
  std::copy_n(digest.begin(), out.size(), out.begin());
  return out;
}

// Uses bytes 0 to 29, so the last two show only in the scanned code. A chunk 00 00 01 86 A5 is
// 100005, which leaves 5 and is written "00005".
std::string fingerprint_digits(const Fingerprint& fingerprint) {
  std::string out;
  out.reserve(30);
  for (std::size_t chunk = 0; chunk < 6; ++chunk) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 5; ++i) value = (value << 8) | fingerprint[chunk * 5 + i];
    value %= 100000;
    char group[5];
    // Filled from the right, so a small value keeps its leading zeros and each group stays five
    // digits wide.
    for (int i = 4; i >= 0; --i) {
      group[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    out.append(group, 5);
  }
  return out;
}

std::vector<std::string> group_digits(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size(); at += 5) {
    // A cut may fall inside a multi-byte character, hence the lossy decoding. Twelve bytes give
    // pieces of 5, 5 and 2.
    out.push_back(unicode::decode_utf8_lossy(text.substr(at, 5)));
  }
  return out;
}

Result<SafetyNumber, E2eError> compute_safety_number(std::string_view own_user,
                                                     std::string_view own_key,
                                                     std::string_view other_user,
                                                     std::string_view other_key) {
  struct Party {
    std::string_view user, key;
  };
  Party a{own_user, own_key}, b{other_user, other_key};
  // With "bob" asking about "alice", the swap puts alice first, just as on her own device.
  if (other_user < own_user) std::swap(a, b);  // string_view compares bytes as unsigned
  SafetyNumber out;
  std::string code(safety_code_prefix);
  for (const Party* party : {&a, &b}) {
    auto key = decode_identity_key(party->key);
    if (!key) return fail(key.error());
    const Fingerprint fingerprint = safety_fingerprint(party->user, *key);
    out.number += fingerprint_digits(fingerprint);
    if (party == &b) code += ':';
    code += codec::encode_base64url(fingerprint);
  }
  out.code = std::move(code);
  return out;
}

SafetyCodeCheck safety_code_matches(std::string_view expected, std::string_view scanned) {
  scanned = unicode::trim(scanned);
  if (!scanned.starts_with(safety_code_prefix)) return SafetyCodeCheck::not_a_safety_code;
  std::string_view rest = scanned.substr(safety_code_prefix.size());
  int pieces = 0;
  // For "A:B" the first pass takes A and the second, finding no colon, takes B and ends. A
  // trailing colon adds an empty third piece, which is refused.
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view piece = rest.substr(0, colon);
    auto bytes = decode_base64url(piece);
    if (++pieces > 2 || !bytes || bytes->size() != 32) return SafetyCodeCheck::not_a_safety_code;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (pieces != 2) return SafetyCodeCheck::not_a_safety_code;
  return scanned == expected ? SafetyCodeCheck::match : SafetyCodeCheck::mismatch;
}

}  // namespace nimbrel::e2e
