#pragma once
// HMAC (RFC 2104) with SHA-256 and SHA-512. The results are held as secrets because
// callers mostly use them as derived keys; compare tags with constant_time_equal.
#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"

namespace nimbrel::crypto {

using HmacSha256 = SecretArray<32>;
using HmacSha512 = SecretArray<64>;

HmacSha256 hmac_sha256(ByteView key, ByteView message) noexcept;
HmacSha512 hmac_sha512(ByteView key, ByteView message) noexcept;

}  // namespace nimbrel::crypto
