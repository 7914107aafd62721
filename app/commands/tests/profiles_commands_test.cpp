// The profile and set-up commands through the command table, against the fake server.
#include "app/commands/profiles_commands.h"

#include <gtest/gtest.h>

#include "app/commands/run_command.h"
#include "app/commands/setup_commands.h"
#include "app/identity/link_keys.h"
#include "app/servers/tests/servers_fixture.h"
#include "platform/runtime/task.h"
#include "testing/fakeserver/link_routes.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nimbrel::app::testing {
namespace {

using nlohmann::json;

// Shorthands over ServersFixture for running commands by name. The keychain already holds a main
// seed when a test begins, which is why profiles can be made at once and why the test without an
// identity first has to remove it.
struct ProfileCommandsTest : ServersFixture {
  ProfileCommandsTest() {
    Prefs prefs;
    prefs.device_name = "laptop";
    start(std::move(prefs));
    // The account lists go to the fake server only, never to the public rendezvous service.
    **state->rendezvous.write() = std::vector<std::string>{};
  }
  json ok(std::string_view name, json args = json::object()) {
    // `args` is copied here, not moved as in `error`, because the failure message below still
    // prints it.
    auto answer = wait(commands::run_command(state, name, args));
    EXPECT_TRUE(answer) << name << " " << args.dump() << ": " << (answer ? "" : answer.error().message());
    // After a failure the test goes on with a JSON null.
    return answer ? *answer : json();
  }
  std::string error(std::string_view name, json args = json::object()) {
    // A command that succeeds gives "ok", so a test expecting an error shows a plain mismatch.
    auto answer = wait(commands::run_command(state, name, std::move(args)));
    return answer ? "ok" : code_and_message(answer.error());
  }
  json enroll(std::string name = "ada") {
    // Every call registers a new token with the fake server and builds the link from it.
    return ok("server_enroll",
              {{"link", server.url() + "/enroll/" + fakeserver::add_enroll_token(server)}, {"username", name}});
  }
  // Takes any JSON, not just a boolean, so that a test can store a value of the wrong type. It
  // replaces the whole "setup" object.
  void set_phrase_confirmed(json value) {
    ASSERT_TRUE(change_prefs(*state, [&](Prefs& prefs) { prefs.extra["setup"] = {{"phraseConfirmed", value}}; }));
  }
};

TEST_F(ProfileCommandsTest, CreateListAndShowPhrases) {
  EXPECT_EQ(ok("profile_list"), json::array());
  // A name of blanks alone counts as no name. Blanks around a name are cut, so " home " below
  // becomes "home", but one inside it, as in "a b", is refused.
  EXPECT_EQ(error("profile_create", {{"name", " \t"}, {"phrase", "own"}}), "bad_request: a profile needs a name");
  const json home = ok("profile_create", {{"name", " home "}, {"phrase", "main"}});
  // Only a profile with its own phrase gets that phrase in the answer; one under the main phrase
  // has none of its own to show.
  EXPECT_FALSE(home.contains("phrase"));
  EXPECT_EQ(home["profile"]["name"], "home");
  const json work = ok("profile_create", {{"name", "work"}, {"phrase", "own"}});
  const std::string id = work["profile"]["id"];
  // Asking later gives the same words as the creation did.
  EXPECT_EQ(ok("profile_phrase", {{"id", id}}), (json{{"kind", "own"}, {"phrase", work["phrase"]}}));
  EXPECT_EQ(work["phrase"].get<std::string>().size() > 0, true);
  const json listed = ok("profile_list");
  ASSERT_EQ(listed.size(), 2u);
  // Profiles are listed in the order they were made, so "work" is the second.
  EXPECT_EQ(listed[1]["id"], id);
  EXPECT_EQ(ok("profile_phrase", {{"id", home["profile"]["id"]}})["kind"], "main");
  EXPECT_EQ(error("profile_create", {{"name", "a b"}, {"phrase", "main"}}),
            "bad_request: a profile name has no spaces, @ or /, and at most 64 characters");

  std::string lower = id;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Ids are compared with their case. An id without capital letters would equal its lowered form
  // and be found, so the check is skipped then.
  if (lower != id) {
    EXPECT_EQ(error("profile_phrase", {{"id", lower}}), "not_found: no profile " + lower);
  }
  // The profile stays in the settings and only its seed goes, which gives a different not_found
  // text from that of an unknown id.
  ASSERT_TRUE(keychain->remove("profile-seed:" + id));
  EXPECT_EQ(error("profile_phrase", {{"id", id}}), "not_found: that phrase is not on this device");
}

TEST_F(ProfileCommandsTest, NoIdentityNoProfile) {
  ASSERT_TRUE(keychain->remove(std::string(main_seed_entry)));
  // Even a profile with its own phrase needs the main seed to be there first.
  EXPECT_EQ(error("profile_create", {{"name", "x"}, {"phrase", "own"}}),
            "not_found: create or restore an identity first");
  EXPECT_EQ(ok("profile_list"), json::array());
}

TEST_F(ProfileCommandsTest, RemovingAProfileForgetsItsAccountsAndSeeds) {
  const json own = ok("profile_create", {{"name", "work"}, {"phrase", "own"}});
  const std::string id = own["profile"]["id"];
  const json main = ok("profile_create", {{"name", "home"}, {"phrase", "main"}});
  ASSERT_TRUE(entry("profile-seed:" + id));

  EXPECT_EQ(ok("profile_remove", {{"id", id}}), json::object());
  EXPECT_FALSE(entry("profile-seed:" + id));
  // Removing "work" takes only that profile's seed, as "home" still depends on the main one.
  EXPECT_TRUE(entry("main-seed"));
  EXPECT_EQ(error("profile_remove", {{"id", id}}), "not_found: no profile " + id);

  // A main profile waits for the phrase to be confirmed; an own one does not.
  set_phrase_confirmed(false);
  EXPECT_EQ(error("profile_remove", {{"id", main["profile"]["id"]}}),
            "bad_request: confirm the recovery phrase first: without it, a removed profile cannot come back");
  // With the text "no" stored in place of false, the main profiles further down can be removed:
  // the value is not read as a refusal.
  set_phrase_confirmed("no");
  enroll();
  ASSERT_EQ(state->prefs().servers.size(), 1u);
  // Copied now, since the account's record is gone from the settings by the end of the test.
  const std::string account_profile = *state->prefs().servers[0].profile;
  ASSERT_TRUE(entry("token:" + server.url()));
  // A reset is refused as long as an account exists, whereas profiles without accounts do not stop
  // it, as the next test shows.
  EXPECT_EQ(error("identity_reset"),
            "conflict: this identity already has an account on a server; remove its profiles in Settings → Profiles "
            "instead");
  for (const ProfileRecord& profile : state->prefs().profiles) {
    EXPECT_EQ(ok("profile_remove", {{"id", profile.id}}), json::object()) << profile.name;
  }
  // Removing the profiles has closed the account as well: its token is out of the keychain, its
  // record out of the settings, and the server has received a logout.
  EXPECT_FALSE(entry("token:" + server.url()));
  EXPECT_TRUE(state->prefs().servers.empty());
  EXPECT_FALSE(sent("/auth/logout").empty());
  // The last main profile takes the main seed with it; the device seed stays.
  EXPECT_FALSE(entry("main-seed"));
  EXPECT_TRUE(entry("device-seed"));
  EXPECT_FALSE(account_profile.empty());
}

TEST_F(ProfileCommandsTest, IdentityResetKeepsTheDeviceSeedAndOtherSetup) {
  const std::string id = ok("profile_create", {{"name", "work"}, {"phrase", "own"}})["profile"]["id"];
  ASSERT_TRUE(change_prefs(*state, [&](Prefs& prefs) {
    prefs.extra["setup"] = {{"phraseConfirmed", true}, {"theme", "dark"}};
  }));
  EXPECT_EQ(ok("identity_reset"), json::object());
  // Only "phraseConfirmed" is taken out, as it speaks of a phrase that no longer exists; the rest
  // of "setup" stays.
  EXPECT_EQ(state->prefs().extra["setup"], (json{{"theme", "dark"}}));
  EXPECT_TRUE(state->prefs().profiles.empty());
  EXPECT_FALSE(entry("main-seed"));
  EXPECT_TRUE(entry("device-seed"));
  EXPECT_FALSE(entry("profile-seed:" + id));
  // A second reset finds nothing to forget and still succeeds.
  EXPECT_EQ(ok("identity_reset"), json::object());
}

// The answers' exact text: which keys are there (a profile's number only under the main
// phrase, a main profile's phrase never), and integers written as integers.
TEST_F(ProfileCommandsTest, AnswersKeepTheirText) {
  const json made = enroll();
  const json own = ok("profile_create", {{"name", "work"}, {"phrase", "own"}});
  const Prefs prefs = state->prefs();
  ASSERT_EQ(prefs.servers.size(), 1u);
  const ServerRecord& account = prefs.servers[0];
  const std::string url = server.url();
  // The dump writes object keys in alphabetical order, which fixes the text; the names, tags and
  // ids differ between runs and are taken from the stored settings.
  EXPECT_EQ(made.dump(), R"({"name":")" + account.name + R"(","profile":")" + *account.profile +
                             R"(","serverId":")" + std::string(fake_server_id) + R"(","status":"ok","tag":")" +
                             *account.tag + R"(","url":")" + url + R"(","username":"ada"})");
  // The list holds the very object that enrolling answered, key for key.
  EXPECT_EQ(ok("servers_list").dump(), "[" + made.dump() + "]");

  std::vector<std::string> listed;
  // The expected rows are built in the order of the stored profiles, which is the order
  // profile_list must keep.
  for (const ProfileRecord& p : prefs.profiles) {
    if (p.phrase == PhraseKind::own) {
      listed.push_back(R"({"id":")" + p.id + R"(","name":"work","phrase":"own","servers":[],"tag":")" + p.tag + R"("})");
    } else {
      // The enrolment made this profile itself, named after the user and numbered 0 as the first
      // under the main phrase.
      listed.push_back(R"({"id":")" + p.id + R"(","n":0,"name":"ada","phrase":"main","servers":[{"name":")" +
                       account.name + R"(","tag":")" + *account.tag + R"(","url":")" + url +
                       R"(","username":"ada"}],"tag":")" + p.tag + R"("})");
    }
  }
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(ok("profile_list").dump(), "[" + listed[0] + "," + listed[1] + "]");
  EXPECT_EQ(own.dump(), R"({"phrase":")" + own["phrase"].get<std::string>() + R"(","profile":{"id":")" +
                            own["profile"]["id"].get<std::string>() + R"(","name":"work","phrase":"own","servers":[],"tag":")" +
                            own["profile"]["tag"].get<std::string>() + R"("}})");
}

