#include "libs/contracts/key_derivation.h"

namespace nimbrel::contracts {

crypto::HmacSha256 derive_secret(crypto::ByteView seed, std::string_view label) noexcept {
  return crypto::hmac_sha256(seed, crypto::as_bytes(label));
}

crypto::Ed25519KeyPair signing_key_from_seed(crypto::ByteView seed, std::string_view label) noexcept {
  return crypto::Ed25519KeyPair::from_seed(derive_secret(seed, label));
}

}  // namespace nimbrel::contracts
