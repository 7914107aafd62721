#include "libs/contracts/content_hash.h"

#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <sstream>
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

struct Vector {
  std::size_t input_len = 0;
  std::string hash;
};

// The "input_len" and "hash" of each case of the published BLAKE3 test vectors. The file's
// layout is fixed (each case names "input_len" before its "hash"), so a scan for the two
// keys reads it; a JSON parser here would cost this test program more to build than all
// its other tests.
std::vector<Vector> published_vectors() {
  std::ifstream in(NIMBREL_TESTDATA_DIR "/blake3/test_vectors.json");
  std::ostringstream text_stream;
  text_stream << in.rdbuf();
  const std::string text = text_stream.str();
  std::vector<Vector> out;
  constexpr std::string_view len_key = "\"input_len\":", hash_key = "\"hash\":";
  for (std::size_t at = text.find(len_key); at != std::string::npos; at = text.find(len_key, at)) {
    at = text.find_first_of("0123456789", at + len_key.size());
    Vector v;
    const auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), v.input_len);
    if (ec != std::errc()) break;
    const std::size_t key = text.find(hash_key, static_cast<std::size_t>(end - text.data()));
    const std::size_t open = text.find('"', key + hash_key.size());
    const std::size_t close = text.find('"', open + 1);
    if (key == std::string::npos || open == std::string::npos || close == std::string::npos) break;
    v.hash = text.substr(open + 1, close - open - 1);
    out.push_back(std::move(v));
    at = close;
  }
  return out;
}

// The published BLAKE3 test vectors: input i is byte i mod 251; the first 64 digits of each
// "hash" are the standard 32-byte digest.
TEST(HashBytes, MatchesThePublishedVectors) {
  const auto vectors = published_vectors();
  ASSERT_GT(vectors.size(), 30u);
  for (const Vector& test : vectors) {
    std::vector<std::uint8_t> input(test.input_len);
    for (std::size_t i = 0; i < test.input_len; ++i) input[i] = static_cast<std::uint8_t>(i % 251);
    ASSERT_GE(test.hash.size(), 64u) << test.input_len;
    EXPECT_EQ(hash_bytes(input).as_str(), test.hash.substr(0, 64)) << test.input_len;
  }
  EXPECT_EQ(hash_bytes(std::string_view("")).as_str(),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

}  // namespace
}  // namespace nimbrel::contracts
