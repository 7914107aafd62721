// Two devices of one user: B runs the desktop program hidden, A writes a page and syncs from
// the command line. The page reaches B's folder with no command to B, because the server's
// change frame on B's events socket woke B's background loop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "platform/keychain/map_keychain.h"
#include "testing/fakeserver/events_hub.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/run_environment.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::program {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// A missing file reads as an empty string and not as an error, so a poll can compare the content
// before the file exists. Binary mode keeps the bytes unchanged.
std::string file_text(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls for up to two minutes: sanitizer builds start slowly.
bool eventually(const std::function<bool()>& done) {
  // 1200 rounds of 100 ms make 120 seconds, plus the time spent in the checks. The condition is
  // tested before the first sleep, so one that already holds costs no wait.
  for (int i = 0; i < 1200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Only the name is given at construction; seed() fills in the home and the id. The paths are
// derived from home, so they are meaningful only after that.
struct Device {
  std::string name;
  stdfs::path home{};
  std::string id{};
  stdfs::path data() const { return home / "data"; }
  stdfs::path keychain() const { return home / "keychain"; }
  stdfs::path copy() const { return home / "Plans"; }
};

// Both devices belong to one user on one server, and each has its own directory under the same
// temporary root. At most one desktop process is tracked, and TearDown ends it before the server
// and the directories are destroyed.
class TwoDevicesDesktop : public ::testing::Test {
 protected:
  // A skip here leaves out the test body, but TearDown still runs, with desktop_pid at 0.
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
      GTEST_SKIP() << "needs a display and a session bus: run under xvfb-run -a dbus-run-session";
    std::string ada;
    server.with_model([&](fakeserver::Model& m) { ada = m.add_user("ada"); });
    // The loop goes over pointers because a braced list of Device values would hold copies, and
    // seed() would then fill in the copies.
    for (Device* device : {&alpha, &beta}) seed(*device, ada);
  }

  void TearDown() override {
    // The guard matters: kill with pid 0 would signal the test's whole process group.
    if (desktop_pid > 0) {
      ::kill(desktop_pid, SIGTERM);
      int status = 0;
      // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended, which
      // also reaps it. A child that ignores SIGTERM for two minutes is killed and then waited for
      // without a limit.
      if (!eventually([&] { return ::waitpid(desktop_pid, &status, WNOHANG) == desktop_pid; })) {
        ::kill(desktop_pid, SIGKILL);
        ::waitpid(desktop_pid, &status, 0);
      }
    }
  }

  // A device of ada's with its settings and token, as the sign-in leaves them.
  void seed(Device& device, const std::string& user) {
    std::string token;
    server.with_model([&](fakeserver::Model& m) {
      device.id = m.add_device(user, device.name);
      token = m.issue_token(device.id);
    });
    device.home = temp / device.name;
    stdfs::create_directories(device.data());
    stdfs::create_directories(device.copy());
    // The device id and server URL must match what the model and the keychain entry use, since
    // together they tie this directory to the token just issued.
    const json prefs = {{"deviceName", device.name},
                        {"servers",
                         {{{"url", server.url()},
                           {"serverId", "01HZX3Q7N7B0V5Y8K4W2C6M9AC"},
                           {"name", "home"},
                           {"username", "ada"},
                           {"deviceId", device.id}}}}};
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any program reads the file.
    std::ofstream(device.data() / "prefs.json") << prefs.dump();
    auto keychain = keychain::FileKeychain::open(device.keychain());
    // A failed ASSERT returns only from seed(), so SetUp goes on to the next device, but the fatal
    // failure still keeps the test body from running.
    ASSERT_TRUE(keychain && keychain->set("token:" + server.url(), token));
  }

  std::vector<std::string> environment(const Device& device) const {
    // The list is built from nothing, with home, keychain and data inside the device's directory,
    // so the two devices cannot read each other's state. Variables taken from the caller are added
    // only when set, never as empty entries.
    std::vector<std::string> env{"PATH=/usr/bin:/bin",
                                 "HOME=" + device.home.string(),
                                 "NIMBREL_KEYCHAIN=file:" + device.keychain().string(),
                                 "NIMBREL_APP_DATA=" + device.data().string(),
                                 "XDG_DATA_HOME=" + (device.home / "xdg-data").string(),
                                 "XDG_CONFIG_HOME=" + (device.home / "xdg-config").string(),
                                 "TZ=UTC"};
    // The sanitizers' options carry a sanitizer build's suppressions and signal choice.
    for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY", "TSAN_OPTIONS", "ASAN_OPTIONS",
                             "UBSAN_OPTIONS", "LSAN_OPTIONS", "JSC_SIGNAL_FOR_GC", "NIMBREL_RENDERING"})
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    return nimbrel::testing::with_run_environment(std::move(env));
  }

  // Returns the command's answer, or null after recording a failure. EXPECT is used because ASSERT
  // needs a function that returns void.
  json run(const Device& device, const std::string& name, const json& args) {
    nimbrel::testing::RunOptions options;
    options.error_output = nimbrel::testing::ErrorOutput::merge;
    options.environment = environment(device);
    auto result = nimbrel::testing::run_program({NIMBREL_NIMBREL_PROGRAM, "--cmd", name, args.dump()}, options);
    EXPECT_TRUE(result && result->exit_code == 0) << device.name << " " << name << ": " << (result ? result->output : "");
    if (!result || result->exit_code != 0) return nullptr;
    std::string_view text = result->output;
    while (text.ends_with('\n')) text.remove_suffix(1);
    // Only the last line is parsed, since merged error output may come before it: "note\n{}\n"
    // loses its final newline, and the text after the remaining one is "{}". Text that is not JSON
    // gives a discarded value instead of an exception.
    const auto start = text.rfind('\n');
    return json::parse(start == std::string_view::npos ? text : text.substr(start + 1), nullptr, false);
  }

  // B as the desktop program with its window hidden.
  void start_hidden(const Device& device) {
    auto env_strings = environment(device);
    std::vector<char*> env;
    // Iterates by reference because the pointers must lead into env_strings, which outlives the
    // spawn call; pointers into copies would dangle.
    for (auto& each : env_strings) env.push_back(each.data());
    env.push_back(nullptr);
    std::vector<char*> argv = {const_cast<char*>(NIMBREL_NIMBREL_PROGRAM), const_cast<char*>("--hidden"), nullptr};
    GPid pid = 0;
    // DO_NOT_REAP_CHILD keeps the process a direct child of the test. Without it GLib reaps the
    // child itself, and the waitpid in TearDown could not collect it.
    ASSERT_TRUE(g_spawn_async(device.home.c_str(), argv.data(), env.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                              nullptr, &pid, nullptr));
    desktop_pid = pid;
  }

  nimbrel::testing::TempDir temp;
  fakeserver::FakeServer server;
  Device alpha{.name = "alpha"};
  Device beta{.name = "beta"};
  pid_t desktop_pid = 0;
};

