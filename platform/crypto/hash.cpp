/*
 * Runs OpenSSL digests, in pieces through EvpHasher or in one call through digest, both taking the
 * algorithm object from evp_md. EvpHasher owns its context, and finalize starts it afresh, so one
 * hasher can serve several messages in turn. OpenSSL failures end the process through require.
 */
#include "platform/crypto/hash.h"

#include <utility>

#include "platform/crypto/backend.h"
#include "platform/crypto/evp.h"

namespace nimbrel::crypto::detail {

namespace {
EVP_MD* fetch(const char* name) noexcept {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  require(md != nullptr, name);
  return md;
}
}  // namespace

// The first call fetches all four algorithms, whichever one it asks for; C++ makes this
// initialisation of local statics thread-safe.
const EVP_MD* evp_md(HashAlgorithm algorithm) noexcept {
  static EVP_MD* const sha256 = fetch("SHA256");
  static EVP_MD* const sha512 = fetch("SHA512");
  static EVP_MD* const blake2s = fetch("BLAKE2S-256");
  static EVP_MD* const blake2b = fetch("BLAKE2B-512");
  switch (algorithm) {
    case HashAlgorithm::sha256:
      return sha256;
    case HashAlgorithm::sha512:
      return sha512;
    case HashAlgorithm::blake2s256:
      return blake2s;
    case HashAlgorithm::blake2b512:
      return blake2b;
  }
  return sha256;
}

EvpHasher::EvpHasher(HashAlgorithm algorithm) : algorithm_(algorithm), ctx_(EVP_MD_CTX_new()) {
  require(ctx_ != nullptr, "digest context");
  require(EVP_DigestInit_ex(ctx_, evp_md(algorithm_), nullptr) == 1, "digest init");
}

// Leaves the source with a null context: it can be destroyed or assigned to, but not fed.
EvpHasher::EvpHasher(EvpHasher&& other) noexcept
    : algorithm_(other.algorithm_), ctx_(std::exchange(other.ctx_, nullptr)) {}

EvpHasher& EvpHasher::operator=(EvpHasher&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    algorithm_ = other.algorithm_;
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

EvpHasher::~EvpHasher() { EVP_MD_CTX_free(ctx_); }

void EvpHasher::update(ByteView data) {
  if (data.empty()) return;
  require(EVP_DigestUpdate(ctx_, data.data(), data.size()) == 1, "digest update");
}

// `out` must have exactly the digest's size, 32 bytes for SHA-256, because OpenSSL is not told how
// much room there is.
void EvpHasher::finalize(std::span<std::uint8_t> out) {
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(ctx_, out.data(), &length) == 1 && length == out.size(),
          "digest final");
  require(EVP_DigestInit_ex(ctx_, evp_md(algorithm_), nullptr) == 1, "digest init");
}

void digest(HashAlgorithm algorithm, ByteView data, std::span<std::uint8_t> out) {
  unsigned int length = 0;
  static const std::uint8_t empty = 0;
  // An empty view may hold a null pointer, so a real address is passed with length 0.
  const void* input = data.empty() ? &empty : data.data();
  require(EVP_Digest(input, data.size(), out.data(), &length, evp_md(algorithm), nullptr) == 1 &&
              length == out.size(),
          "digest");
}

}  // namespace nimbrel::crypto::detail
