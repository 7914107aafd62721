/*
 * Stores handed-over seeds through a real AppState and then looks at both places they reach: the
 * keychain for seeds and the prefs for profile records. The tests cover the merge with existing
 * records, the refusal of a second main seed and a keychain write that fails halfway. Seeds go in
 * before records, and the last test relies on that order.
 */
#include "app/identity/link_store.h"

#include <gtest/gtest.h>

#include "app/identity/tests/identity_test_support.h"

#include "app/settings/prefs_file.h"
#include "app/state/tests/state_test_support.h"
#include "platform/codec/base64.h"

namespace nimbrel::app::identity {
namespace {

using namespace testing;

using app::testing::StateFixture;

constexpr std::string_view p1 = "01JF0000000000000000000001";
constexpr std::string_view p2 = "01JF0000000000000000000002";

// An absent entry and a failed read both come back as nullopt.
std::optional<std::string> entry(StateFixture& fixture, std::string_view name) {
  auto value = fixture.keychain->get(name);
  return value ? *value : std::nullopt;
}

// A seed of 32 equal bytes, so different fills give different seeds that are easy to tell apart.
Seed seed_of(std::uint8_t fill) {
  crypto::ByteArray<32> bytes;
  bytes.fill(fill);
  return Seed(bytes);
}

TEST(LinkStore, BareSeedSetsOnlyTheMainSeed) {
  StateFixture fixture;
  Prefs prefs;
  // This record must survive, since a bare seed says nothing about profiles.
  prefs.profiles.push_back(record_of(main_link_profile(std::string(p1), 0, "kept", "T")));
  auto state = fixture.make(prefs);
  auto stored = fixture.wait(store_link_seeds(state, LinkIdentity(seed_of(0xAB)), std::nullopt));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(entry(fixture, "main-seed"), codec::encode_base64url(seed_of(0xAB).view()));
  // 32 bytes are 256 bits, which take 43 base64url characters without padding.
  EXPECT_EQ(entry(fixture, "main-seed")->size(), 43u);
  EXPECT_EQ(state->prefs().profiles, prefs.profiles);
}

TEST(LinkStore, SeedsThenRecordsReplacingThoseOfTheSameId) {
  StateFixture fixture;
  Prefs prefs;
  const ProfileRecord other = record_of(main_link_profile("01JF0000000000000000000009", 3, "other", "Y"));
  // The same id stands twice, on both sides of an unrelated record, so replacing has to remove
  // both copies and not just the first.
  prefs.profiles = {record_of(own_link_profile(std::string(p2), "old", "X", std::nullopt)), other,
                    record_of(own_link_profile(std::string(p2), "older", "X", std::nullopt))};
  auto state = fixture.make(prefs);
  const LinkSeeds seeds = link_seeds(std::nullopt, {main_link_profile(std::string(p1), 0, "alice", "A"),
                                                    own_link_profile(std::string(p2), "work", "W", "S2")});
  auto stored = fixture.wait(store_link_seeds(state, LinkIdentity(seeds), std::nullopt));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(entry(fixture, "main-seed"), std::nullopt);  // none handed over, none written
  // The own seed is stored as it was handed over, under a name ending in its profile id.
  EXPECT_EQ(entry(fixture, "profile-seed:" + std::string(p2)), "S2");
  EXPECT_EQ(entry(fixture, "profile-seed:" + std::string(p1)), std::nullopt);
  // Records that stay come first, then the handed-over ones in their own order.
  const std::vector<ProfileRecord> expected = {other, record_of(seeds.profiles[0]), record_of(seeds.profiles[1])};
  EXPECT_EQ(state->prefs().profiles, expected);
  // Reading the file again shows that the change was saved and not only made in memory.
  auto on_disk = load_prefs(fixture.dir.path());
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->prefs.profiles, expected);
}

// A device that holds one main phrase must not have it replaced by another's.
TEST(LinkStore, ADifferentMainSeedIsRefusedBeforeAnythingIsWritten) {
  StateFixture fixture;
  auto state = fixture.make();
  const std::string held = codec::encode_base64url(seed_of(1).view());
  ASSERT_TRUE(fixture.keychain->set("main-seed", held));
  // Carries an own profile as well, so a write made before the refusal would show up in the
  // keychain or the prefs.
  const LinkSeeds other = link_seeds(codec::encode_base64url(seed_of(2).view()),
                                     {own_link_profile(std::string(p2), "w", "W", "S")});
  const ShellError refused = ShellError::conflict("this device already holds a different main phrase");
  // All three forms must give the same conflict. A main seed that doesn't decode can't equal the
  // held one, so it counts as different.
  for (LinkIdentity handed : {LinkIdentity(other), LinkIdentity(seed_of(2)), LinkIdentity(link_seeds("not base64", {}))}) {
    auto stored = fixture.wait(store_link_seeds(state, handed, seed_of(1)));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), refused);
  }
  EXPECT_EQ(entry(fixture, "main-seed"), held);
  EXPECT_EQ(entry(fixture, "profile-seed:" + std::string(p2)), std::nullopt);
  EXPECT_TRUE(state->prefs().profiles.empty());
  // The same seed again is no conflict.
  auto same = fixture.wait(store_link_seeds(state, LinkIdentity(link_seeds(held, {})), seed_of(1)));
  EXPECT_TRUE(same) << same.error();
}

TEST(LinkStore, KeychainFailureKeepsWhatWasWrittenBefore) {
  StateFixture fixture;
  // Fails only when p2's seed is set; the main seed before it goes through.
  auto keychain = std::make_shared<app::testing::FailingKeychain>(
      app::testing::FailingKeychain::Failing{.set = {"profile-seed:" + std::string(p2)}});
  AppStateParts parts{.data_dir = fixture.dir.path(),
                      .keychain = keychain,
                      .blocking = fixture.pool,
                      .http = app::testing::test_client(),
                      .events = fixture.sink,
                      .prefs = {},
                      .registry = {},
                      .chat_db = nullptr,
                      .rendezvous = std::nullopt,
                      .headless = false,
                      .now = app::testing::utc_now()};
  auto state = std::make_shared<AppState>(std::move(parts));
  const LinkSeeds seeds = link_seeds("M", {own_link_profile(std::string(p2), "w", "W", "S")});
  auto stored = fixture.wait(store_link_seeds(state, LinkIdentity(seeds), std::nullopt));
  ASSERT_FALSE(stored);
  // The message names the entry that failed.
  EXPECT_TRUE(stored.error().message().starts_with("keychain profile-seed:")) << stored.error();
  // Nothing is rolled back: the main seed stays, but no record is added, so no profile is listed
  // without its seed.
  EXPECT_EQ(keychain->entries().at("main-seed"), "M");
  EXPECT_TRUE(state->prefs().profiles.empty());
}

}  // namespace
}  // namespace nimbrel::app::identity
