// The built-in SHA-256 against OpenSSL's, on many lengths and ways of feeding it.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/crypto/hash.h"
#include "platform/crypto/sha256_blocks.h"
#include "platform/crypto/tests/hex.h"

namespace nimbrel::crypto {
namespace {

using testing::hex;

Sha256Digest openssl_sha256(ByteView data) {
  Sha256Digest out{};
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.empty() ? out.data() : data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr), 1);
  return out;
}

ByteBuffer random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  ByteBuffer out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(generator());
  return out;
}

// The whole digest through one block function, padding done here.
Sha256Digest digest_with(detail::Sha256Blocks blocks, ByteView data) {
  std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  ByteBuffer message(data.begin(), data.end());
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  const std::uint64_t bits = std::uint64_t{data.size()} * 8;
  for (int i = 7; i >= 0; --i) message.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  blocks(state, message.data(), message.size() / 64);
  Sha256Digest out;
  for (int i = 0; i < 32; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

TEST(Sha256, EachBlockFunctionMatchesOpenSsl) {
  std::vector<std::pair<const char*, detail::Sha256Blocks>> functions = {{"portable", &detail::sha256_blocks_portable}};
  if (auto fast = detail::sha256_blocks_accelerated()) functions.emplace_back("SHA extensions", fast);
  // Several blocks at once carry the state from block to block.
  for (const std::size_t size : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 65537}) {
    const ByteBuffer data = random_bytes(size, static_cast<unsigned>(size));
    for (const auto& [name, blocks] : functions) {
      EXPECT_EQ(hex(digest_with(blocks, data)), hex(openssl_sha256(data))) << name << ", " << size << " bytes";
    }
  }
}

TEST(Sha256, EveryLengthAndWayOfFeedingMatchesOpenSsl) {
  const ByteBuffer data = random_bytes(300, 1);
  for (std::size_t size = 0; size <= data.size(); ++size) {
    const ByteView input(data.data(), size);
    const auto expected = openssl_sha256(input);
    EXPECT_EQ(sha256(input), expected) << size;
    // Pieces of every width up to a block and a bit, so that the buffered tail is hit at
    // each of its sizes.
    for (const std::size_t piece : {1, 3, 63, 64, 65, 130}) {
      Sha256 hasher;
      for (std::size_t at = 0; at < size; at += piece) hasher.update(input.subspan(at, std::min(piece, size - at)));
      EXPECT_EQ(hasher.finalize(), expected) << size << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace nimbrel::crypto
