#pragma once
// The one derivation behind every key made from a seed: HMAC-SHA256 keyed with the seed,
// over a label from key_labels.h. Device and identity keys, profile seeds, the account
// list's keys and the link seal all come from it.
#include <string_view>

#include "platform/crypto/bytes.h"
#include "platform/crypto/ed25519.h"
#include "platform/crypto/hmac.h"

namespace nimbrel::contracts {

// 32 bytes, wiped when released. A seed of any length is accepted.
crypto::HmacSha256 derive_secret(crypto::ByteView seed, std::string_view label) noexcept;

// The Ed25519 key whose 32-byte secret is derive_secret(seed, label). The intermediate
// secret is wiped once the key holds it.
crypto::Ed25519KeyPair signing_key_from_seed(crypto::ByteView seed, std::string_view label) noexcept;

}  // namespace nimbrel::contracts
