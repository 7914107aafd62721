#pragma once
// Failures of the crypto functions that depend on their input.
#include <string_view>

namespace nimbrel::crypto {

enum class CryptoError {
  InvalidLength,         // an input of a fixed size had another size
  OutputTooLong,         // more output asked of a function than it can give
  ZeroSharedSecret,      // the peer's key was of small order: the agreement gave all zeros
  AuthenticationFailed,  // the tag did not verify: wrong key, nonce, data or tampering
};

std::string_view message(CryptoError error) noexcept;

}  // namespace nimbrel::crypto
