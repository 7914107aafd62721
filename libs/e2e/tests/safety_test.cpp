// Safety numbers and codes, checked against an independent Python implementation.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "libs/e2e/safety.h"
#include "libs/e2e/tests/e2e_reference.h"
#include "platform/codec/base64.h"

namespace nimbrel::e2e {
namespace {

std::string filled_key_text(std::uint8_t fill) {
  std::array<std::uint8_t, 32> key;
  key.fill(fill);
  return codec::encode_base64url(key);
}

TEST(E2eSafetyNumber, MatchesTheReferenceFromEitherSide) {
  struct Case {
    std::string own_user, own_key, other_user, other_key;
  };
  const Case cases[] = {
      {"bob@s1", filled_key_text(0), "alice@s1", filled_key_text(1)},
      {"alice@s1", filled_key_text(7), "alice@s1", filled_key_text(9)},  // equal ids: own party first
      {"al@s1", filled_key_text(2), "al@s10", filled_key_text(3)},       // a prefix sorts first
      {"zed@s1", filled_key_text(4), "\xc3\xa9mile@s1", filled_key_text(5)},  // bytes compare unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own_user + " / " + c.other_user);
    auto ours = compute_safety_number(c.own_user, c.own_key, c.other_user, c.other_key);
    ASSERT_TRUE(ours.has_value());
    const auto theirs = testing::python_reference({{"op", "safety"},
                                   {"own", {c.own_user, c.own_key}},
                                   {"other", {c.other_user, c.other_key}}});
    ASSERT_TRUE(theirs.is_object()) << "the Python reference did not run";
    EXPECT_EQ(ours->number, theirs["number"]);
    EXPECT_EQ(ours->code, theirs["code"]);
    EXPECT_EQ(ours->number.size(), 60u);
    EXPECT_EQ(ours->code.size(), 104u);
    if (c.own_user != c.other_user) {
      EXPECT_EQ(compute_safety_number(c.other_user, c.other_key, c.own_user, c.own_key), ours);
    }
  }
}

TEST(E2eSafetyNumber, RefusesKeysThatAreNotIdentityKeys) {
  EXPECT_EQ(compute_safety_number("a@s", filled_key_text(1), "b@s", "not*base64").error(),
            E2eError::invalid("not base64url"));
  EXPECT_EQ(decode_identity_key(codec::encode_base64url(std::array<std::uint8_t, 31>{})).error(),
            E2eError::invalid("an identity key must be 32 bytes"));
  EXPECT_TRUE(decode_identity_key(filled_key_text(3) + "=").has_value());
}

TEST(E2eSafetyNumber, DigitsAndGroups) {
  Fingerprint fp{};
  EXPECT_EQ(fingerprint_digits(fp), std::string(30, '0'));
  std::fill_n(fp.begin() + 5, 5, 0xff);  // 2^40 - 1 = 1099511627775
  fp[31] = 0xff;                         // the last two bytes are not used
  EXPECT_EQ(fingerprint_digits(fp), "00000" "27775" "00000" "00000" "00000" "00000");
  EXPECT_EQ(group_digits(std::string(60, '1')).size(), 12u);
  EXPECT_EQ(group_digits("1234567"), (std::vector<std::string>{"12345", "67"}));
  EXPECT_TRUE(group_digits("").empty());
  EXPECT_EQ(group_digits("1234\xc3\xa9"), (std::vector<std::string>{"1234\xef\xbf\xbd", "\xef\xbf\xbd"}));
}

TEST(E2eSafetyCode, ChecksWhatWasScanned) {
  const std::string mine = compute_safety_number("a@s", filled_key_text(1), "b@s", filled_key_text(2))->code;
  const std::string theirs = compute_safety_number("a@s", filled_key_text(1), "c@s", filled_key_text(3))->code;
  const std::string piece = mine.substr(safety_code_prefix.size(), 43);
  const std::string short_piece = codec::encode_base64url(std::array<std::uint8_t, 31>{});
  struct Case {
    std::string scanned;
    SafetyCodeCheck expected;
  };
  const Case cases[] = {
      {mine, SafetyCodeCheck::match},
      {"  " + mine + "\r\n", SafetyCodeCheck::match},
      {"\xe2\x80\x83" + mine, SafetyCodeCheck::match},  // Unicode white space too
      {theirs, SafetyCodeCheck::mismatch},
      {mine + ":" + piece, SafetyCodeCheck::not_a_safety_code},
      {std::string(safety_code_prefix) + piece + ":" + short_piece, SafetyCodeCheck::not_a_safety_code},
      {std::string(safety_code_prefix) + piece, SafetyCodeCheck::not_a_safety_code},
      {std::string(safety_code_prefix) + piece + ":", SafetyCodeCheck::not_a_safety_code},
      {"nimbrel-safety:2:" + mine.substr(safety_code_prefix.size()), SafetyCodeCheck::not_a_safety_code},
      {"nimbrel-safety:1", SafetyCodeCheck::not_a_safety_code},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safety_code_matches(mine, c.scanned), c.expected) << c.scanned;
  }
}

}  // namespace
}  // namespace nimbrel::e2e
