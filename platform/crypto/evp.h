#pragma once
// Internal to nimbrel_crypto: OpenSSL digests and HMAC shared by several facilities.
#include <openssl/evp.h>

#include <initializer_list>
#include <span>

#include "platform/crypto/hash.h"

namespace nimbrel::crypto::detail {

// Fetched once and kept for the life of the process (fetching on every call is slow).
const EVP_MD* evp_md(HashAlgorithm algorithm) noexcept;

// HMAC over the concatenation of the parts; out has the digest's size.
void hmac(HashAlgorithm algorithm, ByteView key, std::initializer_list<ByteView> parts,
          std::span<std::uint8_t> out) noexcept;

}  // namespace nimbrel::crypto::detail
