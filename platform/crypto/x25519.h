#pragma once
// X25519 key agreement (RFC 7748).
#include "platform/base/result.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/secret.h"

namespace nimbrel::crypto {

using X25519Secret = SecretArray<32>;  // any 32 bytes; clamped when used
using X25519PublicKey = ByteArray<32>;
using X25519SharedSecret = SecretArray<32>;

X25519PublicKey x25519_public_key(const X25519Secret& secret) noexcept;

// X25519(own secret, peer's public key). A peer key of small order makes the result all
// zeros whatever our secret is, so anyone could compute it: that is ZeroSharedSecret.
Result<X25519SharedSecret, CryptoError> x25519_shared_secret(const X25519Secret& secret,
                                                             const X25519PublicKey& peer) noexcept;

}  // namespace nimbrel::crypto
