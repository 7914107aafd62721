// The identity, QR sign-in and device-link commands through the command table, against the
// fake server.
#include "app/commands/identity_commands.h"

#include <gtest/gtest.h>

#include "app/commands/device_link_commands.h"
#include "app/commands/run_command.h"
#include "app/identity/link_keys.h"
#include "app/identity/recovery_phrase.h"
#include "app/servers/tests/servers_fixture.h"
#include "libs/contracts/key_labels.h"
#include "platform/runtime/task.h"
#include "testing/fakeserver/auth_routes.h"
#include "testing/fakeserver/link_routes.h"

namespace nimbrel::app::testing {
namespace {

using nlohmann::json;

struct IdentityCommandsTest : ServersFixture {
  IdentityCommandsTest() {
    // The name set here lets a test see whether a refused command changed it.
    Prefs prefs;
    prefs.device_name = "laptop";
    start(std::move(prefs));
  }
  CommandResult run(const SharedState& on, std::string_view name, json args) {
    return wait(commands::run_command(on, name, std::move(args)));
  }
  // A null state stands for this fixture's own device; the link tests pass that of the second
  // device to run a command there.
  json ok(std::string_view name, json args, const SharedState& on = nullptr) {
    auto answer = run(on ? on : state, name, args);
    EXPECT_TRUE(answer) << name << " " << args.dump() << ": " << (answer ? "" : answer.error().message());
    return answer ? *answer : json();
  }
  std::string error(std::string_view name, json args, const SharedState& on = nullptr) {
    auto answer = run(on ? on : state, name, std::move(args));
    return answer ? "ok" : code_and_message(answer.error());
  }
  // The fixture starts with both seeds in its keychain, so a test of a device without an identity
  // has to remove them first. A failed ASSERT here leaves only this helper, and the test goes on.
  void forget_seeds() {
    ASSERT_TRUE(keychain->remove(std::string(main_seed_entry)));
    ASSERT_TRUE(keychain->remove(std::string(device_seed_entry)));
  }
  // This device enrolled on the fake as `name`.
  json enroll(std::string name = "ada") {
    // The token must be known to the fake before the link is used, which is why it is added while
    // the link is put together.
    return ok("server_enroll",
              {{"link", server.url() + "/enroll/" + fakeserver::add_enroll_token(server)}, {"username", name}});
  }
};

TEST_F(IdentityCommandsTest, CreateThenStatusAndPhrase) {
  forget_seeds();
  EXPECT_EQ(ok("identity_status", json::object()), (json{{"exists", false}}));
  EXPECT_EQ(error("identity_phrase", json::object()), "not_found: no identity on this device");
  // The empty device name is kept as it is, while the profile name loses the blanks around it.
  const json created = ok("identity_create", {{"deviceName", ""}, {"profileName", "  alice "}});
  const std::string phrase = created["phrase"];
  // 23 blanks separate 24 words.
  EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 23);
  EXPECT_EQ(created["profile"]["name"], "alice");
  EXPECT_EQ(created["profile"]["n"], 0);
  EXPECT_EQ(created["profile"]["phrase"], "main");
  EXPECT_EQ(created["profile"]["servers"], json::array());
  EXPECT_EQ(ok("identity_phrase", json::object()), (json{{"phrase", phrase}}));
  EXPECT_EQ(ok("identity_status", json::object()), (json{{"exists", true}, {"deviceName", ""}}));
  // The phrase names the stored seed, and a device seed was made.
  auto seed = identity::parse_recovery_phrase(phrase);
  ASSERT_TRUE(seed);
  // The keychain holds the very bytes the phrase parses to, so the words alone are enough to bring
  // the identity back.
  EXPECT_EQ(entry("main-seed"), codec::encode_base64url(seed->view()));
  EXPECT_TRUE(entry("device-seed"));
  // A second create must fail, or it would overwrite the seed of the first.
  EXPECT_EQ(error("identity_create", {{"deviceName", "x"}}), "conflict: this device already holds an identity");
}

TEST_F(IdentityCommandsTest, CreateRefusalsLeaveTheDeviceUntouched) {
  forget_seeds();
  // One name for each rule: a blank, an @, a slash, and 65 characters, one more than allowed.
  for (const std::string& name : std::vector<std::string>{"a b", "a@b", "a/b", std::string(65, 'x')}) {
    EXPECT_EQ(error("identity_create", {{"deviceName", "pc"}, {"profileName", name}}),
              "bad_request: a profile name has no spaces, @ or /, and at most 64 characters")
        << name;
  }
  // The name is refused before a seed is stored or the device name is set, so a failed create can
  // simply be tried again.
  EXPECT_FALSE(entry("main-seed"));
  EXPECT_FALSE(entry("device-seed"));
  EXPECT_EQ(state->prefs().device_name, "laptop");
  // An own profile's seed is an identity too.
  ASSERT_TRUE(keychain->set("profile-seed:01JF0000000000000000000002", seed_text(7)));
  Prefs prefs;
  // The id is the one in the keychain entry's name above, and that ties the stored seed to this
  // profile. There is no main seed here, so this profile alone must make create refuse.
  prefs.profiles.push_back({"01JF0000000000000000000002", std::nullopt, "w", "TTTT", PhraseKind::own});
  start(prefs);
  EXPECT_EQ(error("identity_create", {{"deviceName", "pc"}}), "conflict: this device already holds an identity");
}

TEST_F(IdentityCommandsTest, PhraseOfTheOlderEntryAndRestoreRefusals) {
  ASSERT_TRUE(keychain->remove(std::string(main_seed_entry)));
  ASSERT_TRUE(keychain->set("identity-seed", seed_text(9)));
  // Decoded by hand so that the expected phrase is worked out from the bytes and not from another
  // command.
  const auto seed = *codec::decode_base64url(seed_text(9));
  EXPECT_EQ(ok("identity_phrase", json::object())["phrase"],
            identity::phrase_of(std::span<const std::uint8_t, 32>(seed.data(), 32)));
  // A seed that is one byte short is an error; it is not turned into a shorter phrase.
  ASSERT_TRUE(keychain->set("identity-seed", seed_text(9, 31)));
  EXPECT_EQ(error("identity_phrase", json::object()), "internal: seed size");
  // The phrase is read before anything else happens.
  EXPECT_EQ(error("identity_restore", {{"phrase", "legal winner thank year wave sausage worth useful legal winner "
                                                  "thank yellow"},
                                       {"deviceName", "pc"}}),
            "bad_request: a recovery phrase has 24 words");
  // One word is no valid phrase of any length, so it gets the general message. The twelve words
  // above form a valid phrase and are refused for their number.
  EXPECT_EQ(error("identity_restore", {{"phrase", "abandon"}, {"deviceName", "pc"}}),
            "bad_request: that is not a valid 24-word recovery phrase");
}

TEST_F(IdentityCommandsTest, RestoreWithoutAListAsksForAServerOrKeepsThePhrase) {
  forget_seeds();
  **state->rendezvous.write() = std::vector<std::string>{};
  // The published 24-word vector of 32 zero bytes.
  std::string phrase;
  // 23 times the same word and a different last one, since the last word also carries the
  // checksum.
  for (int i = 0; i < 23; ++i) phrase += "abandon ";
  phrase += "art";
  // Compares the whole answer as text, which works because the JSON object keeps its keys sorted.
  // With no server given and the rendezvous list empty there is nobody to ask, hence tried is
  // false.
  EXPECT_EQ(ok("identity_restore", {{"phrase", phrase}, {"deviceName", "pc"}}).dump(),
            R"({"needsServer":true,"profiles":[],"servers":[],"source":"none","tried":false,"unreachable":[],)"
            R"("vaults":[]})");
  // The first call stores nothing, so the user can still name a server or give up.
  EXPECT_FALSE(entry("main-seed"));
  // The same call with keepAnyway accepts that no list was found, stores the seed and sets up a
  // main profile.
  const json kept = ok("identity_restore", {{"phrase", phrase}, {"deviceName", "pc"}, {"keepAnyway", true}});
  EXPECT_EQ(kept["source"], "none");
  EXPECT_EQ(kept["needsServer"], false);
  EXPECT_EQ(kept["kind"], "main");
  EXPECT_FALSE(kept.contains("tried"));
  ASSERT_EQ(kept["profiles"].size(), 1u);
  EXPECT_EQ(kept["profiles"][0]["phrase"], "main");
  EXPECT_EQ(entry("main-seed"), codec::encode_base64url(std::vector<std::uint8_t>(32, 0)));
}

TEST_F(IdentityCommandsTest, QrSignInIsSignedWithTheDeviceKey) {
  enroll();
  const std::string code = fakeserver::start_browser_qr(server);
  // Trailing "/" on the server, a code given twice: the last one counts.
  const std::string payload = "https://browser.example/x?code=old&server=" + server.url() + "%2F&code=" + code;
  // The answer gives the address without the trailing slash, so it was brought to the form the
  // device enrolled with before the lookup.
  EXPECT_EQ(ok("qr_login_approve", {{"payload", payload}}), (json{{"server", server.url()}}));
  fakeserver::with_fake_links(server, [&](fakeserver::FakeLinks& links) {
    // The code now has a device on the fake's side, so the approval arrived as one made by a
    // device.
    EXPECT_TRUE(links.qr_codes.at(code).device_id.has_value());
  });
  // The same fields without a "?" before them are not taken as a query.
  EXPECT_EQ(error("qr_login_approve", {{"payload", "server=" + server.url() + "&code=" + code}}),
            "bad_request: not a sign-in QR");
  EXPECT_EQ(error("qr_login_approve", {{"payload", "?server=ftp://x&code=c"}}),
            "bad_request: a server URL starts with http:// or https://");
  // Clears the log so that the check below proves the next command sent nothing.
  server.clear_log();
  // The server named in a QR is looked up among those this device is enrolled on, and a stranger
  // is turned away before a request goes out.
  EXPECT_EQ(error("qr_login_approve", {{"payload", "?server=https://elsewhere.example&code=c"}}),
            "not_found: this device is not enrolled on https://elsewhere.example");
  EXPECT_TRUE(server.requests().empty());
  // Here the server is known, so the refusal is about the code.
  EXPECT_EQ(error("qr_login_approve", {{"payload", "?server=" + server.url() + "&code=unknown"}}),
            "not_found: no such sign-in");
}

// Two devices: A holds the identity and approves, B scans. B ends with A's seeds and logs in
// as the profile A's account belongs to.
struct DeviceLinkTest : IdentityCommandsTest {
  // The second device has a keychain, prefs and a thread pool of its own, so what arrives there
  // must have come through the server.
  StateFixture other;
  SharedState joining;
  // The first value is the pause between two polls, the second the longest wait. Twenty seconds
  // leave room for a slow machine, while a normal run ends after a few polls.
  commands::LinkTimings quick{std::chrono::milliseconds(20), std::chrono::seconds(20)};

