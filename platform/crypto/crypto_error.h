#pragma once
// Failures of the crypto functions that depend on their input.
#include <string_view>

namespace nimbrel::crypto {

enum class CryptoError {
  invalid_length,         // an input of a fixed size had another size
  output_too_long,         // more output asked of a function than it can give
  zero_shared_secret,      // the peer's key was of small order: the agreement gave all zeros
  authentication_failed,  // the tag did not verify: wrong key, nonce, data or tampering
};

std::string_view message(CryptoError error) noexcept;

}  // namespace nimbrel::crypto
