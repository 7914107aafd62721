#include "libs/contracts/content_hash.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "libs/contracts/store_error.h"

namespace nimbrel::contracts {
namespace {

TEST(ContentHashFromHex, Exactly64LowerCaseHexDigits) {
  const std::string zeros(64, '0');
  const std::string valid = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  std::string upper = valid;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ContentHash::from_hex(zeros)->as_str(), zeros);
  EXPECT_EQ(ContentHash::from_hex(valid)->as_str(), valid);
  EXPECT_EQ(ContentHash::from_string(std::string(valid))->as_str(), valid);
  EXPECT_EQ(ContentHash(), *ContentHash::from_hex(zeros));

  const std::string refused[] = {"", zeros.substr(1), zeros + "0", upper, valid.substr(1) + "g",
                                 valid.substr(1) + " ", std::string(" ") + valid.substr(1)};
  for (const auto& text : refused) {
    for (auto result : {ContentHash::from_hex(text), ContentHash::from_string(std::string(text))}) {
      ASSERT_FALSE(result.has_value()) << text;
      EXPECT_EQ(result.error(), StoreError{StoreError::InvalidHash{text}});
      EXPECT_EQ(result.error().message(), "invalid hash: " + text);
    }
  }
}

// The published BLAKE3 test vectors: input i is byte i mod 251; the first 64 digits of each
// "hash" are the standard 32-byte digest.
TEST(HashBytes, MatchesThePublishedVectors) {
  std::ifstream in(NIMBREL_TESTDATA_DIR "/blake3/test_vectors.json");
  ASSERT_TRUE(in.good());
  const auto vectors = nlohmann::json::parse(in, nullptr, false);
  ASSERT_FALSE(vectors.is_discarded());
  std::size_t checked = 0;
  for (const auto& test : vectors.at("cases")) {
    const auto length = test.at("input_len").get<std::size_t>();
    std::vector<std::uint8_t> input(length);
    for (std::size_t i = 0; i < length; ++i) input[i] = static_cast<std::uint8_t>(i % 251);
    const std::string expected = test.at("hash").get<std::string>().substr(0, 64);
    EXPECT_EQ(hash_bytes(input).as_str(), expected) << length;
    ++checked;
  }
  EXPECT_GT(checked, 30u);
  EXPECT_EQ(hash_bytes(std::string_view("")).as_str(),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

}  // namespace
}  // namespace nimbrel::contracts
