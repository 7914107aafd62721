/*
 * Computes HMAC with OpenSSL's EVP_MAC over a message given in parts, which are fed in order as if
 * joined. Calls share the fetched algorithm handle and nothing else, since a context is made and
 * freed per call. No error reaches the caller: failures end in require().
 */
#include "platform/crypto/hmac.h"

#include <openssl/core_names.h>

#include "platform/crypto/backend.h"
#include "platform/crypto/evp.h"

namespace nimbrel::crypto {

namespace detail {

void hmac(HashAlgorithm algorithm, ByteView key, std::initializer_list<ByteView> parts,
          std::span<std::uint8_t> out) noexcept {
  // Fetched on the first call and kept for the life of the process; initialisation of a local
  // static is thread-safe.
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  require(mac != nullptr, "HMAC fetch");
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  require(ctx != nullptr, "HMAC context");
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                       const_cast<char*>(EVP_MD_get0_name(evp_md(algorithm))), 0),
      OSSL_PARAM_construct_end()};
  // A null key would mean "keep the previous key" to OpenSSL; an empty key is a real key.
  static const std::uint8_t no_key = 0;
  // The size passed is still zero, so the substitute byte does not become part of the key.
  bool ok = EVP_MAC_init(ctx, key.empty() ? &no_key : key.data(), key.size(), params) == 1;
  for (ByteView part : parts) {
    if (ok && !part.empty()) ok = EVP_MAC_update(ctx, part.data(), part.size()) == 1;
  }
  std::size_t length = 0;
  // out must be exactly as long as the digest; a 64-byte span with SHA-256 would fail the length
  // comparison.
  ok = ok && EVP_MAC_final(ctx, out.data(), &length, out.size()) == 1 && length == out.size();
  EVP_MAC_CTX_free(ctx);  // clears the keyed state
  require(ok, "HMAC");
}

}  // namespace detail

HmacSha256 hmac_sha256(ByteView key, ByteView message) noexcept {
  HmacSha256 out;
  detail::hmac(HashAlgorithm::sha256, key, {message}, out.writable());
  return out;
}

HmacSha512 hmac_sha512(ByteView key, ByteView message) noexcept {
  HmacSha512 out;
  detail::hmac(HashAlgorithm::sha512, key, {message}, out.writable());
  return out;
}

}  // namespace nimbrel::crypto