TEST_F(ProfileCommandsTest, SetupCommands) {
  const json templates = ok("template_list");
  ASSERT_EQ(templates.size(), 2u);
  EXPECT_EQ(templates[0]["id"], "blank");
  EXPECT_EQ(templates[1], (json{{"description", "Sources go in, a wiki grows out of them. Daily notes, subject pages "
                                                 "and deliverables, with the ingest, lint, morning brief and delegated "
                                                 "jobs set up."},
                                {"id", "second-brain"},
                                {"name", "Second brain"},
                                {"needsModel", true}}));

  const json hardware = ok("hardware_info");
  EXPECT_EQ(hardware["os"], "linux");
  // Processors that are online, not those merely configured.
  EXPECT_EQ(hardware["cpus"], ::sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_TRUE(hardware["gpus"].is_array());

  // The address in the payload ends in a slash, and the answer gives it without one.
  const std::string payload = "nimbrel://link?server=" + server.url() + "/&code=c1&ephemeralPub=e1";
  const json first = ok("device_link_fingerprint", {{"payload", payload}});
  EXPECT_EQ(first["server"], server.url());
  // The fingerprint is 16 characters long and, as the next call shows, the same each time for the
  // same payload.
  EXPECT_EQ(first["fingerprint"].get<std::string>().size(), 16u);
  EXPECT_EQ(ok("device_link_fingerprint", {{"payload", payload}}), first);
  // This payload has no ephemeralPub, and its server is not a URL.
  EXPECT_EQ(error("device_link_fingerprint", {{"payload", "nimbrel://link?server=x&code=c"}}),
            "bad_request: not a device link QR");
}

TEST(HardwareInfo, ReadsTheGpuTable) {
  using Gpus = std::vector<commands::GpuInfo>;
  struct Case {
    std::string output;
    Gpus gpus;
  };
  // Each line is split at its last comma, so a card's name may hold commas, and the number counts
  // MiB: 24564 * 1048576 = 25757220864. Lines without a usable number are left out.
  // 18446744073709551615 still fits 64 bits but overflows once multiplied, and the next number
  // does not fit at all. A leading plus is accepted, but not a plus alone.
  const Case cases[] = {
      {"NVIDIA GeForce RTX 4090, 24564", {{25757220864ull, "NVIDIA GeForce RTX 4090"}}},
      {"Card, with comma, 1\r\nno comma\nBad, [N/A]\nX, +2\n", {{1048576, "Card, with comma"}, {2097152, "X"}}},
      {"Huge, 18446744073709551615\nOver, 18446744073709551616\nEmpty, \nSign, +\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(commands::gpus_from(c.output), c.gpus) << c.output;
}


// A stand-in nvidia-smi on PATH, and getconf for the figures the system reports.
TEST(HardwareInfo, RunsTheGpuToolFromPathAndCountsAsGetconf) {
  nimbrel::testing::TempDir bin;
  const auto tool = bin.path() / "nvidia-smi";
  nimbrel::testing::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  // getconf is called by its full path, and a failed run gives 0, which then fails the comparison.
  auto figure = [](const char* name) {
    auto run = nimbrel::testing::run_program({"/usr/bin/getconf", name}, {});
    return run && run->exit_code == 0 ? std::stoull(run->output) : 0ull;
  };
  // The second script prints a good row but exits with 6, so its output must be ignored. The third
  // prints only if both options are among its arguments in that order, which ties the result to
  // how the tool is called.
  const struct {
    std::string script;
    json gpus;
  } cases[] = {
      {"printf 'Card, with comma, 8\\nBroken, [N/A]\\n'", json::array({{{"memoryBytes", 8388608}, {"name", "Card, with comma"}}})},
      {"echo 'A, 1'; exit 6", json::array()},
      {"case \"$*\" in *--query-gpu=name,memory.total*--format=csv,noheader,nounits*) echo 'Q, 2';; esac",
       json::array({{{"memoryBytes", 2097152}, {"name", "Q"}}})},
  };
  for (const auto& c : cases) {
    {
      // The stream lives in a block of its own so that the script is written out and closed before
      // it runs; Linux refuses to execute a file that is still open for writing.
      std::ofstream out(tool);
      out << "#!/bin/sh\n" << c.script << "\n";
    }
    // A file made by a stream is not executable, so the right to run it has to be added.
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    const json info = *nimbrel::json::to_value(commands::probe_hardware());
    EXPECT_EQ(info["gpus"], c.gpus) << c.script;
    EXPECT_EQ(info["cpus"], figure("_NPROCESSORS_ONLN"));
    // Total memory is the number of physical pages times the size of one.
    EXPECT_EQ(info["memoryBytes"], figure("_PHYS_PAGES") * figure("PAGESIZE"));
    EXPECT_EQ(info["arch"], "x86_64");
  }
}

}  // namespace
}  // namespace nimbrel::app::testing
