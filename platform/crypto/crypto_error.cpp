#include "platform/crypto/crypto_error.h"

namespace nimbrel::crypto {

std::string_view message(CryptoError error) noexcept {
  switch (error) {
    case CryptoError::InvalidLength:
      return "input has the wrong length";
    case CryptoError::OutputTooLong:
      return "requested output is too long";
    case CryptoError::ZeroSharedSecret:
      return "key agreement gave an all-zero secret";
    case CryptoError::AuthenticationFailed:
      return "authentication failed";
  }
  return "unknown crypto error";
}

}  // namespace nimbrel::crypto
