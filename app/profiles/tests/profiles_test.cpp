// Profiles and seeds: numbers, names, the default profile, the identity check, the device seed.
#include "app/profiles/profiles.h"

#include <gtest/gtest.h>

#include "app/servers/tests/servers_fixture.h"

namespace nimbrel::app::testing {
namespace {

// The fixture waits out each call to the profile functions, so the tests read as plain sequential
// code. stored() rereads prefs.json from disk, so an assertion on it proves that a change was
// written, not just held in memory.
struct ProfilesTest : ServersFixture {
  ProfilesTest() { start(); }

  Result<CreatedProfile, ShellError> create(std::string name, bool own = false) {
    return wait(create_profile(state, std::move(name), own));
  }
  // Text that does not parse gives an empty list, so a test expecting profiles fails on its count
  // instead of crashing here.
  std::vector<ProfileRecord> stored() {
    auto prefs = nimbrel::json::from_text<Prefs>(read_file(dir / "prefs.json"));
    return prefs ? prefs->profiles : std::vector<ProfileRecord>{};
  }
  Result<ProfileRecord, ShellError> for_account(std::optional<std::string> id, std::optional<std::string> name = {}) {
    return wait(profile_for_account(state, std::move(id), std::move(name)));
  }
  // Replaces the whole list. A failed ASSERT leaves this helper but not the calling test, which
  // then runs on with the old profiles.
  void set_profiles(std::vector<ProfileRecord> profiles) {
    ASSERT_TRUE(change_prefs(*state, [&](Prefs& prefs) { prefs.profiles = std::move(profiles); }));
  }
};

TEST_F(ProfilesTest, MainProfilesTakeTheSmallestFreeNumberAndOwnOnesNone) {
  auto p0 = create("ada");
  auto own = create("eve", true);
  // The own profile made in between uses up no number: ada has 0, eve none, so this one gets 1.
  auto p1 = create("");
  ASSERT_TRUE(p0 && own && p1);
  EXPECT_EQ(p0->record.n, 0u);
  EXPECT_FALSE(p0->own_seed);
  EXPECT_EQ(own->record.n, std::nullopt);
  EXPECT_EQ(p1->record.n, 1u);
  // The numbers 0, 1 and 3 are now taken, which leaves a gap at 2. Both the highest number plus
  // one and the count of profiles would give 4, so the next check tells the three rules apart.
  ASSERT_TRUE(change_prefs(*state, [](Prefs& prefs) { prefs.profiles.push_back({"X", 3u, "", "TTTT", PhraseKind::main}); }));
  auto p2 = create("bob");
  ASSERT_TRUE(p2);
  EXPECT_EQ(p2->record.n, 2u);
  ASSERT_EQ(stored().size(), 5u);
  // A new record goes to the end of the list, even when its number is lower than that of the one
  // before it.
  EXPECT_EQ(stored().back(), p2->record);

  // The tag names the profile's identity key; an own profile's seed is in the keychain.
  EXPECT_EQ(p0->record.tag, tag_of(main_profile_pub(0)));
  EXPECT_EQ(p2->record.tag, tag_of(main_profile_pub(2)));
  ASSERT_TRUE(own->own_seed);
  // The keychain holds seeds as base64url text, so the raw bytes are encoded before they are
  // compared.
  const std::string own_seed = codec::encode_base64url(own->own_seed->view());
  EXPECT_EQ(entry(profile_seed_entry(own->record.id)), own_seed);
  EXPECT_EQ(own->record.tag, tag_of(pub_text(key_from(own_seed, "identity"))));
  EXPECT_EQ(own->record.phrase, PhraseKind::own);
  EXPECT_TRUE(codec::Ulid::parse(own->record.id));
}

TEST_F(ProfilesTest, NamesAreTrimmedAndCheckedAndAMainProfileNeedsTheMainSeed) {
  for (const std::string& bad : std::vector<std::string>{"a b", "ada@home", "a/b", std::string(65, 'x')}) {
    auto refused = create(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(code_and_message(refused.error()),
              "bad_request: a profile name has no spaces, @ or /, and at most 64 characters");
  }
  // Trimming comes before the check: outer blanks would otherwise be refused as spaces. A name of
  // blanks alone becomes the empty name, which is allowed.
  EXPECT_EQ(create("   ")->record.name, "");
  EXPECT_EQ(create("  ada\t")->record.name, "ada");
  EXPECT_EQ(create(std::string(64, 'x'))->record.name.size(), 64u);

  ASSERT_TRUE(keychain->remove(main_seed_entry));
  auto no_main = create("zed");
  ASSERT_FALSE(no_main);
  EXPECT_EQ(code_and_message(no_main.error()), "not_found: this device has no main phrase to make a profile from");
  EXPECT_TRUE(create("zed", true));  // an own profile needs none
  // Three trimmed names and the own "zed" make four; the refused calls stored nothing.
  EXPECT_EQ(stored().size(), 4u);
}

TEST_F(ProfilesTest, TheDefaultProfileIsMainZeroThenTheFirstThenANewOne) {
  auto made = for_account(std::nullopt, "ada");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->n, 0u);
  EXPECT_EQ(made->name, "ada");
  // An empty id counts as no id, so this finds the main profile made above.
  EXPECT_EQ(for_account(std::string())->id, made->id);  // found again, not made twice
  EXPECT_EQ(stored().size(), 1u);

  const ProfileRecord own{"OWN", std::nullopt, "eve", "EEEE", PhraseKind::own};
  const ProfileRecord zero{"ZERO", 0u, "ada", "AAAA", PhraseKind::main};
  // The own profile stands first on purpose: a lookup that simply took the first record would give
  // "OWN" here, not "ZERO".
  set_profiles({own, zero});
  EXPECT_EQ(for_account(std::nullopt)->id, "ZERO");
  EXPECT_EQ(for_account(std::string("OWN"))->id, "OWN");
  EXPECT_EQ(code_and_message(for_account(std::string("NOPE")).error()), "not_found: no profile NOPE");
  set_profiles({own});
  EXPECT_EQ(for_account(std::nullopt)->id, "OWN");

  set_profiles({});
  ASSERT_TRUE(keychain->remove(main_seed_entry));
  // The file is compared whole, so a lookup that fails must leave the stored preferences exactly
  // as they were.
  const std::string before = read_file(dir / "prefs.json");
  EXPECT_EQ(code_and_message(for_account(std::nullopt).error()),
            "not_found: this device has no main phrase to make a profile from");
  EXPECT_EQ(read_file(dir / "prefs.json"), before);
}

TEST_F(ProfilesTest, NamingAnUnnamedProfileLeavesANamedOne) {
  set_profiles({{"A", 0u, "", "AAAA", PhraseKind::main}, {"B", 1u, "bob", "BBBB", PhraseKind::main}});
  ASSERT_TRUE(name_unnamed_profile(*state, "A", "ada"));
  ASSERT_TRUE(name_unnamed_profile(*state, "B", "other"));
  // An id that no profile has still counts as success, so callers get no error for it.
  ASSERT_TRUE(name_unnamed_profile(*state, "C", "nobody"));
  EXPECT_EQ(stored()[0].name, "ada");
  EXPECT_EQ(stored()[1].name, "bob");
}

TEST_F(ProfilesTest, AnIdentityIsTheMainSeedOrAnOwnProfilesSeed) {
  // Dereferences the result, so it suits only the states where the check succeeds; the unreadable
  // seed at the end calls has_identity directly.
  auto held = [&] { return *wait(has_identity(state)); };
  EXPECT_TRUE(held());
  ASSERT_TRUE(keychain->remove(main_seed_entry));
  EXPECT_FALSE(held());
  set_profiles({{"M", 0u, "", "MMMM", PhraseKind::main}, {"O", std::nullopt, "", "OOOO", PhraseKind::own}});
  EXPECT_FALSE(held());  // a main profile has no seed without the main seed
  ASSERT_TRUE(keychain->set(profile_seed_entry("O"), seed_text(3)));
  EXPECT_TRUE(held());
  // With this seed gone, the old main seed entry is the one source left, so the next check shows
  // that it counts too.
  ASSERT_TRUE(keychain->remove(profile_seed_entry("O")));
  ASSERT_TRUE(keychain->set(std::string(old_main_seed_entry), main_seed));
  EXPECT_TRUE(held());
  // The old entry still holds a readable seed, yet the padded text in the current one must come
  // out as an error, neither passed over nor reported as no identity.
  ASSERT_TRUE(keychain->set(std::string(main_seed_entry), main_seed + "="));
  EXPECT_EQ(code_and_message(wait(has_identity(state)).error()), "bad_request: not base64url");
}

TEST_F(ProfilesTest, TheDeviceSeedIsMadeOnceAndThenRead) {
  EXPECT_EQ(codec::encode_base64url(*wait(app::device_seed(state))), device_seed);
  ASSERT_TRUE(keychain->remove(device_seed_entry));
  const auto first = wait(app::device_seed(state));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(entry(std::string(device_seed_entry)), codec::encode_base64url(*first));
  // The second call must return the stored seed; making another would change the device's seed
  // between calls.
  EXPECT_EQ(*wait(app::device_seed(state)), *first);
  // An entry that does not decode is an error, not a reason to make a new seed.
  ASSERT_TRUE(keychain->set(std::string(device_seed_entry), device_seed + "="));
  EXPECT_EQ(code_and_message(wait(app::device_seed(state)).error()), "bad_request: not base64url");
}

}  // namespace
}  // namespace nimbrel::app::testing
