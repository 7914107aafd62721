#pragma once
// The handshake's symmetric pieces: the Noise IKpsk2 construction over X25519,
// ChaCha20-Poly1305 and BLAKE2s, its KDF chain, the MAC keys, and TAI64N time stamps.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/crypto/blake2s.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"

namespace nimbrel::wireguard {

using crypto::ByteArray;
using crypto::ByteView;
using Key32 = ByteArray<32>;
using Tai64n = ByteArray<12>;

inline constexpr std::string_view construction = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
inline constexpr std::string_view identifier = "WireGuard v1 zx2c4 Jason@zx2c4.com";
inline constexpr std::string_view label_mac1 = "mac1----";
inline constexpr std::string_view label_cookie = "cookie--";

// HASH(construction) and HASH(that || identifier): where every handshake starts.
const Key32& initial_chain_key() noexcept;
const Key32& initial_hash() noexcept;

// KDF_n(key, input): HMAC-BLAKE2s extract, then n chained expansions. Outputs may alias
// the key.
void kdf1(Key32& t0, ByteView key, ByteView input) noexcept;
void kdf2(Key32& t0, Key32& t1, ByteView key, ByteView input) noexcept;
void kdf3(Key32& t0, Key32& t1, Key32& t2, ByteView key, ByteView input) noexcept;

// h = HASH(h || data)
void mix_hash(Key32& h, ByteView data) noexcept;
// HASH(label || public key): the mac1 and cookie keys of one side.
Key32 labelled_key(std::string_view label, const Key32& public_key) noexcept;

// Seconds since 1970 plus 2^62 + 10, big-endian, then nanoseconds big-endian.
Tai64n tai64n(std::chrono::system_clock::time_point when) noexcept;

}  // namespace nimbrel::wireguard
