#pragma once
// Ed25519 signatures (RFC 8032, pure mode, no context).
#include <memory>

#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY, kept out of this header

namespace nimbrel::crypto {

using Ed25519Seed = SecretArray<32>;  // the 32-byte private key of RFC 8032
using Ed25519PublicKey = ByteArray<32>;
using Ed25519Signature = ByteArray<64>;

// The signing key. It holds OpenSSL's key object, so the public key is derived once when
// the key is made and not again on every signature. Copies share that object, which
// OpenSSL only reads; signing from several threads at once is safe.
class Ed25519KeyPair {
 public:
  // An empty key, to be assigned one made by from_seed; it must not sign.
  Ed25519KeyPair() = default;
  // Any 32 bytes are a valid seed.
  static Ed25519KeyPair from_seed(const Ed25519Seed& seed) noexcept;

  const Ed25519Seed& seed() const noexcept { return seed_; }
  const Ed25519PublicKey& public_key() const noexcept { return public_key_; }

  // Deterministic: the same key and message always give the same signature.
  Ed25519Signature sign(ByteView message) const noexcept;

 private:
  Ed25519Seed seed_;
  Ed25519PublicKey public_key_;
  std::shared_ptr<evp_pkey_st> key_;
};

Ed25519PublicKey ed25519_public_key(const Ed25519Seed& seed) noexcept;

// True when the signature is valid: S below the group order and the recomputed R equal
// to the signature's R (cofactorless). Keys of small order are not refused; a key that
// does not decode to a point never verifies.
bool ed25519_verify(const Ed25519PublicKey& public_key, ByteView message,
                    const Ed25519Signature& signature) noexcept;

// True when the 32 bytes decode to a curve point as RFC 8032 (5.1.3) decodes them:
// canonical y below p, x recoverable, and no sign bit on x = 0.
bool ed25519_is_valid_point(const Ed25519PublicKey& public_key) noexcept;

}  // namespace nimbrel::crypto
