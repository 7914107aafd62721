/*
 * Checks the comparison, secret-holding and random helpers. The first two have exact answers; the
 * random test can only look for signs of failure, such as repeated values or bytes left unfilled.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/crypto/compare.h"
#include "platform/crypto/random.h"
#include "platform/crypto/secret.h"
#include "platform/crypto/tests/hex.h"

namespace nimbrel::crypto {
namespace {

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  const ByteBuffer a = testing::unhex("00112233");
  EXPECT_TRUE(constant_time_equal(a, testing::unhex("00112233")));
  // The differences sit in the last byte and then the first, so a comparison that missed either
  // end would fail. The 3-byte input is a plain prefix and must differ by length.
  EXPECT_FALSE(constant_time_equal(a, testing::unhex("00112234")));
  EXPECT_FALSE(constant_time_equal(a, testing::unhex("80112233")));
  EXPECT_FALSE(constant_time_equal(a, testing::unhex("001122")));
  EXPECT_TRUE(constant_time_equal({}, {}));
}

TEST(SecretArray, TakesExactlyItsSize) {
  const ByteBuffer bytes = testing::unhex("000102030405060708090a0b0c0d0e0f");
  auto key = SecretArray<16>::from(bytes);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(testing::hex(key->view()), "000102030405060708090a0b0c0d0e0f");
  // One byte short and, below, eight too many: both are errors, with no padding or cutting to fit.
  EXPECT_EQ(SecretArray<16>::from(ByteView(bytes).first(15)).error(), CryptoError::invalid_length);
  EXPECT_EQ(SecretArray<8>::from(bytes).error(), CryptoError::invalid_length);
}

TEST(Random, FillsWithFreshBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) seen.insert(testing::hex(random_array<16>()));
  EXPECT_EQ(seen.size(), 16u);
  EXPECT_NE(testing::hex(random_secret<32>().view()), std::string(64, '0'));
  // Starts as zeros, so a stretch of 16 or more bytes that random_bytes failed to fill would be
  // found by the search.
  ByteBuffer big(100000, 0);
  random_bytes(big);
  // A zero run this long in 100 kB of random bytes has probability far below 2^-100.
  EXPECT_EQ(std::search_n(big.begin(), big.end(), 16, 0), big.end());
}

}  // namespace
}  // namespace nimbrel::crypto
