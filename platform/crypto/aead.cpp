/*
 * Seals and opens whole messages under three AEAD ciphers, returning new buffers laid out as
 * ciphertext followed by tag. ChaCha20-Poly1305 and AES-128-GCM share one OpenSSL path, chosen by
 * an enum, while XChaCha20-Poly1305 goes through libsodium. Opening reports a short input or a
 * failed tag as an error value; failures of the OpenSSL setup and of sealing go to
 * `detail::require` instead. No state is kept between messages except the fetched cipher objects.
 */
#include "platform/crypto/aead.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <memory>

#include "platform/crypto/backend.h"

namespace nimbrel::crypto {

namespace {

// Lets `unique_ptr` free the context on every return path, including the failed tag check in
// `evp_open`.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

enum class Cipher { chacha20_poly1305, aes128_gcm };

const EVP_CIPHER* evp_cipher(Cipher cipher) noexcept {
  // Both ciphers are fetched on the first call, whichever is asked for, and kept for the life of
  // the process. Initialization of function-local statics is thread-safe, so concurrent first
  // calls are fine.
  static EVP_CIPHER* const chacha = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  static EVP_CIPHER* const aes = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  EVP_CIPHER* out = cipher == Cipher::chacha20_poly1305 ? chacha : aes;
  detail::require(out != nullptr, "cipher fetch");
  return out;
}

// OpenSSL takes int lengths; larger messages are fed in pieces.
bool update(EVP_CIPHER_CTX* ctx, std::uint8_t* out, ByteView in) noexcept {
  // 2^30 fits in an int, so a 2.5 GiB message goes in as pieces of 1, 1 and 0.5 GiB. Empty input
  // makes no call and succeeds.
  constexpr std::size_t step = 1u << 30;
  for (std::size_t offset = 0; offset < in.size(); offset += step) {
    const int length = static_cast<int>(std::min(step, in.size() - offset));
    int written = 0;
    // Both ciphers work as stream ciphers here and give one output byte for each input byte. The
    // check on `written` keeps `out + offset` in step with the input.
    if (EVP_CipherUpdate(ctx, out == nullptr ? nullptr : out + offset, &written,
                         in.data() + offset, length) != 1 ||
        written != length) {
      return false;
    }
  }
  return true;
}

bool feed_aad(EVP_CIPHER_CTX* ctx, ByteView aad) noexcept {
  constexpr std::size_t step = 1u << 30;
  for (std::size_t offset = 0; offset < aad.size(); offset += step) {
    int written = 0;
    const int length = static_cast<int>(std::min(step, aad.size() - offset));
    // A null output pointer tells OpenSSL that these bytes are associated data: authenticated but
    // not encrypted. They must all be fed before the first message byte.
    if (EVP_CipherUpdate(ctx, nullptr, &written, aad.data() + offset, length) != 1) return false;
  }
  return true;
}

ByteBuffer evp_seal(Cipher cipher, const std::uint8_t* key, const ByteArray<12>& nonce,
                    ByteView plaintext, ByteView aad) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  detail::require(ctx != nullptr, "cipher context");
  // A 5-byte plaintext gives a 21-byte buffer with the tag at offset 5.
  ByteBuffer out(plaintext.size() + aead_tag_size);
  int final_length = 0;
  // The order is fixed by the cipher interface: key and nonce, associated data, message, final
  // step, then the tag, which exists only once the final step has run. The chain stops at the
  // first failure.
  const bool ok =
      EVP_EncryptInit_ex2(ctx.get(), evp_cipher(cipher), key, nonce.data(), nullptr) == 1 &&
      feed_aad(ctx.get(), aad) && update(ctx.get(), out.data(), plaintext) &&
      EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &final_length) == 1 &&
      final_length == 0 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(aead_tag_size),
                          out.data() + plaintext.size()) == 1;
  detail::require(ok, "AEAD seal");
  return out;
}