  DeviceLinkTest() {
    Prefs prefs;
    prefs.device_name = "phone";
    joining = other.make(prefs, {}, true);
  }
  ~DeviceLinkTest() override {
    // The state is released before its pool is stopped, and join waits for the threads to end,
    // because the members of other are destroyed right after this body.
    joining.reset();
    other.pool->stop();
    other.pool->join();
  }
  // Returns while the scan is still running on the second device's pool. The scan waits for an
  // approval that the test itself gives later, so waiting for it here would end in a timeout.
  runtime::TaskHandle<Result<commands::LinkedServers, ShellError>> scan(json args, std::optional<commands::LinkTimings> timings = {}) {
    // The record is used without a check, so args must decode.
    auto record = commands::deserialize<commands::identity_args::LinkScanArgs>(args);
    return runtime::spawn_task(other.runner.executor(), commands::scan_link(joining, *record, timings.value_or(quick)));
  }
};

TEST_F(DeviceLinkTest, LinksASecondDevice) {
  const json enrolled = enroll();
  // The trailing slash is given on purpose: the payload below must hold the address without it.
  const json started = ok("device_link_start", {{"server", server.url() + "/"}});
  const std::string code = started["code"];
  const std::string payload = started["payload"];
  EXPECT_TRUE(payload.starts_with("nimbrel://link?server=" + percent_encode(server.url()) + "&code="));
  EXPECT_TRUE(started["expiresAt"].is_string());
  EXPECT_FALSE(started["qrPng"].get<std::string>().empty());

  // What the new device shows before it scans is what the approving device will show.
  const auto shown = wait(commands::run_command(joining, "device_link_fingerprint", {{"payload", payload}}));
  ASSERT_TRUE(shown) << shown.error().message();
  // From here the two devices run side by side: the scan announces its keys, which ends the poll
  // below, and then waits for the approval.
  auto scanning = scan({{"payload", payload}, {"deviceName", "phone"}});
  auto polled = wait(commands::poll_link(state, {code}, quick));
  ASSERT_TRUE(polled) << polled.error();
  // The fingerprint shown before the scan equals the one polled after it, so both commands on the
  // new device used the same keys for this payload. With new keys for each command the user would
  // compare two different texts.
  EXPECT_EQ(polled->fingerprint, (*shown)["fingerprint"]);
  // The fingerprint covers both keys B announced, as B's own computation shows.
  json announced;
  fakeserver::with_fake_links(server, [&](fakeserver::FakeLinks& links) { announced = *links.links.at(code).announced; });
  EXPECT_EQ(polled->device_pub, announced["devicePub"]);
  EXPECT_EQ(polled->fingerprint, identity::link_fingerprint(announced["devicePub"].get<std::string>(), announced["ephemeralPub"].get<std::string>()));

  // An empty fingerprint counts as a mismatch and not as leave to skip the comparison. The refusal
  // keeps the link open, so the next call can still approve it.
  EXPECT_EQ(error("device_link_approve", {{"code", code}, {"fingerprint", ""}}),
            "conflict: the fingerprint does not match the device that scanned");
  // Blanks around the fingerprint are ignored.
  EXPECT_EQ(ok("device_link_approve", {{"code", code}, {"fingerprint", " " + polled->fingerprint + " "}}),
            json::object());
  // Approval ends the link on this device, so its code is no longer known.
  EXPECT_EQ(error("device_link_poll", {{"code", code}}), "not_found: no link in progress with that code");

  // Joined only after the approval, since the scan cannot finish before it.
  auto scanned = wait(scanning.join());
  ASSERT_TRUE(scanned);
  ASSERT_TRUE(*scanned) << scanned->error();
  ASSERT_EQ((*scanned)->servers.size(), 1u);
  const auto first = *nimbrel::json::to_value((*scanned)->servers[0]);
  EXPECT_EQ(first["url"], server.url());
  EXPECT_EQ(first["profile"], enrolled["profile"]);
  // The second device now holds the first one's main seed, and further down its profiles are equal
  // as well.
  EXPECT_EQ(*other.keychain->get("main-seed"), main_seed);
  EXPECT_EQ(joining->prefs().device_name, "phone");
  EXPECT_EQ(joining->prefs().profiles, state->prefs().profiles);
  // Two devices on the account now.
  const auto account = fakeserver::account_named(server, "ada");
  ASSERT_TRUE(account);
  EXPECT_EQ(fakeserver::devices_of(server, account->user_id).size(), 2u);
}

TEST_F(DeviceLinkTest, ADifferentMainPhraseOnTheNewDeviceIsKept) {
  enroll();
  const std::string own = seed_text(50);
  // The new device already has a main phrase, unlike the one the first device is going to send.
  ASSERT_TRUE(other.keychain->set("main-seed", own));
  const json started = ok("device_link_start", {{"server", server.url()}});
  auto scanning = scan({{"payload", started["payload"]}, {"deviceName", "phone"}});
  auto polled = wait(commands::poll_link(state, {started["code"].get<std::string>()}, quick));
  ASSERT_TRUE(polled);
  // The approving side succeeds; it is the new device that refuses, once it sees which seed it was
  // sent.
  ok("device_link_approve", {{"code", started["code"]}, {"fingerprint", polled->fingerprint}});
  auto scanned = wait(scanning.join());
  // The outer result says that the task ran to its end, the inner one that the command failed.
  ASSERT_TRUE(scanned && !*scanned);
  EXPECT_EQ(code_and_message(scanned->error()), "conflict: this device already holds a different main phrase");
  // The seed that was there is untouched and no profile was added, so the refusal leaves nothing
  // half done.
  EXPECT_EQ(*other.keychain->get("main-seed"), own);
  EXPECT_TRUE(joining->prefs().profiles.empty());
}

TEST_F(DeviceLinkTest, RefusalsAndBoundedWaits) {
  // Asked before the device is enrolled, so there is no session the link could be started with.
  EXPECT_EQ(error("device_link_start", {{"server", server.url()}}), "not_found: no session on " + server.url());
  enroll();
  EXPECT_EQ(error("device_link_poll", {{"code", "nope"}}), "not_found: no link in progress with that code");
  const json first = ok("device_link_start", {{"server", server.url()}});
  // Starting a second link drops the first, whose code is unknown from then on.
  const json second = ok("device_link_start", {{"server", server.url()}});
  EXPECT_EQ(error("device_link_approve", {{"code", first["code"]}, {"fingerprint", "x"}}),
            "not_found: no link in progress with that code");
  // Nobody scans: the wait ends with the server's not_found.
  auto waited = wait(commands::poll_link(state, {second["code"].get<std::string>()}, {std::chrono::milliseconds(10), std::chrono::milliseconds(50)}));
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().code, ErrorCode::not_found);

