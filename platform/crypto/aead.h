#pragma once
// Authenticated encryption with associated data. Every seal returns the ciphertext
// followed by the 16-byte tag; open takes that form back. A nonce must never be used
// twice with one key.
#include <cstddef>

#include "platform/base/result.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/secret.h"

namespace nimbrel::crypto {

inline constexpr std::size_t aead_tag_size = 16;

// ChaCha20-Poly1305, IETF variant (RFC 8439): 96-bit nonce.
using ChaCha20Poly1305Key = SecretArray<32>;
using ChaCha20Poly1305Nonce = ByteArray<12>;

// XChaCha20-Poly1305: 192-bit nonce, safe to draw at random for every message.
using XChaCha20Poly1305Key = SecretArray<32>;
using XChaCha20Poly1305Nonce = ByteArray<24>;

// AES-128-GCM with the standard 96-bit nonce.
using Aes128GcmKey = SecretArray<16>;
using Aes128GcmNonce = ByteArray<12>;

ByteBuffer chacha20_poly1305_seal(const ChaCha20Poly1305Key& key,
                                  const ChaCha20Poly1305Nonce& nonce, ByteView plaintext,
                                  ByteView aad = {});
// InvalidLength when `sealed` is shorter than a tag; AuthenticationFailed when the tag
// does not verify (no plaintext is released then).
Result<SecretBuffer, CryptoError> chacha20_poly1305_open(const ChaCha20Poly1305Key& key,
                                                         const ChaCha20Poly1305Nonce& nonce,
                                                         ByteView sealed, ByteView aad = {});

ByteBuffer xchacha20_poly1305_seal(const XChaCha20Poly1305Key& key,
                                   const XChaCha20Poly1305Nonce& nonce, ByteView plaintext,
                                   ByteView aad = {});
Result<SecretBuffer, CryptoError> xchacha20_poly1305_open(const XChaCha20Poly1305Key& key,
                                                          const XChaCha20Poly1305Nonce& nonce,
                                                          ByteView sealed, ByteView aad = {});

ByteBuffer aes128_gcm_seal(const Aes128GcmKey& key, const Aes128GcmNonce& nonce,
                           ByteView plaintext, ByteView aad = {});
Result<SecretBuffer, CryptoError> aes128_gcm_open(const Aes128GcmKey& key,
                                                  const Aes128GcmNonce& nonce, ByteView sealed,
                                                  ByteView aad = {});

}  // namespace nimbrel::crypto
