#include "platform/crypto/x25519_key.h"

#include <sodium.h>

#include "platform/crypto/backend.h"
#include "platform/crypto/random.h"

namespace nimbrel::crypto {

X25519Key::X25519Key(const X25519Secret& secret) : secret_(secret) {
  detail::ensure_sodium();
  // The base-point multiplication clamps the scalar itself, as every agreement does.
  detail::require(crypto_scalarmult_curve25519_base(public_.data(), secret_.data()) == 0, "X25519 public key");
}

X25519Key X25519Key::generate() { return X25519Key(random_secret<32>()); }

X25519Key X25519Key::from_secret(const X25519Secret& secret) { return X25519Key(secret); }

Result<X25519SharedSecret, CryptoError> X25519Key::shared_secret(const X25519PublicKey& peer) const {
  X25519SharedSecret shared;
  // libsodium refuses an all-zero result, which is what a small-order peer key gives.
  if (crypto_scalarmult_curve25519(shared.data(), secret_.data(), peer.data()) != 0) {
    return fail(CryptoError::zero_shared_secret);
  }
  return shared;
}

}  // namespace nimbrel::crypto
