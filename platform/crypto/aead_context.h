#pragma once
// ChaCha20-Poly1305 (RFC 8439) keyed once and used for many messages in place, in the
// caller's buffer: the data path of the tunnel seals and opens each packet without
// allocating. One context serves one thread at a time.
#include <cstdint>
#include <span>

#include "platform/crypto/aead.h"

struct evp_cipher_ctx_st;

namespace nimbrel::crypto {

class ChaCha20Poly1305Context {
 public:
  explicit ChaCha20Poly1305Context(const ChaCha20Poly1305Key& key);
  ChaCha20Poly1305Context(ChaCha20Poly1305Context&& other) noexcept;
  ChaCha20Poly1305Context& operator=(ChaCha20Poly1305Context&& other) noexcept;
  ChaCha20Poly1305Context(const ChaCha20Poly1305Context&) = delete;
  ChaCha20Poly1305Context& operator=(const ChaCha20Poly1305Context&) = delete;
  ~ChaCha20Poly1305Context();

  // Encrypts `data` where it lies and writes the tag to `tag`.
  void seal(const ChaCha20Poly1305Nonce& nonce, std::span<std::uint8_t> data,
            std::span<std::uint8_t, aead_tag_size> tag, ByteView aad = {});
  // Decrypts `data` where it lies when `tag` verifies; on false `data` holds nothing usable
  // and the caller must discard it.
  bool open(const ChaCha20Poly1305Nonce& nonce, std::span<std::uint8_t> data,
            std::span<const std::uint8_t, aead_tag_size> tag, ByteView aad = {});

 private:
  evp_cipher_ctx_st* encrypt_ = nullptr;
  evp_cipher_ctx_st* decrypt_ = nullptr;
};

// One-off forms for handshake fields: `out` must hold plaintext + tag (seal) or
// sealed - tag (open) bytes.
void chacha20_poly1305_seal_into(const ChaCha20Poly1305Key& key, const ChaCha20Poly1305Nonce& nonce,
                                 ByteView plaintext, std::span<std::uint8_t> out, ByteView aad = {});
bool chacha20_poly1305_open_into(const ChaCha20Poly1305Key& key, const ChaCha20Poly1305Nonce& nonce,
                                 ByteView sealed, std::span<std::uint8_t> out, ByteView aad = {});

}  // namespace nimbrel::crypto
