// The background commands through the real program, one run per step: what one run
// changes, the next run reads back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/codec/rfc3339.h"
#include "platform/keychain/map_keychain.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/headless_program.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::program {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Binary mode keeps the bytes as they are, so two reads can prove a file unchanged. A file that
// cannot be opened reads as an empty string.
std::string read_text(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The clock's own tick differs between platforms; the cast fixes it at nanoseconds so that times
// compare with what codec::parse_rfc3339 gives.
codec::UtcTime wall_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

class BackgroundProgram : public ::testing::Test {
 protected:
  // A device of ada's with its settings and token, and a copy of one vault.
  void SetUp() override {
    std::string token;
    server.with_model([&](fakeserver::Model& m) {
      const std::string ada = m.add_user("ada");
      const std::string device = m.add_device(ada, "alpha");
      token = m.issue_token(device);
      // Filled inside the callback because the device id exists only here; token and prefs carry
      // the values out to the steps below.
      prefs = {{"deviceName", "alpha"},
               {"servers",
                {{{"url", server.url()},
                  {"serverId", "01HZX3Q7N7B0V5Y8K4W2C6M9AC"},
                  {"name", "home"},
                  {"username", "ada"},
                  {"deviceId", device}}}}};
    });
    stdfs::create_directories(data);
    stdfs::create_directories(copy);
    // The temporary stream closes at the end of the statement, so the settings are complete on
    // disk before the first run reads them.
    std::ofstream(data / "prefs.json") << prefs.dump();
    auto keychain = keychain::FileKeychain::open(keychain_file);
    // The token's key ends in the same URL that prefs.json names for the server; the two must
    // agree for a run to find its token.
    ASSERT_TRUE(keychain && keychain->set("token:" + server.url(), token));

    const json created = run("vault_create", {{"server", server.url()}, {"name", "Plans"}});
    ASSERT_TRUE(created.is_object());
    vault = created["id"];
    ASSERT_EQ(run("vault_add_copy", {{"vault", vault}, {"path", copy.string()}})["mode"], "copy");
  }

  nimbrel::testing::HeadlessProgram program() const {
    return {.program = NIMBREL_PROGRAM, .home = temp.path(), .data = data, .keychain_file = keychain_file,
            .more_environment = {"TZ=UTC"}};
  }
  json run(const std::string& name, const json& args) { return program().run(name, args); }
  json failure(const std::string& name, const json& args) { return program().failure(name, args); }
  // Reads the file itself rather than asking the program. Null means no pause is stored, an empty
  // object a pause without an end.
  json stored_pause() {
    const json stored = json::parse(read_text(data / "prefs.json"));
    return stored.contains("syncPause") ? stored["syncPause"] : json();
  }

  fakeserver::FakeServer server;
  // Declared ahead of data, keychain_file and copy, whose initializers call temp.path(); members
  // are initialized in this order.
  nimbrel::testing::TempDir temp;
  stdfs::path data = temp.path() / "data";
  stdfs::path keychain_file = temp.path() / "keychain";
  stdfs::path copy = temp.path() / "Plans";
  json prefs;
  std::string vault;
};

TEST_F(BackgroundProgram, APauseOutlivesTheRunUntilResumed) {
  EXPECT_EQ(run("background_get", json::object()),
            (json{{"label", "Synced"}, {"paused", false}, {"startAtLogin", false}, {"startAtLoginAvailable", false},
                  {"summary", "synced"}, {"waiting", 0}}));

  // Floored so that the lower bound also holds if the end is written in whole seconds: a pause
  // begun at 10:00:00.7 may end at 11:30:00, still 90 minutes after 10:00:00.
  const auto before = std::chrono::floor<std::chrono::seconds>(wall_now());
  const json timed = run("background_pause", {{"paused", true}, {"minutes", 90}});
  ASSERT_TRUE(timed.contains("pausedUntil")) << timed;
  const std::string until_text = timed["pausedUntil"];
  const auto until = codec::parse_rfc3339(until_text);
  ASSERT_TRUE(until);
  EXPECT_GE(*until, before + 90min);
  EXPECT_LE(*until, wall_now() + 90min);
  // TZ=UTC: the local time of the line is the UTC one.
  const json read = run("background_get", json::object());
  // Characters 11 to 15 of the timestamp are hours and minutes: 2024-05-01T09:30:00Z gives 09:30.
  EXPECT_EQ(read, (json{{"label", "Sync paused until " + until_text.substr(11, 5)}, {"paused", true},
                        {"pausedUntil", until_text}, {"startAtLogin", false}, {"startAtLoginAvailable", false},
                        {"summary", "paused"}, {"waiting", 0}}));
  EXPECT_EQ(run("sync_status", {{"vault", vault}})["state"], "offline");

  // No minutes: this pause replaces the timed one, and the earlier end must not survive in the
  // settings.
  run("background_pause", {{"paused", true}});
  EXPECT_EQ(stored_pause(), json::object());
  const json endless = run("background_get", json::object());
  EXPECT_EQ(endless["paused"], true);
  EXPECT_EQ(endless["label"], "Sync paused");
  EXPECT_FALSE(endless.contains("pausedUntil"));
  EXPECT_EQ(stored_pause(), json::object()) << "a new run keeps a pause until resumed";

  run("background_pause", {{"paused", false}});
  // Null, not an empty object: the key has to be gone, since {} would still mean paused.
  EXPECT_EQ(stored_pause(), json());
  const json resumed = run("background_get", json::object());
  EXPECT_EQ(resumed["paused"], false);
  EXPECT_EQ(resumed["label"], "Synced");
  EXPECT_EQ(run("sync_status", {{"vault", vault}})["state"], "synced");
}

TEST_F(BackgroundProgram, StartAtLoginAndQuitNeedTheDesktop) {
  // Taken before the refused command, so the comparison below shows that a failure leaves the
  // settings byte for byte.
  const std::string stored = read_text(data / "prefs.json");
  EXPECT_EQ(failure("background_autostart", {{"enabled", true}}),
            (json{{"code", "unavailable"}, {"message", "start at login needs the desktop app"}, {"details", json::object()}}));
  EXPECT_EQ(read_text(data / "prefs.json"), stored);
  EXPECT_EQ(failure("app_quit", json::object()),
            (json{{"code", "unavailable"}, {"message", "nothing to quit in a headless run"}, {"details", json::object()}}));
  // The minutes are checked even when resuming, where they would have no use.
  EXPECT_EQ(failure("background_pause", {{"paused", false}, {"minutes", 0}})["message"], "minutes must be at least 1");
}

}  // namespace
}  // namespace nimbrel::program
