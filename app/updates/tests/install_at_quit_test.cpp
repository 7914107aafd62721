#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <sstream>

#include "app/settings/data_paths.h"
#include "app/settings/prefs_file.h"
#include "app/updates/first_start.h"
#include "app/updates/go_back.h"
#include "app/updates/install_kind.h"
#include "app/updates/pending_install.h"
#include "app/updates/tests/update_fixture.h"
#include "app/updates/update_install.h"
#include "app/updates/update_status.h"
#include "testing/log_capture.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::app::updates {
namespace {

using testing::read_file;
using testing::run_image;
using testing::write_file;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// A verified 0.2.0 pending over a running 0.1.1 AppImage.
class InstallAtQuit : public testing::UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    if (IsSkipped()) return;
    fakeserver::set_update_answers(server_, [](auto& x) { x.version_body = testing::version_answer("2.0.0", "0.1", "0.9"); });
    release_.version = "0.2.0";
    release_.bytes = testing::script("0.2.0");
    release_.signature = sign(release_.bytes, "0.2.0");
    publish(server_, {release_});
    state_ = make_state({{"A", server_.url()}});
    ASSERT_TRUE(f_.wait(install_update(state_, "0.1.1", false, true)));
    pending_ = state_->prefs().update_state.pending.value();
  }

  fakeserver::FakeServer server_;
  testing::PublishedRelease release_;
  std::shared_ptr<AppState> state_;
  Pending pending_;
};

TEST_F(InstallAtQuit, SwapsTheImageAndKeepsThePreviousOne) {
  ::chmod(image_.c_str(), 0750);
  EXPECT_TRUE(install_pending_update(*state_, "0.1.1"));  // the pending update asked for a relaunch
  EXPECT_EQ(run_image(image_), "0.2.0\n");
  EXPECT_EQ(mode_of(image_), 0750u);
  const UpdateState update = state_->prefs().update_state;
  EXPECT_FALSE(update.pending);
  EXPECT_FALSE(std::filesystem::exists(pending_.file));
  EXPECT_EQ(update.installed, (Installed{"0.1.1", "0.2.0", "notes of 0.2.0"}));
  const auto kept = updates_dir(f_.dir.path()) / "previous" / "Nimbrel-0.1.1.AppImage";
  EXPECT_EQ(update.previous, (Previous{"0.1.1", kept}));
  EXPECT_EQ(read_file(kept), testing::script("0.1.1"));
  // Only the image and its kept copy: no staging file is left.
  std::vector<std::string> beside;
  for (const auto& e : std::filesystem::directory_iterator(image_.parent_path())) {
    if (e.is_regular_file()) beside.push_back(e.path().filename().string());
  }
  EXPECT_EQ(beside, (std::vector<std::string>{"Nimbrel.AppImage", "prefs.json"}));

  // The status of the new version shows its notes and the version to go back to.
  const auto status = update_status_json(*state_, "0.2.0", "updater");
  EXPECT_EQ(status["whatsNew"], (nlohmann::json{{"from", "0.1.1"}, {"notes", "notes of 0.2.0"}, {"version", "0.2.0"}}));
  EXPECT_EQ(status["previous"], "0.1.1");

  // Going back puts the kept bytes in place, keeps the copy and forgets the records.
  ASSERT_TRUE(go_back_update(*state_));
  EXPECT_EQ(run_image(image_), "0.1.1\n");
  EXPECT_EQ(mode_of(image_), 0750u);
  EXPECT_FALSE(std::filesystem::exists(back_staging_path(image_)));
  EXPECT_TRUE(std::filesystem::exists(kept));
  EXPECT_FALSE(state_->prefs().update_state.previous);
  EXPECT_FALSE(state_->prefs().update_state.installed);
  const auto after = update_status_json(*state_, "0.1.1", "updater");
  EXPECT_FALSE(after.contains("previous"));
  EXPECT_FALSE(after.contains("whatsNew"));
  EXPECT_EQ(go_back_update(*state_).error().message(), "no previous version is kept on this device");
}

