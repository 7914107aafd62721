#pragma once
// Safety numbers: what two people compare, by eye or by scanning a QR code, to be sure
// that each holds the other's true identity key. Both devices derive the same number and
// code from the two user ids and identity keys, whichever of them asks.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/e2e/e2e_error.h"
#include "platform/base/result.h"

namespace nimbrel::e2e {

using Fingerprint = std::array<std::uint8_t, 32>;
using IdentityKey = std::array<std::uint8_t, 32>;

inline constexpr std::string_view safety_code_prefix = "nimbrel-safety:1:";

struct SafetyNumber {
  std::string number;  // 60 decimal digits
  std::string code;    // the QR text: prefix, then the two fingerprints in base64url, ":" between
  friend bool operator==(const SafetyNumber&, const SafetyNumber&) = default;
};

enum class SafetyCodeCheck { match = 0, mismatch = 1, not_a_safety_code = 2 };

// Base64url text to exactly 32 bytes: invalid "not base64url" or
// invalid "an identity key must be 32 bytes".
Result<IdentityKey, E2eError> decode_identity_key(std::string_view text);

// Iterated SHA-512 (5201 rounds) over the key and the user id; deliberately slow.
Fingerprint safety_fingerprint(std::string_view user, const IdentityKey& key);

// 30 digits: six groups of five, each a 40-bit big-endian chunk modulo 100000.
std::string fingerprint_digits(const Fingerprint& fingerprint);

// The text in pieces of five bytes for display; the last may be shorter.
std::vector<std::string> group_digits(std::string_view text);

// The number and code of two parties with their identity keys as base64url text. The
// parties are ordered by user id (bytes); equal ids keep the own party first.
Result<SafetyNumber, E2eError> compute_safety_number(std::string_view own_user,
                                                     std::string_view own_key,
                                                     std::string_view other_user,
                                                     std::string_view other_key);

// `expected` is this device's code, `scanned` the text read from the other device.
SafetyCodeCheck safety_code_matches(std::string_view expected, std::string_view scanned);

}  // namespace nimbrel::e2e
