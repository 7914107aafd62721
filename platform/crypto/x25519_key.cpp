#include "platform/crypto/x25519_key.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <utility>

#include "platform/crypto/backend.h"

namespace nimbrel::crypto {

X25519Key::X25519Key(EVP_PKEY* key) : key_(key) {
  detail::require(key_ != nullptr, "X25519 key");
  std::size_t length = public_.size();
  detail::require(EVP_PKEY_get_raw_public_key(key_, public_.data(), &length) == 1 && length == 32,
                  "X25519 public key");
}

X25519Key X25519Key::generate() { return X25519Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519")); }

X25519Key X25519Key::from_secret(const X25519Secret& secret) {
  return X25519Key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
}

X25519Key::X25519Key(X25519Key&& other) noexcept : key_(std::exchange(other.key_, nullptr)), public_(other.public_) {}

X25519Key& X25519Key::operator=(X25519Key&& other) noexcept {
  if (this != &other) {
    EVP_PKEY_free(key_);
    key_ = std::exchange(other.key_, nullptr);
    public_ = other.public_;
  }
  return *this;
}

X25519Key::~X25519Key() { EVP_PKEY_free(key_); }

Result<X25519SharedSecret, CryptoError> X25519Key::shared_secret(const X25519PublicKey& peer) const {
  EVP_PKEY* peer_key = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size());
  detail::require(peer_key != nullptr, "X25519 peer key");
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key_, nullptr);
  detail::require(ctx != nullptr, "X25519 context");
  X25519SharedSecret shared;
  std::size_t length = shared.size();
  // OpenSSL refuses an all-zero result, which is what a small-order peer key gives.
  const bool ok = EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer_key) == 1 &&
                  EVP_PKEY_derive(ctx, shared.data(), &length) == 1 && length == 32;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer_key);
  if (!ok) {
    ERR_clear_error();
    return fail(CryptoError::zero_shared_secret);
  }
  return shared;
}

}  // namespace nimbrel::crypto
