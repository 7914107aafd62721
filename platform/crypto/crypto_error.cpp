/*
 * Maps each error to a fixed text; the views refer to string literals, so they stay valid
 * throughout the run.
 */
#include "platform/crypto/crypto_error.h"

namespace nimbrel::crypto {

std::string_view message(CryptoError error) noexcept {
  switch (error) {
    case CryptoError::invalid_length:
      return "input has the wrong length";
    case CryptoError::output_too_long:
      return "requested output is too long";
    case CryptoError::zero_shared_secret:
      return "key agreement gave an all-zero secret";
    case CryptoError::authentication_failed:
      return "authentication failed";
  }
  // Reached only by a value that is no enumerator.
  return "unknown crypto error";
}

}  // namespace nimbrel::crypto