TEST_F(TwoDevicesDesktop, APageReachesTheHiddenDesktopWithNoCommandToIt) {
  const json created = run(alpha, "vault_create", {{"server", server.url()}, {"name", "Plans"}});
  // Checked first because a failed command returns null, and the const subscript below needs an
  // object that has the member.
  ASSERT_TRUE(created.is_object());
  const std::string vault = created["id"];
  ASSERT_EQ(run(alpha, "vault_add_copy", {{"vault", vault}, {"path", alpha.copy().string()}})["mode"], "copy");
  run(beta, "vaults_list", json::object());  // B learns of the vault from its server
  ASSERT_EQ(run(beta, "vault_add_copy", {{"vault", vault}, {"path", beta.copy().string()}})["mode"], "copy");

  start_hidden(beta);
  // The socket must be open before A writes, or the page could arrive without a change frame.
  // Status 101 is the HTTP answer that completes a WebSocket upgrade, and the record ties it to
  // this vault.
  const auto beta_socket_open = [&] {
    const auto sockets = server.events().open_sockets(vault);
    return sockets > 0 && std::ranges::any_of(server.events().upgrades(), [&](const fakeserver::UpgradeRecord& u) {
             return u.status == 101 && u.vault == vault;
           });
  };
  ASSERT_TRUE(eventually(beta_socket_open)) << "B opened no events socket";
  // The request log identifies callers by token, so B's token is looked up here to tell its
  // manifest requests from A's.
  const std::string beta_token = server.with_model([&](fakeserver::Model& m) {
    for (const auto& [token, device] : m.tokens)
      if (device == beta.id) return token;
    return std::string();
  });

  const std::string page = "# Trip\n\nbook the train\n";
  run(alpha, "fs_write", {{"vault", vault}, {"path", "trip.md"}, {"text", page}});
  EXPECT_EQ(run(alpha, "sync_now", {{"vault", vault}})["state"], "synced");
  // The whole text is compared, so a file that is missing or only partly written keeps the poll
  // going.
  ASSERT_TRUE(eventually([&] { return file_text(beta.copy() / "trip.md") == page; }))
      << "the page did not reach B's folder";

  // The server's record: the change frame reached B's socket before B asked for the manifest.
  const auto frames = server.events().sent_frames();
  const auto change = std::ranges::find_if(frames, [&](const fakeserver::FrameRecord& f) {
    if (f.device != beta.id || f.opcode != fakeserver::WsFrame::text) return false;
    const json event = json::parse(f.payload, nullptr, false);
    return event.is_object() && event["type"] == "change" && event["change"]["path"] == "trip.md";
  });
  ASSERT_NE(change, frames.end()) << "no change frame went to B's socket";
  const auto log = server.requests();
  const auto commit = std::ranges::find_if(log, [&](const fakeserver::LoggedRequest& r) {
    return r.method == "PUT" && r.path.ends_with("/files/trip.md") && r.status == 200;
  });
  ASSERT_NE(commit, log.end());
  // Equal times are accepted, as the commit and its frame may fall on the same clock reading.
  EXPECT_GE(change->at, commit->at);
  // The first manifest request by B after the commit; those it made earlier, while setting up its
  // copy for instance, say nothing about what woke it.
  const auto next_manifest = std::ranges::find_if(log, [&](const fakeserver::LoggedRequest& r) {
    return r.method == "GET" && r.token == beta_token && r.path.ends_with("/manifest") && r.at > commit->at;
  });
  ASSERT_NE(next_manifest, log.end()) << "B never asked for the manifest after A's commit";
  // Strictly earlier: a request made before the frame, or at the same reading, would not show that
  // the frame caused it.
  EXPECT_LT(change->at, next_manifest->at);
}

}  // namespace
}  // namespace nimbrel::program