TEST_F(InstallAtQuit, AFailedSwapLeavesTheImageUntouched) {
  nimbrel::testing::LogCapture log({{log::Level::warn, update_log_target}});
  const auto folder = image_.parent_path();
  // The staging name taken by a folder makes the swap fail even where permissions would
  // not (the tests may run as root); the folder is read-only besides.
  std::filesystem::path staging = image_;
  std::filesystem::create_directory(staging.replace_extension("update"));
  ::chmod(folder.c_str(), 0555);
  const bool relaunch = install_pending_update(*state_, "0.1.1");
  ::chmod(folder.c_str(), 0755);
  EXPECT_FALSE(relaunch);
  EXPECT_EQ(read_file(image_), testing::script("0.1.1"));
  EXPECT_EQ(mode_of(image_), 0755u);
  EXPECT_FALSE(state_->prefs().update_state.pending);
  EXPECT_FALSE(state_->prefs().update_state.installed);
  if (log.ok()) {
    EXPECT_TRUE(log.holds("update not installed; the current version stays"));
  }
}

TEST_F(InstallAtQuit, AFileThatNoLongerVerifiesIsDropped) {
  nimbrel::testing::LogCapture log({{log::Level::warn, update_log_target}});
  write_file(pending_.file, testing::script("6.6.6"));
  EXPECT_FALSE(install_pending_update(*state_, "0.1.1"));
  EXPECT_EQ(read_file(image_), testing::script("0.1.1"));
  EXPECT_FALSE(state_->prefs().update_state.pending);
  EXPECT_FALSE(std::filesystem::exists(pending_.file));
  if (log.ok()) {
    EXPECT_TRUE(log.holds("the downloaded update no longer verifies; dropped"));
  }
}

TEST_F(InstallAtQuit, AnUpdateNotNewerThanTheRunningVersionIsDropped) {
  EXPECT_FALSE(install_pending_update(*state_, "0.2.0"));
  EXPECT_FALSE(state_->prefs().update_state.pending);
  EXPECT_EQ(read_file(image_), testing::script("0.1.1"));
}

TEST_F(InstallAtQuit, ACopyThatIsNoAppImageKeepsThePendingUpdate) {
  appimage_env_.reset();
  testing::ScopedEnv no_image("APPIMAGE", std::nullopt);
  state_ = f_.make(state_->prefs());  // the state reads the environment once
  EXPECT_FALSE(install_pending_update(*state_, "0.1.1"));
  EXPECT_EQ(state_->prefs().update_state.pending, pending_);
  EXPECT_TRUE(std::filesystem::exists(pending_.file));
  // Going back needs the image as well.
  ASSERT_TRUE(change_prefs(*state_, [&](Prefs& p) { p.update_state.previous = Previous{"0.0.9", pending_.file}; }));
  const auto refused = go_back_update(*state_);
  EXPECT_EQ(refused.error().code, ErrorCode::unavailable);
  EXPECT_EQ(refused.error().message(), "going back is available for the AppImage; reinstall the older version here");
}

TEST_F(InstallAtQuit, GoingBackWithoutTheKeptFileChangesNothing) {
  ASSERT_TRUE(change_prefs(*state_, [&](Prefs& p) { p.update_state.previous = Previous{"0.0.9", f_.dir / "gone"}; }));
  EXPECT_EQ(go_back_update(*state_).error().message(), "no previous version is kept on this device");
  EXPECT_TRUE(state_->prefs().update_state.previous);
  EXPECT_EQ(read_file(image_), testing::script("0.1.1"));
  EXPECT_FALSE(update_status_json(*state_, "0.1.1", "updater").contains("previous"));
}

