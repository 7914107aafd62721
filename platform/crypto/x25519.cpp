/*
 * Both functions call ensure_sodium before handing the raw bytes to libsodium, which clamps the
 * scalar itself, so a secret may be any 32 bytes. The one failure x25519_shared_secret returns as
 * an error is an all-zero result.
 */
#include "platform/crypto/x25519.h"

#include <sodium.h>

#include "platform/crypto/backend.h"

namespace nimbrel::crypto {

X25519PublicKey x25519_public_key(const X25519Secret& secret) noexcept {
  detail::ensure_sodium();
  X25519PublicKey out;
  detail::require(crypto_scalarmult_curve25519_base(out.data(), secret.data()) == 0,
                  "X25519 public key");
  return out;
}

Result<X25519SharedSecret, CryptoError> x25519_shared_secret(const X25519Secret& secret,
                                                             const X25519PublicKey& peer) noexcept {
  detail::ensure_sodium();
  X25519SharedSecret shared;
  // libsodium answers -1 exactly when the result would be all zeros.
  if (crypto_scalarmult_curve25519(shared.data(), secret.data(), peer.data()) != 0) {
    return fail(CryptoError::zero_shared_secret);
  }
  return shared;
}

}  // namespace nimbrel::crypto
