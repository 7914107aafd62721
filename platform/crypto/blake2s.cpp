/*
 * Gathers input into 64-byte blocks and folds each block into eight 32-bit state words. The
 * constructor sets up the state and queues a key as the first block, update compresses full blocks
 * as input arrives, and finalize pads and compresses what is left. The free functions wrap that
 * sequence as a plain hash, a keyed MAC and an HMAC. A hasher takes one finalize, which wipes its
 * state.
 */
#include "platform/crypto/blake2s.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/crypto/secret.h"

namespace nimbrel::crypto {
namespace {

constexpr std::uint32_t iv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
// Row r gives the order in which round r takes the sixteen message words.
constexpr std::uint8_t sigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

// Reads little-endian by shifts, so neither host byte order nor alignment matters: 01 02 00 00
// gives 0x0201.
inline std::uint32_t load32(const std::uint8_t* p) noexcept {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

Blake2s::Blake2s(std::size_t digest_size, ByteView key) noexcept
    : digest_size_(std::clamp<std::size_t>(digest_size, 1, max_digest)) {
  const std::size_t key_size = std::min<std::size_t>(key.size(), 32);
  std::copy(std::begin(iv), std::end(iv), h_);
  // Mixes in digest size, key size, and a fanout and depth of 1: a 16-byte digest with a 32-byte
  // key gives 0x01012010. A shorter digest is therefore not a prefix of a longer one.
  h_[0] ^= 0x01010000u ^ (std::uint32_t(key_size) << 8) ^ std::uint32_t(digest_size_);
  std::memset(buffer_, 0, sizeof buffer_);
  if (key_size > 0) {
    std::memcpy(buffer_, key.data(), key_size);
    // A key fills a whole zero-padded block, however short it is. It is left uncompressed because
    // it is also the last block when no data follows.
    buffered_ = block_size;
  }
}

void Blake2s::compress(const std::uint8_t* block, bool last) noexcept {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
  std::uint32_t v[16];
  std::copy(h_, h_ + 8, v);
  std::copy(iv, iv + 8, v + 8);
  // The count must already include this block, so both callers add to t_ first.
  v[12] ^= t_[0];
  v[13] ^= t_[1];
  if (last) v[14] = ~v[14];
  auto g = [&v](int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = std::rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = std::rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = std::rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = std::rotr(v[b] ^ v[c], 7);
  };
  for (const auto& s : sigma) {
    g(0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(3, 7, 11, 15, m[s[6]], m[s[7]]);
    // The four calls above mix the columns of the 4x4 state; these mix its diagonals.
    g(0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
}

Blake2s& Blake2s::update(ByteView data) noexcept {
  const std::uint8_t* in = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    // A full buffer is compressed only once more input follows: the last block is special.
    if (buffered_ == block_size) {
      t_[0] += block_size;
      // A sum smaller than what was added means the low word wrapped: 0xFFFFFFC0 + 64 gives 0 and
      // carries one.
      if (t_[0] < block_size) ++t_[1];
      compress(buffer_, false);
      buffered_ = 0;
    }
    const std::size_t take = std::min(left, block_size - buffered_);
    std::memcpy(buffer_ + buffered_, in, take);
    buffered_ += take;
    in += take;
    left -= take;
  }
  return *this;
}

void Blake2s::finalize(std::span<std::uint8_t> out) noexcept {
  // Counts real bytes, not padding: 3 bytes buffered after one compressed block make 67.
  t_[0] += static_cast<std::uint32_t>(buffered_);
  if (t_[0] < buffered_) ++t_[1];
  std::memset(buffer_ + buffered_, 0, block_size - buffered_);
  compress(buffer_, true);
  std::uint8_t digest[32];
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(h_[i] >> (8 * j));
  }
  std::memcpy(out.data(), digest, std::min(out.size(), digest_size_));
  wipe(digest, sizeof digest);
  wipe(buffer_, sizeof buffer_);
  wipe(h_, sizeof h_);
}

ByteArray<32> blake2s_hash(std::initializer_list<ByteView> parts) noexcept {
  Blake2s h;
  for (ByteView part : parts) h.update(part);
  ByteArray<32> out;
  h.finalize(out);
  return out;
}

ByteArray<16> blake2s_mac16(ByteView key, ByteView data) noexcept {
  Blake2s h(16, key);
  h.update(data);
  ByteArray<16> out;
  h.finalize(out);
  return out;
}

ByteArray<32> hmac_blake2s(ByteView key, std::initializer_list<ByteView> parts) noexcept {
  std::uint8_t block[Blake2s::block_size] = {};
  // A key of exactly 64 bytes is used as it is; from 65 on, its 32-byte hash stands in.
  if (key.size() > Blake2s::block_size) {
    const auto hashed = blake2s_hash({key});
    std::memcpy(block, hashed.data(), hashed.size());
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  std::uint8_t pad[Blake2s::block_size];
  for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x36;
  Blake2s inner;
  inner.update(pad);
  for (ByteView part : parts) inner.update(part);
  ByteArray<32> inner_digest;
  inner.finalize(inner_digest);
  // Starts again from `block`, since `pad` now holds the key mixed with the inner constant.
  for (std::size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x5c;
  Blake2s outer;
  outer.update(pad).update(inner_digest);
  ByteArray<32> out;
  outer.finalize(out);
  wipe(block, sizeof block);
  wipe(pad, sizeof pad);
  wipe(inner_digest.data(), inner_digest.size());
  return out;
}

}  // namespace nimbrel::crypto
