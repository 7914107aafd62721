/*
 * Holds two independent pairs of inverse functions: one seals and opens a byte string under the
 * state key, the other packs a key-value map into bytes and reads it back. Opening relies on the
 * cipher's tag to notice changed bytes, while decoding checks structure alone and tests each
 * length before using it.
 */
#include "libs/e2e/snapshot.h"

#include <algorithm>
#include <string_view>

#include "platform/crypto/aead.h"
#include "platform/crypto/random.h"

namespace nimbrel::e2e {
namespace {

// Eight bytes long; decode_snapshot reads the entry count at offset 8 and the entries from 16, so
// another length would need those offsets changed.
constexpr std::string_view magic = "nmmls01\n";
// ChaCha20-Poly1305 of RFC 8439 takes at most 2^38 - 64 bytes.
constexpr std::uint64_t max_plaintext = (std::uint64_t{1} << 38) - 64;

// Highest byte first: 258 is written as six zero bytes, then 01 and 02.
void put_u64(crypto::ByteBuffer& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The caller must pass at least eight bytes; the length is not checked here.
std::uint64_t get_u64(crypto::ByteView in) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | in[static_cast<std::size_t>(i)];
  return v;
}

}  // namespace

Result<crypto::ByteBuffer, E2eError> seal_value(const StateKey& key, crypto::ByteView plaintext) {
  if (plaintext.size() >= max_plaintext) return fail(E2eError::internal("seal"));
  crypto::ChaCha20Poly1305Nonce nonce;
  crypto::random_bytes(nonce);
  // The nonce leads the output because opening needs the same one, and it need not be secret.
  crypto::ByteBuffer out(nonce.begin(), nonce.end());
  const crypto::ByteBuffer sealed = crypto::chacha20_poly1305_seal(key, nonce, plaintext);
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

Result<crypto::SecretBuffer, E2eError> open_sealed_value(const StateKey& key,
                                                         crypto::ByteView sealed) {
  // Keeps the nonce copy and the subspan within the input. Exactly 28 bytes passes: a nonce and a
  // tag around an empty plaintext.
  if (sealed.size() < sealed_overhead) return fail(E2eError::storage("sealed value too short"));
  crypto::ChaCha20Poly1305Nonce nonce;
  std::copy_n(sealed.begin(), nonce.size(), nonce.begin());
  auto opened = crypto::chacha20_poly1305_open(key, nonce, sealed.subspan(nonce.size()));
  if (!opened) return fail(E2eError::storage("the local state key does not open this"));
  return std::move(*opened);
}

// An empty map gives 16 bytes; one entry with a 1-byte key and a 2-byte value gives 16 + 16 + 3 =
// 35.
crypto::ByteBuffer encode_snapshot(const StorageEntries& entries) {
  crypto::ByteBuffer out(magic.begin(), magic.end());
  put_u64(out, entries.size());
  // std::map orders its keys byte by byte, a prefix first.
  for (const auto& [k, v] : entries) {
    put_u64(out, k.size());
    put_u64(out, v.size());
    out.insert(out.end(), k.begin(), k.end());
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

Result<StorageEntries, E2eError> decode_snapshot(crypto::ByteView bytes) {
  const auto damaged = [] { return fail(E2eError::invalid("MLS state snapshot")); };
  if (bytes.size() < 16 || !std::equal(magic.begin(), magic.end(), bytes.begin())) return damaged();
  const std::uint64_t count = get_u64(bytes.subspan(8, 8));
  crypto::ByteView rest = bytes.subspan(16);
  StorageEntries out;
  // Nothing is reserved from the count. Each entry takes at least 16 bytes, so a count that is too
  // large soon runs out of input and is reported as damage.
  for (std::uint64_t i = 0; i < count; ++i) {
    if (rest.size() < 16) return damaged();
    const std::uint64_t k = get_u64(rest.first(8)), v = get_u64(rest.subspan(8, 8));
    rest = rest.subspan(16);
    // Subtracting avoids a sum that could wrap: with 10 bytes left, k = 4 and v = 2^64 - 1 would
    // add up to 3 and seem to fit, but v > 6 refuses it.
    if (k > rest.size() || v > rest.size() - k) return damaged();
    crypto::ByteBuffer key(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(k));
    crypto::ByteBuffer value(rest.begin() + static_cast<std::ptrdiff_t>(k),
                             rest.begin() + static_cast<std::ptrdiff_t>(k + v));
    out.insert_or_assign(std::move(key), std::move(value));
    rest = rest.subspan(k + v);
  }
  return out;
}

}  // namespace nimbrel::e2e