Result<SecretBuffer, CryptoError> evp_open(Cipher cipher, const std::uint8_t* key,
                                           const ByteArray<12>& nonce, ByteView sealed,
                                           ByteView aad) {
  // Without this check the subtraction below would wrap around. Exactly 16 bytes is a valid input:
  // the tag of an empty message.
  if (sealed.size() < aead_tag_size) return fail(CryptoError::invalid_length);
  const ByteView ciphertext = sealed.first(sealed.size() - aead_tag_size);
  ByteArray<aead_tag_size> tag;
  // The control call that sets the tag takes a non-const pointer, so it is given a copy instead of
  // the caller's read-only bytes.
  std::copy(sealed.end() - aead_tag_size, sealed.end(), tag.begin());

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  detail::require(ctx != nullptr, "cipher context");
  // Plaintext is written here before the tag has been checked, so the buffer must not leave this
  // function until the final step succeeds.
  SecretBuffer out(ciphertext.size());
  const bool ready =
      EVP_DecryptInit_ex2(ctx.get(), evp_cipher(cipher), key, nonce.data(), nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag.size()),
                          tag.data()) == 1 &&
      feed_aad(ctx.get(), aad) && update(ctx.get(), out.data(), ciphertext);
  // A failure up to this point comes from the library and not from a forged message, so it is not
  // reported as an authentication error.
  detail::require(ready, "AEAD open");
  int final_length = 0;
  // The final step has no bytes left to write in these modes; the array only gives it a valid
  // output pointer.
  std::uint8_t scratch[aead_tag_size];
  // The tag check happens here; the plaintext written so far is wiped with `out`.
  if (EVP_DecryptFinal_ex(ctx.get(), scratch, &final_length) != 1) {
    return fail(CryptoError::authentication_failed);
  }
  return out;
}

}  // namespace

ByteBuffer chacha20_poly1305_seal(const ChaCha20Poly1305Key& key,
                                  const ChaCha20Poly1305Nonce& nonce, ByteView plaintext,
                                  ByteView aad) {
  // `key.data()` drops the key's length, so the enum value must match the key type: OpenSSL reads
  // 32 bytes for this cipher.
  return evp_seal(Cipher::chacha20_poly1305, key.data(), nonce, plaintext, aad);
}

Result<SecretBuffer, CryptoError> chacha20_poly1305_open(const ChaCha20Poly1305Key& key,
                                                         const ChaCha20Poly1305Nonce& nonce,
                                                         ByteView sealed, ByteView aad) {
  return evp_open(Cipher::chacha20_poly1305, key.data(), nonce, sealed, aad);
}

ByteBuffer aes128_gcm_seal(const Aes128GcmKey& key, const Aes128GcmNonce& nonce,
                           ByteView plaintext, ByteView aad) {
  // For this cipher OpenSSL reads 16 key bytes, the size of `Aes128GcmKey`.
  return evp_seal(Cipher::aes128_gcm, key.data(), nonce, plaintext, aad);
}

Result<SecretBuffer, CryptoError> aes128_gcm_open(const Aes128GcmKey& key,
                                                  const Aes128GcmNonce& nonce, ByteView sealed,
                                                  ByteView aad) {
  return evp_open(Cipher::aes128_gcm, key.data(), nonce, sealed, aad);
}

ByteBuffer xchacha20_poly1305_seal(const XChaCha20Poly1305Key& key,
                                   const XChaCha20Poly1305Nonce& nonce, ByteView plaintext,
                                   ByteView aad) {
  detail::ensure_sodium();
  ByteBuffer out(plaintext.size() + aead_tag_size);
  unsigned long long length = 0;
  // One call writes the ciphertext and then the tag, the same layout as `evp_seal`. The null
  // argument is the secret nonce parameter, which this construction does not use. The reported
  // length must fill the buffer exactly.
  detail::require(crypto_aead_xchacha20poly1305_ietf_encrypt(
                      out.data(), &length, plaintext.data(), plaintext.size(), aad.data(),
                      aad.size(), nullptr, nonce.data(), key.data()) == 0 &&
                      length == out.size(),
                  "XChaCha20-Poly1305 seal");
  return out;
}

Result<SecretBuffer, CryptoError> xchacha20_poly1305_open(const XChaCha20Poly1305Key& key,
                                                          const XChaCha20Poly1305Nonce& nonce,
                                                          ByteView sealed, ByteView aad) {
  detail::ensure_sodium();
  // As in `evp_open`, this guards the subtraction that sizes the output.
  if (sealed.size() < aead_tag_size) return fail(CryptoError::invalid_length);
  SecretBuffer out(sealed.size() - aead_tag_size);
  unsigned long long length = 0;
  // libsodium checks the tag before it decrypts anything.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &length, nullptr, sealed.data(),
                                                 sealed.size(), aad.data(), aad.size(),
                                                 nonce.data(), key.data()) != 0) {
    // The cause is not told apart further: a wrong key, nonce or associated data looks the same as
    // altered ciphertext.
    return fail(CryptoError::authentication_failed);
  }
  return out;
}

}  // namespace nimbrel::crypto