// Killing a child at every call that changes the disk, during the swap at quit and going
// back: each time the image is whole and executable (the old or the new one), prefs.json
// reads, and a kept previous version on record is complete. strace stops the child: a
// first run lists the calls the child's main thread makes once the swap begins, then one
// run per call is killed as that call starts.
class KillMidSwap : public InstallAtQuit {
 protected:
  static constexpr std::string_view disk_calls =
      "open,openat,creat,write,pwrite64,writev,fchmod,chmod,fsync,fdatasync,close,rename,renameat,renameat2,unlink,"
      "unlinkat,mkdir,mkdirat,ftruncate,access,faccessat,faccessat2";

  // What `action` leaves after a kill at each call, against the state of the folder now.
  void sweep(const std::string& action, const std::string& before, const std::string& after,
             const std::function<void(const std::string& at, const std::string& image, const UpdateState&)>& also = {}) {
    const auto data = f_.dir.path();
    nimbrel::testing::TempDir saved;
    std::filesystem::copy(data, saved.path() / "data", std::filesystem::copy_options::recursive);
    const auto restore = [&] {
      for (const auto& entry : std::filesystem::directory_iterator(data)) std::filesystem::remove_all(entry.path());
      std::filesystem::copy(saved.path() / "data", data, std::filesystem::copy_options::recursive);
    };
    testing::ScopedEnv child("NIMBREL_SWAP_CHILD", action);
    testing::ScopedEnv child_data("NIMBREL_SWAP_DATA", data.string());
    // The leak check of an address-sanitizer build cannot run under strace.
    const char* asan = std::getenv("ASAN_OPTIONS");
    testing::ScopedEnv no_leak_check("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto run_child = [&](std::vector<std::string> strace_options) {
      std::vector<std::string> argv{"strace", "-f", "-qq"};
      argv.insert(argv.end(), strace_options.begin(), strace_options.end());
      argv.insert(argv.end(), {"--", self, "--gtest_filter=SwapChild.*"});
      return nimbrel::testing::run_program(argv, {.error_output = nimbrel::testing::ErrorOutput::discard});
    };

    // The calls of the main thread from the marker on, each as its name and its number
    // among the thread's calls of that name (strace counts them so).
    const auto trace = saved.path() / "trace";
    auto listed = run_child({"-o", trace.string(), "-e", "trace=" + std::string(disk_calls)});
    ASSERT_TRUE(listed && listed->exit_code == 0) << action;
    ASSERT_EQ(read_file(image_), after) << action << ": the child's run did not finish the swap";
    std::vector<std::pair<std::string, int>> points;
    {
      std::istringstream lines(read_file(trace));
      std::string line, main_pid;
      std::map<std::string, int> counts;
      bool begun = false;
      while (std::getline(lines, line)) {
        // "PID  name(arguments) = result"; the PID is padded.
        const std::size_t space = line.find(' ');
        const std::size_t start = line.find_first_not_of(' ', space);
        const std::size_t paren = line.find('(');
        if (space == std::string::npos || paren == std::string::npos || paren < start) continue;
        const std::string pid = line.substr(0, space);
        const std::string name = line.substr(start, paren - start);
        if (main_pid.empty()) main_pid = pid;
        if (pid != main_pid || name.starts_with("<")) continue;
        const int number = ++counts[name];
        if (line.find("nimbrel-swap-begins") != std::string::npos) begun = true;
        // What follows the swap is the child's teardown, whose calls vary from run to run.
        if (line.find("nimbrel-swap-ends") != std::string::npos) break;
        if (begun) points.emplace_back(name, number);
      }
    }
    ASSERT_GT(points.size(), 5u) << action << ": the trace holds no swap";

    bool saw_before = false, saw_after = false;
    for (const auto& [name, number] : points) {
      const std::string at = action + " killed at " + name + " #" + std::to_string(number);
      restore();
      auto killed = run_child({"-o", "/dev/null", "-e", "inject=" + name + ":signal=KILL:when=" + std::to_string(number)});
      ASSERT_TRUE(killed) << at;
      EXPECT_EQ(killed->exit_code, -1) << at << ": the child was not killed";
      const std::string image = read_file(image_);
      EXPECT_TRUE(image == before || image == after) << at << ": a partial image";
      saw_before = saw_before || image == before;
      saw_after = saw_after || image == after;
      EXPECT_EQ(mode_of(image_), 0755u) << at;
      EXPECT_EQ(run_image(image_), image == testing::script("0.2.0") ? "0.2.0\n" : "0.1.1\n") << at;
      auto prefs = load_prefs(data);
      ASSERT_TRUE(prefs) << at;
      EXPECT_FALSE(prefs->broken) << at << ": prefs.json does not read";
      const UpdateState& update = prefs->prefs.update_state;
      if (const auto& previous = update.previous) {
        EXPECT_EQ(read_file(previous->file), testing::script(previous->version)) << at << ": a partial kept copy";
      }
      // The new image is never in place without its first start on record, and a copy to
      // put back: a start that does not come up can always be undone.
      if (image == testing::script("0.2.0")) {
        EXPECT_EQ(update.first_start, (UpdateSwap{"0.2.0", "0.1.1"})) << at;
        EXPECT_TRUE(update.previous) << at;
      }
      if (also) also(at, image, update);
    }
    EXPECT_TRUE(saw_before && saw_after) << action;
  }
};

