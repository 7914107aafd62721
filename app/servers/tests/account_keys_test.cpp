// Account keys from the keychain's seeds, and the device certificate.
#include "app/servers/account_keys.h"

#include <gtest/gtest.h>

#include "app/servers/tests/servers_fixture.h"
#include "platform/codec/base64.h"

namespace nimbrel::app::testing {
namespace {

const codec::Ulid home_id = *codec::Ulid::parse(fake_server_id);
const codec::Ulid other_server = *codec::Ulid::parse("01HZX3Q7N7B0V5Y8K4W2C6M9AC");
constexpr std::string_view profile_id = "01HZX3Q7N7B0V5Y8K4W2C6M9PR";

// Runs load_account_keys to its end on the fixture's keychain. The id defaults to the fixture's
// server, the one that the expected keys from its helpers are compared with.
struct AccountKeysTest : ServersFixture {
  Result<AccountKeys, ShellError> load(KeySource source, codec::Ulid id = home_id) {
    return wait(load_account_keys(access(), id, std::move(source)));
  }
};

TEST_F(AccountKeysTest, KeysFollowTheOneDerivation) {
  ASSERT_TRUE(keychain->set(profile_seed_entry(profile_id), seed_text(50)));
  const auto none = load(key_source::None{});
  const auto main0 = load(key_source::Main{0});
  const auto own = load(key_source::Own{std::string(profile_id)});
  ASSERT_TRUE(none && main0 && own);
  EXPECT_EQ(pub_text(none->device), device_pub());
  EXPECT_EQ(pub_text(none->identity), server_identity_pub());
  EXPECT_EQ(pub_text(main0->identity), main_profile_pub(0));
  // Profile number 0 is a real profile: it must not fall back to the per-server key of None,
  // though both start from the main seed.
  EXPECT_NE(pub_text(main0->identity), pub_text(none->identity));
  // The label is plain "identity" with no server id in it, unlike that of None, so the key depends
  // on the phrase's seed alone.
  EXPECT_EQ(pub_text(own->identity), pub_text(key_from(seed_text(50), "identity")));
  EXPECT_EQ(pub_text(own->device), device_pub());  // one device key per server, whatever the profile

  // Another server: another device key and per-server identity, the same profile key.
  const auto elsewhere = load(key_source::None{}, other_server);
  // Only the server id changes here, so a difference in a key shows that the id went into it. The
  // profile key must come out equal, since a profile is the same user on every server.
  const auto elsewhere_main = load(key_source::Main{0}, other_server);
  ASSERT_TRUE(elsewhere && elsewhere_main);
  EXPECT_NE(pub_text(elsewhere->device), device_pub());
  EXPECT_NE(pub_text(elsewhere->identity), server_identity_pub());
  EXPECT_EQ(pub_text(elsewhere_main->identity), main_profile_pub(0));
  // Same inputs, same keys.
  EXPECT_EQ(pub_text(load(key_source::Main{0})->identity), main_profile_pub(0));
}

TEST_F(AccountKeysTest, TheOlderMainSeedEntryStandsInAndAnySeedLengthIsTaken) {
  // The newer entry wins while it exists, so it has to go before the older one is read.
  ASSERT_TRUE(keychain->remove(main_seed_entry));
  // 20 bytes here and 5 for the device seed below: neither is held to a fixed size, whereas a
  // profile's own seed of 31 or 33 bytes is refused in the next test.
  ASSERT_TRUE(keychain->set(old_main_seed_entry, seed_text(7, 20)));
  ASSERT_TRUE(keychain->set(device_seed_entry, seed_text(9, 5)));
  const auto keys = load(key_source::None{});
  ASSERT_TRUE(keys);
  // None appends the server's id to the label, and the device key does the same with its own
  // label.
  EXPECT_EQ(pub_text(keys->identity), pub_text(key_from(seed_text(7, 20), "identity" + std::string(fake_server_id))));
  EXPECT_EQ(pub_text(keys->device), pub_text(key_from(seed_text(9, 5), "device" + std::string(fake_server_id))));
}

// Each case starts from a keychain with a device seed and a main seed but no profile seed, then
// applies its own entries, so a row lists only what differs from that.
TEST_F(AccountKeysTest, EachMissingOrBadSeedHasItsError) {
  struct Case {
    std::string what;
    std::map<std::string, std::optional<std::string>> entries;  // none: removed
    KeySource source;
    std::string error;
  };
  const std::string own_entry = profile_seed_entry(profile_id);
  const key_source::Own own{std::string(profile_id)};
  // The first row supplies a good profile seed, so its error can only come from the device seed.
  // The sizes 31 and 33 lie on either side of the accepted one, and the rows with an added "="
  // show that padding is refused even after text that decodes without it.
  const Case cases[] = {
      {"no device seed, whatever else", {{"device-seed", std::nullopt}, {own_entry, seed_text(1)}}, own,
       "not_found: no device key on this device"},
      {"padded device seed", {{"device-seed", seed_text(1) + "="}}, key_source::None{}, "bad_request: not base64url"},
      {"own phrase missing", {}, own, "not_found: this profile's phrase is not on this device"},
      {"own seed of 31 bytes", {{own_entry, seed_text(1, 31)}}, own, "internal: seed size"},
      {"own seed of 33 bytes", {{own_entry, seed_text(1, 33)}}, own, "internal: seed size"},
      {"own seed padded", {{own_entry, seed_text(1) + "="}}, own, "bad_request: not base64url"},
      {"main profile without main seed", {{"main-seed", std::nullopt}}, key_source::Main{2},
       "not_found: no main phrase on this device"},
      {"old account without main seed", {{"main-seed", std::nullopt}}, key_source::None{},
       "not_found: no identity on this device"},
      {"main seed not base64url", {{"main-seed", "a b"}}, key_source::Main{0}, "bad_request: not base64url"},
  };
  for (const Case& c : cases) {
    // Restored in every round: the first case removes the device seed, and left that way each
    // later case would fail with that error instead of its own.
    ASSERT_TRUE(keychain->set(std::string(device_seed_entry), device_seed));
    ASSERT_TRUE(keychain->set(std::string(main_seed_entry), main_seed));
    // Has to succeed for an absent entry too, as in the round after "own phrase missing", which
    // leaves none behind.
    ASSERT_TRUE(keychain->remove(own_entry));
    for (const auto& [name, value] : c.entries) {
      ASSERT_TRUE(value ? keychain->set(name, *value) : keychain->remove(name));
    }
    const auto keys = load(c.source);
    ASSERT_FALSE(keys) << c.what;
    EXPECT_EQ(code_and_message(keys.error()), c.error) << c.what;
  }
}

TEST_F(AccountKeysTest, ServerProfileFindsTheKeySourceOfTheRecord) {
  Prefs prefs;
  // P0 is a main profile with a number, P1 has a phrase of its own, and P2 is a main profile
  // without a number.
  prefs.profiles = {ProfileRecord{"P0", 0u, "ada", "TAG0", PhraseKind::main},
                    ProfileRecord{"P1", std::nullopt, "eve", "TAG1", PhraseKind::own},
                    ProfileRecord{"P2", std::nullopt, "zed", "TAG2", PhraseKind::main}};
  auto record = [](std::string url, std::optional<std::string> profile) {
    ServerRecord r = server_record(std::move(url), fake_server_id);
    r.profile = std::move(profile);
    return r;
  };
  prefs.servers = {record("https://a.example", "P1"), record("https://b.example/", "P2"),
                   record("https://c.example", std::nullopt), record("https://d.example", "gone"),
                   record("https://a.example", "P0")};
  EXPECT_EQ(server_profile(prefs, "https://a.example//"), KeySource(key_source::Own{"P1"}));  // the first record
  EXPECT_EQ(server_profile(prefs, "https://b.example"), KeySource(key_source::Main{0}));    // no number counts as 0
  EXPECT_EQ(server_profile(prefs, "https://c.example"), KeySource(key_source::None{}));
  // A profile id that is not listed gives the same source as having no profile, not an error.
  EXPECT_EQ(server_profile(prefs, "https://d.example"), KeySource(key_source::None{}));
  EXPECT_EQ(server_profile(prefs, "https://x.example"), KeySource(key_source::None{}));
}

TEST(DeviceCertIssue, IssuedIsCutToWholeSecondsAndTheSignedLineAgrees) {
  const auto identity = contracts::signing_key_from_seed(crypto::as_bytes("identity seed"), "identity");
  // The offset and the fraction both matter: 03:04:05 at +01:00 is 02:04:05Z, and .987654321 would
  // make it 02:04:06Z if it were rounded instead of cut.
  const auto issued = *codec::parse_rfc3339("2026-12-18T03:04:05.987654321+01:00");
  const DeviceCert cert = DeviceCert::new_signed(identity, "ZGV2aWNl", "laptop", issued);
  const auto value = cert.serialize();
  EXPECT_EQ(value["issued"], "2026-12-18T02:04:05Z");
  // The signed text holds one field per line, in this order: a fixed first line, the device key,
  // the identity key, the device name and the time. Its time has to match the JSON's to the
  // character, or a reader rebuilding the text from the JSON could not verify the signature.
  EXPECT_EQ(cert.certificate_text(),
            "nimbrel-device-cert\nZGV2aWNl\n" + pub_text(identity) + "\nlaptop\n2026-12-18T02:04:05Z");
  const auto sig = *codec::decode_base64url(cert.sig);
  crypto::Ed25519Signature signature{};
  std::copy(sig.begin(), sig.end(), signature.begin());
  EXPECT_TRUE(crypto::ed25519_verify(identity.public_key(), crypto::as_bytes(cert.certificate_text()), signature));
  // Read back, the certificate is the same one.
  auto read = json::from_value<DeviceCert>(value);
  ASSERT_TRUE(read);
  // Holds only if the time was cut before it was stored: the JSON carries whole seconds, so a
  // certificate still holding the fraction would differ from the one read back.
  EXPECT_EQ(*read, cert);
}

}  // namespace
}  // namespace nimbrel::app::testing
