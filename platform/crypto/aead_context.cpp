/*
 * Encrypts and authenticates with ChaCha20-Poly1305 without allocating an output buffer. The
 * context class sets up the key once for each direction, and each message then supplies only its
 * nonce and is transformed in place, with the tag held separately. The two free functions serve
 * one-off keys: they go through libsodium and write to a buffer that the caller has already sized.
 * Bad tags come back as false, while OpenSSL setup errors and a wrong seal size go to
 * `detail::require`.
 */
#include "platform/crypto/aead_context.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <utility>

#include "platform/crypto/backend.h"

namespace nimbrel::crypto {
namespace {

const EVP_CIPHER* chacha_cipher() noexcept {
  // Fetched once and shared by every context, which avoids a provider lookup for each key.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  detail::require(cipher != nullptr, "cipher fetch");
  return cipher;
}

// Returns a context that the caller must free. The nonce is left null, so the context holds a key
// but cannot process data until `seal` or `open` sets one.
EVP_CIPHER_CTX* keyed_context(const ChaCha20Poly1305Key& key, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  detail::require(ctx != nullptr, "cipher context");
  const int ok = encrypt ? EVP_EncryptInit_ex2(ctx, chacha_cipher(), key.data(), nullptr, nullptr)
                         : EVP_DecryptInit_ex2(ctx, chacha_cipher(), key.data(), nullptr, nullptr);
  detail::require(ok == 1, "AEAD key");
  return ctx;
}

// Packets are far below OpenSSL's int limit; larger inputs go in pieces all the same.
bool cipher_update(EVP_CIPHER_CTX* ctx, std::uint8_t* out, const std::uint8_t* in, std::size_t size) {
  constexpr std::size_t step = 1u << 30;
  for (std::size_t offset = 0; offset < size; offset += step) {
    const int length = static_cast<int>(std::min(step, size - offset));
    int written = 0;
    // With `out` null the input is taken as associated data; otherwise output lands at the same
    // offset as its input, which also holds when both are one buffer.
    if (EVP_CipherUpdate(ctx, out == nullptr ? nullptr : out + offset, &written, in + offset, length) != 1) {
      return false;
    }
  }
  return true;
}

}  // namespace

// A context is set up for either encrypting or decrypting, so holding one of each avoids setting
// the key again when the direction changes.
ChaCha20Poly1305Context::ChaCha20Poly1305Context(const ChaCha20Poly1305Key& key)
    : encrypt_(keyed_context(key, true)), decrypt_(keyed_context(key, false)) {}

// The source is left with null pointers, so its destructor frees nothing. It must not seal or open
// until it is assigned a new context.
ChaCha20Poly1305Context::ChaCha20Poly1305Context(ChaCha20Poly1305Context&& other) noexcept
    : encrypt_(std::exchange(other.encrypt_, nullptr)), decrypt_(std::exchange(other.decrypt_, nullptr)) {}

ChaCha20Poly1305Context& ChaCha20Poly1305Context::operator=(ChaCha20Poly1305Context&& other) noexcept {
  // Without this test, self-assignment would free both contexts and then store the dangling
  // pointers again.
  if (this != &other) {
    EVP_CIPHER_CTX_free(encrypt_);
    EVP_CIPHER_CTX_free(decrypt_);
    encrypt_ = std::exchange(other.encrypt_, nullptr);
    decrypt_ = std::exchange(other.decrypt_, nullptr);
  }
  return *this;
}

ChaCha20Poly1305Context::~ChaCha20Poly1305Context() {
  // Freeing a null context does nothing, which covers moved-from objects.
  EVP_CIPHER_CTX_free(encrypt_);
  EVP_CIPHER_CTX_free(decrypt_);
}

// Replaces `data` with its ciphertext. The call changes `encrypt_`, so two threads must not seal
// through one object at the same time.
void ChaCha20Poly1305Context::seal(const ChaCha20Poly1305Nonce& nonce, std::span<std::uint8_t> data,
                                   std::span<std::uint8_t, aead_tag_size> tag, ByteView aad) {
  int final_length = 0;
  // Null cipher and key arguments keep those set by `keyed_context`; only the nonce is new, and it
  // restarts the message state.
  const bool ok = EVP_EncryptInit_ex2(encrypt_, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
                  (aad.empty() || cipher_update(encrypt_, nullptr, aad.data(), aad.size())) &&
                  cipher_update(encrypt_, data.data(), data.data(), data.size()) &&
                  EVP_EncryptFinal_ex(encrypt_, tag.data(), &final_length) == 1 &&
                  EVP_CIPHER_CTX_ctrl(encrypt_, EVP_CTRL_AEAD_GET_TAG, int(aead_tag_size), tag.data()) == 1;
  detail::require(ok, "AEAD seal");
}

// Decrypts `data` in place before the tag is checked. On false the ciphertext is already
// overwritten, and the caller must discard what is there.
bool ChaCha20Poly1305Context::open(const ChaCha20Poly1305Nonce& nonce, std::span<std::uint8_t> data,
                                   std::span<const std::uint8_t, aead_tag_size> tag, ByteView aad) {
  std::uint8_t tag_copy[aead_tag_size];
  // OpenSSL wants a non-const tag pointer, while `tag` is read-only.
  std::copy(tag.begin(), tag.end(), tag_copy);
  const bool ready = EVP_DecryptInit_ex2(decrypt_, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
                     EVP_CIPHER_CTX_ctrl(decrypt_, EVP_CTRL_AEAD_SET_TAG, int(aead_tag_size), tag_copy) == 1 &&
                     (aad.empty() || cipher_update(decrypt_, nullptr, aad.data(), aad.size())) &&
                     cipher_update(decrypt_, data.data(), data.data(), data.size());
  detail::require(ready, "AEAD open");
  std::uint8_t scratch[aead_tag_size];
  int final_length = 0;
  return EVP_DecryptFinal_ex(decrypt_, scratch, &final_length) == 1;
}

void chacha20_poly1305_seal_into(const ChaCha20Poly1305Key& key, const ChaCha20Poly1305Nonce& nonce,
                                 ByteView plaintext, std::span<std::uint8_t> out, ByteView aad) {
  // `out` must have room for exactly the ciphertext and the tag: 100 bytes of plaintext need 116.
  detail::require(out.size() == plaintext.size() + aead_tag_size, "AEAD seal size");
  detail::ensure_sodium();
  unsigned long long tag_length = 0;
  // Pointing the detached tag just past the ciphertext gives the same layout as
  // `chacha20_poly1305_seal`.
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(out.data(), out.data() + plaintext.size(), &tag_length,
                                                     plaintext.data(), plaintext.size(), aad.data(), aad.size(),
                                                     nullptr, nonce.data(), key.data());
}

bool chacha20_poly1305_open_into(const ChaCha20Poly1305Key& key, const ChaCha20Poly1305Nonce& nonce,
                                 ByteView sealed, std::span<std::uint8_t> out, ByteView aad) {
  // The length test runs first so that the subtraction cannot wrap. A size mismatch returns the
  // same false as a bad tag, so callers cannot tell them apart.
  if (sealed.size() < aead_tag_size || out.size() != sealed.size() - aead_tag_size) return false;
  detail::ensure_sodium();
  // After the size check `out.size()` is also the ciphertext length, so it locates the tag within
  // `sealed`.
  return crypto_aead_chacha20poly1305_ietf_decrypt_detached(out.data(), nullptr, sealed.data(), out.size(),
                                                            sealed.data() + out.size(), aad.data(), aad.size(),
                                                            nonce.data(), key.data()) == 0;
}

}  // namespace nimbrel::crypto