TEST_F(KillMidSwap, InstallAtQuit) {
  if (!nimbrel::testing::program_available("strace")) GTEST_SKIP() << "strace is not installed";
  sweep("install", testing::script("0.1.1"), testing::script("0.2.0"));
}

TEST_F(KillMidSwap, GoingBack) {
  if (!nimbrel::testing::program_available("strace")) GTEST_SKIP() << "strace is not installed";
  ASSERT_TRUE(install_pending_update(*state_, "0.1.1"));
  sweep("back", testing::script("0.2.0"), testing::script("0.1.1"));
}

TEST_F(KillMidSwap, PuttingBackAnUpdateThatDidNotStart) {
  if (!nimbrel::testing::program_available("strace")) GTEST_SKIP() << "strace is not installed";
  ASSERT_TRUE(install_pending_update(*state_, "0.1.1"));
  sweep("put back", testing::script("0.2.0"), testing::script("0.1.1"),
        [](const std::string& at, const std::string& image, const UpdateState& update) {
          // Refused before the kept copy returns: once it runs, the version is never offered again.
          if (image == testing::script("0.1.1")) {
            EXPECT_EQ(update.refused, (std::vector<std::string>{"0.2.0"})) << at;
            EXPECT_EQ(update.not_started, (UpdateSwap{"0.2.0", "0.1.1"})) << at;
          }
        });
}

// Not a test of its own: KillMidSwap runs it in a child over the data folder it names.
TEST(SwapChild, RunsTheSwap) {
  const char* action = std::getenv("NIMBREL_SWAP_CHILD");
  const char* data = std::getenv("NIMBREL_SWAP_DATA");
  if (action == nullptr || data == nullptr) GTEST_SKIP() << "run by KillMidSwap";
  auto loaded = load_prefs(data);
  ASSERT_TRUE(loaded);
  app::testing::StateFixture f;
  AppStateParts parts{.data_dir = data,
                      .keychain = f.keychain,
                      .blocking = f.pool,
                      .http = app::testing::test_client(),
                      .events = f.sink,
                      .prefs = std::move(loaded->prefs),
                      .registry = {},
                      .chat_db = nullptr,
                      .rendezvous = std::nullopt,
                      .headless = false,
                      .environment = read_process_environment(),
                      .now = app::testing::utc_now()};
  auto state = std::make_shared<AppState>(std::move(parts));
  ::access("/nimbrel-swap-begins", F_OK);  // the mark the kill test looks for
  if (std::string_view(action) == "install") {
    EXPECT_TRUE(install_pending_update(*state, "0.1.1"));
  } else if (std::string_view(action) == "put back") {
    auto back = put_back_after_failed_start(data, state->environment, "0.1.1");
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back);
  } else {
    EXPECT_TRUE(go_back_update(*state));
  }
  ::access("/nimbrel-swap-ends", F_OK);
}

}  // namespace
}  // namespace nimbrel::app::updates
