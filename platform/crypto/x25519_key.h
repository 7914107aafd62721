#pragma once
// An X25519 key pair for code that runs many agreements: the public half is worked out once,
// and each agreement costs one variable-base multiplication with no library objects made.
#include "platform/crypto/x25519.h"

namespace nimbrel::crypto {

class X25519Key {
 public:
  static X25519Key generate();
  static X25519Key from_secret(const X25519Secret& secret);

  X25519Key(X25519Key&& other) noexcept = default;
  X25519Key& operator=(X25519Key&& other) noexcept = default;
  X25519Key(const X25519Key&) = delete;
  X25519Key& operator=(const X25519Key&) = delete;

  const X25519PublicKey& public_key() const noexcept { return public_; }
  // ZeroSharedSecret for a peer key of small order.
  Result<X25519SharedSecret, CryptoError> shared_secret(const X25519PublicKey& peer) const;

 private:
  explicit X25519Key(const X25519Secret& secret);
  X25519Secret secret_;
  X25519PublicKey public_{};
};

}  // namespace nimbrel::crypto
