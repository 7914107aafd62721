// Engine errors with their display texts and conversions; base64url and string members.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "libs/e2e/encodings.h"
#include "platform/json/error.h"
#include "platform/sqlite/error.h"

namespace nimbrel::e2e {
namespace {

// Checks small conversions against fixed values: errors to their display text, database and JSON
// errors to engine errors, and text to bytes or string members. The tests share no state and need
// no engine or database.
TEST(E2eError, DisplayTexts) {
  const std::pair<E2eError, const char*> cases[] = {
      {E2eError::invalid("not base64url"), "invalid: not base64url"},
      {E2eError::not_member("01HX"), "not a member of 01HX"},
      {E2eError::stale_epoch("3"), "stale epoch: 3"},
      {E2eError::transport("down"), "transport: down"},
      {E2eError::conflict("epoch moved"), "conflict: epoch moved"},
      {E2eError::storage("sealed value too short"), "storage: sealed value too short"},
      {E2eError::internal("store lock"), "internal: store lock"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

TEST(E2eError, FromDatabaseAndJson) {
  // The numeric code 5 is dropped; only the message survives.
  EXPECT_EQ(E2eError::from_sqlite(sqlite::Error{5, "database is locked"}),
            E2eError::storage("database is locked"));
  EXPECT_EQ(E2eError::from_json(json::Error{"unexpected end", 3, 7}),
            E2eError::invalid("unexpected end at line 3 column 7"));
  // With line and column 0 there is no position to report, so no suffix is added.
  EXPECT_EQ(E2eError::from_json(json::Error{"not an object", 0, 0}),
            E2eError::invalid("not an object"));
}

TEST(E2eEncodings, DecodeBase64url) {
  struct Case {
    const char* text;
    std::optional<codec::Bytes> bytes;
  };
  // Trailing padding is optional, but '=' inside the text is refused. For "-_8" the values 62, 63
  // and 60 give 18 bits: fb, ff and two spare zero bits. In "AB" the four spare bits are 0001, so
  // it is refused.
  const Case cases[] = {
      {"AAAA==", codec::Bytes{0, 0, 0}},
      {"AAAA", codec::Bytes{0, 0, 0}},
      {"AA", codec::Bytes{0}},
      {"", codec::Bytes{}},
      {"-_8", codec::Bytes{0xfb, 0xff}},
      {"AB", std::nullopt},  // low bits not zero
      {"A", std::nullopt},
      {"AA=AA", std::nullopt},
      {"A+AA", std::nullopt},
      {"A/AA", std::nullopt},
      {"AA AA", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = decode_base64url(c.text);
    // Tests whether a value is present, not whether it is empty: "" must succeed with zero bytes.
    if (c.bytes) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, *c.bytes) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), E2eError::invalid("not base64url")) << c.text;
    }
  }
}

TEST(E2eEncodings, JsonString) {
  EXPECT_EQ(json_string(nlohmann::json::parse(R"({"seq":"12"})"), "seq"), "12");
  EXPECT_EQ(json_string(nlohmann::json::parse(R"({"seq":12})"), "seq"), std::nullopt);
  EXPECT_EQ(json_string(nlohmann::json::parse(R"({"seq":null})"), "seq"), std::nullopt);
  EXPECT_EQ(json_string(nlohmann::json::parse(R"({"Seq":"1"})"), "seq"), std::nullopt);
  // An array has no members, so the lookup gives nullopt even though the text "seq" is in it.
  EXPECT_EQ(json_string(nlohmann::json::parse(R"(["seq"])"), "seq"), std::nullopt);
}

}  // namespace
}  // namespace nimbrel::e2e
