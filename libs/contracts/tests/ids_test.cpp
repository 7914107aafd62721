/*
 * Checks the parsers of user names, user ids and provider ids through tables of accepted and
 * refused texts. Besides the verdict, the tests pin which IdError variant comes back and which
 * part of the input it carries. The user id tests build on the user name rules, since a user id is
 * a name and a server id joined by an at sign.
 */
#include <gtest/gtest.h>

#include <string>

#include "libs/contracts/provider_id.h"
#include "libs/contracts/tests/repeat.h"
#include "libs/contracts/user_id.h"

namespace nimbrel::contracts {
namespace {

// A valid server id has 26 characters; the refusal cases below shorten it, lengthen it or replace
// its first character.
constexpr std::string_view server = "01HV6Z3J9Q8W2X5R4T7Y0B1C2D";

// The limit is 64 characters, not bytes: 64 two-byte letters pass and 65 fail.
TEST(CheckUsername, CountsCharactersAndRefusesControlsSpacesAtAndSlash) {
  struct Case {
    std::string name;
    bool ok;
  };
  // The name with a NUL is built with an explicit length of 6, since a plain literal would end at
  // the NUL and test only "al".
  const Case cases[] = {
      {"alice", true},
      {"", false},
      {repeat("a", 64), true},
      {repeat("a", 65), false},
      {repeat("\u00e9", 64), true},   // 128 bytes, 64 characters
      {repeat("\u00e9", 65), false},
      {"\u0416\u0435\u043d\u044f", true},  // Cyrillic
      {"\u5c71\u7530", true},              // CJK
      {"o'neil-2.0+x", true},
      {"al\tice", false},
      {"al\u00a0ice", false},   // no-break space
      {"al\u3000ice", false},   // ideographic space
      {"al\u2028ice", false},   // line separator
      {" alice", false},
      {"alice ", false},
      {"al@ice", false},
      {"al/ice", false},
      {std::string("al\0ice", 6), false},
      {"al\x7f" "ice", false},
      {"al\u0085ice", false},   // C1 control and White_Space
      {"al\u009fice", false},   // C1 control
      {"al\xffice", false},     // not UTF-8
  };
  for (const auto& c : cases) {
    const auto result = check_username(c.name);
    EXPECT_EQ(result.has_value(), c.ok) << c.name;
    // error() may be read only when there is no value, so a name accepted by mistake is reported
    // by the check above and skipped here.
    if (!c.ok && !result) {
      EXPECT_TRUE(result.error().is<IdError::InvalidUsername>());
      EXPECT_EQ(result.error().text(), c.name);
    }
  }
}

TEST(UserIdParse, SplitsAtTheLastAtSign) {
  const auto upper = UserId::parse("alice@" + std::string(server));
  ASSERT_TRUE(upper.has_value());
  EXPECT_EQ(upper->username, "alice");
  EXPECT_EQ(upper->server.to_string(), server);
  EXPECT_EQ(upper->to_string(), "alice@" + std::string(server));

  // A lower-case server id parses to an equal UserId, so equality does not depend on how the id
  // was typed. The cast to unsigned char is needed because tolower is undefined for negative
  // values.
  std::string lower_server(server);
  for (auto& c : lower_server) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(UserId::parse("alice@" + lower_server), upper);
}

// A bad server part gives NotUserId with the whole text, while a bad name before a good server
// part gives InvalidUsername with the name alone.
TEST(UserIdParse, RefusalsCarryTheRightText) {
  const std::string id(server);
  struct Case {
    std::string text;
    bool not_user_id;  // else InvalidUsername
    std::string carried;
    std::string message;
  };
  // "a@b@" plus the id is refused for the name "a@b", which shows that the last at sign is the one
  // that splits. I, L and O are refused rather than read as the digits 1 and 0.
  const Case cases[] = {
      {"alice", true, "alice", "not a user id (username@serverid): alice"},
      {"alice@", true, "alice@", "not a user id (username@serverid): alice@"},
      {"alice@" + id.substr(0, 25), true, "alice@" + id.substr(0, 25), ""},
      {"alice@" + id + "0", true, "alice@" + id + "0", ""},
      {"alice@" + id + " ", true, "alice@" + id + " ", ""},
      {"alice@I" + id.substr(1), true, "alice@I" + id.substr(1), ""},
      {"alice@L" + id.substr(1), true, "alice@L" + id.substr(1), ""},
      {"alice@O" + id.substr(1), true, "alice@O" + id.substr(1), ""},
      {"alice@U" + id.substr(1), true, "alice@U" + id.substr(1), ""},
      // 130 bits do not fit in 128: the text would name the same id as another one.
      {"alice@8" + id.substr(1), true, "alice@8" + id.substr(1), ""},
      {"a@b@" + id, false, "a@b", "invalid username: a@b"},
      {"@" + id, false, "", "invalid username: "},
      {" alice@" + id, false, " alice", "invalid username:  alice"},
      {repeat("x", 65) + "@" + id, false, repeat("x", 65), ""},
  };
  for (const auto& c : cases) {
    const auto result = UserId::parse(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().is<IdError::NotUserId>(), c.not_user_id) << c.text;
    EXPECT_EQ(result.error().is<IdError::InvalidUsername>(), !c.not_user_id) << c.text;
    EXPECT_EQ(result.error().text(), c.carried) << c.text;
    // An empty message means that the row leaves the message unchecked, not that the message
    // should be empty.
    if (!c.message.empty()) {
      EXPECT_EQ(result.error().message(), c.message);
    }
  }
}

TEST(ProviderIdParse, AsciiLettersDigitsAndThreeMarksUpTo64Bytes) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"anthropic", true},  {"open-ai.v2_Test9", true}, {"_.-", true},
      {repeat("p", 64), true}, {"", false},            {repeat("p", 65), false},
      {"open ai", false},   {"caf\u00e9", false},       {"a/b", false},
      {"a:b", false},
  };
  for (const auto& c : cases) {
    const auto result = ProviderId::parse(c.text);
    EXPECT_EQ(result.has_value(), c.ok) << c.text;
    if (result) {
      EXPECT_EQ(result->as_str(), c.text);
    } else {
      EXPECT_TRUE(result.error().is<IdError::InvalidProviderId>());
      EXPECT_EQ(result.error().message(), "invalid provider id: " + c.text);
    }
  }
}

}  // namespace
}  // namespace nimbrel::contracts
