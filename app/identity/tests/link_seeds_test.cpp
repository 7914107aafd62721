/*
 * Checks the JSON form of the seeds handed over a link: exact output, tolerant reading, the bare
 * 32-byte form and the refusals. Inputs go through read_link_identity, whose result holds either
 * LinkSeeds or a BareMainSeed.
 */
#include "app/identity/link_seeds.h"

#include <gtest/gtest.h>

#include "app/identity/tests/identity_test_support.h"

namespace nimbrel::app::identity {
namespace {

using namespace testing;

constexpr std::string_view main_id = "01JF0000000000000000000001";
constexpr std::string_view own_id = "01JF0000000000000000000002";


// Records a failure and returns empty seeds instead of stopping, so the calling test goes on to
// its own comparisons.
LinkSeeds read_seeds(std::string_view text) {
  auto read = read_link_identity(bytes_of(text));
  EXPECT_TRUE(read) << text;
  if (!read || !std::holds_alternative<LinkSeeds>(*read)) return {};
  return std::get<LinkSeeds>(*read);
}

TEST(LinkSeeds, WrittenCompactInDeclaredOrder) {
  LinkSeeds seeds = link_seeds("M",
                                {main_link_profile(std::string(main_id), 1, "alice", "AB12"),
                                 own_link_profile(std::string(own_id), "work", "CD34", "S")},
                                std::vector<LinkServer>{{"https://a", "al", std::string(main_id)}});
  // Comparing the whole text fixes key order and spacing. Absent optionals leave their key out
  // rather than writing null: the main profile has no "seed", the own one has no "n".
  auto text = write_link_seeds(seeds);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::string(R"({"v":2,"main":"M","profiles":[{"id":")") + std::string(main_id) +
                       R"(","n":1,"name":"alice","tag":"AB12","phrase":"main"},{"id":")" + std::string(own_id) +
                       R"(","name":"work","tag":"CD34","phrase":"own","seed":"S"}],"servers":[{"url":"https://a","username":"al","profile":")" +
                       std::string(main_id) + R"("}]})");
  EXPECT_EQ(read_seeds(*text), seeds);
}

TEST(LinkSeeds, ReadsAnyKeyOrderUnknownKeysAndTheArrayForm) {
  const std::string profile = R"({"phrase":"own","x":1,"tag":"T","name":"","id":")" + std::string(own_id) + R"("})";
  // A newer version number, an unknown key and trailing white space are all accepted, so a later
  // writer may add fields without breaking this reader.
  auto by_key = read_seeds(R"({"profiles":[)" + profile + R"(],"future":true,"v":7} )");
  EXPECT_EQ(by_key.v, 7u);
  EXPECT_FALSE(by_key.main);
  EXPECT_FALSE(by_key.servers);
  ASSERT_EQ(by_key.profiles.size(), 1u);
  EXPECT_EQ(by_key.profiles[0].phrase, PhraseKind::own);
  // By position the values are version, main seed and profiles. Servers may be left off the end,
  // and the profile inside may still be an object.
  auto by_position = read_seeds(R"([2,"M",[)" + profile + "]]");
  EXPECT_EQ(by_position.main, "M");
  EXPECT_EQ(by_position.profiles.size(), 1u);
}

TEST(LinkSeeds, ThirtyTwoBytesAreABareMainSeed) {
  // The length alone marks this form; the bytes needn't be text.
  const std::string raw(32, '\x07');
  auto read = read_link_identity(bytes_of(raw));
  ASSERT_TRUE(read);
  ASSERT_TRUE(std::holds_alternative<BareMainSeed>(*read));
  EXPECT_EQ(std::get<BareMainSeed>(*read).view()[0], 7);
}

TEST(LinkSeeds, UnreadableHandOvers) {
  const ShellError unreadable = ShellError::bad_request("the device link carried something unreadable");
  for (const std::string& text : {
           // One byte either side of 32 is not taken as a bare seed and is not JSON either.
           std::string(31, 'x'), std::string(33, 'x'),
           std::string(R"({"profiles":[]})"),              // no v
           std::string(R"({"v":2})"),                      // no profiles
           std::string(R"({"v":2,"profiles":[]} x)"),      // text after the value
           std::string(R"({"v":2,"profiles":[{"id":"../../token:https://a","name":"","tag":"","phrase":"own","seed":"S"}]})"),
           std::string(R"({"v":2,"profiles":[{"id":"","name":"","tag":"","phrase":"main"}]})"),
           std::string(R"({"v":-1,"profiles":[]})"),
           std::string(R"({"v":2,"profiles":[{"id":"01JF0000000000000000000002","name":"","tag":"","phrase":"both"}]})"),
       }) {
    auto read = read_link_identity(bytes_of(text));
    ASSERT_FALSE(read) << text;
    // Every row gives the same error, so the message doesn't reveal which check refused the text.
    EXPECT_EQ(read.error(), unreadable) << text;
  }
}

}  // namespace
}  // namespace nimbrel::app::identity