  // Each payload lacks something a link needs: the first has no query, the second no ephemeralPub,
  // the third no server.
  for (const std::string& payload : std::vector<std::string>{"nimbrel://link", "nimbrel://link?server=" + server.url() + "&code=c",
                                    "?code=c&ephemeralPub=e"}) {
    EXPECT_EQ(error("device_link_scan", {{"payload", payload}, {"deviceName", "p"}}, joining),
              "bad_request: not a device link QR")
        << payload;
  }
  // Nobody approves: the scan ends with not_found, the device seed it made stays.
  EXPECT_FALSE(other.keychain->get("device-seed").value_or(std::nullopt));
  // Shorter timings than quick, because here the wait is meant to run out: 100 milliseconds
  // instead of 20 seconds.
  auto scanning = scan({{"payload", second["payload"]}, {"deviceName", "phone"}},
                       commands::LinkTimings{std::chrono::milliseconds(10), std::chrono::milliseconds(100)});
  auto scanned = wait(scanning.join());
  ASSERT_TRUE(scanned && !*scanned);
  EXPECT_EQ(scanned->error().code, ErrorCode::not_found);
  EXPECT_TRUE(other.keychain->get("device-seed").value_or(std::nullopt));
  // Without an approval no main seed reaches the new device.
  EXPECT_FALSE(other.keychain->get("main-seed").value_or(std::nullopt));
}

}  // namespace
}  // namespace nimbrel::app::testing
