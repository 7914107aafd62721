#pragma once
// Sealed values (ChaCha20-Poly1305 under the device's 32-byte state key: nonce, ciphertext,
// tag) and the state snapshot that turns the engine's key-value storage into one byte string.
#include <cstdint>
#include <map>
#include <vector>

#include "libs/e2e/e2e_error.h"
#include "platform/base/result.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"

namespace nimbrel::e2e {

using StateKey = crypto::SecretArray<32>;
using StorageEntries = std::map<crypto::ByteBuffer, crypto::ByteBuffer>;

inline constexpr std::size_t sealed_overhead = 12 + 16;

// A fresh random nonce per value; internal "seal" when the cipher refuses the length.
Result<crypto::ByteBuffer, E2eError> seal_value(const StateKey& key, crypto::ByteView plaintext);
// storage "sealed value too short" below 28 bytes; storage "the local state key does not
// open this" when the tag does not verify. Never part of a plaintext.
Result<crypto::SecretBuffer, E2eError> open_sealed_value(const StateKey& key,
                                                         crypto::ByteView sealed);

// Magic "nmmls01\n", the entry count, then each entry's key length, value length, key and
// value (64-bit big-endian lengths), in ascending byte order of the keys.
crypto::ByteBuffer encode_snapshot(const StorageEntries& entries);
// invalid "MLS state snapshot" for any damage; bytes after the last entry are ignored and a
// repeated key keeps its later value.
Result<StorageEntries, E2eError> decode_snapshot(crypto::ByteView bytes);

}  // namespace nimbrel::e2e
