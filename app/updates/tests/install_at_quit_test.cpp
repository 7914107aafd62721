#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/data_paths.h"
#include "app/updates/go_back.h"
#include "app/updates/install_kind.h"
#include "app/updates/pending_install.h"
#include "app/updates/tests/update_fixture.h"
#include "app/updates/update_install.h"
#include "app/updates/update_status.h"
#include "testing/log_capture.h"

namespace nimbrel::app::updates {
namespace {

using testing::read_file;
using testing::write_file;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

std::string run_image(const std::filesystem::path& image) {
  return nimbrel::testing::program_output({image.string()}).value_or("(did not run)");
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
  EXPECT_EQ(go_back_update(*state_).error().message, "no previous version is kept on this device");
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
  EXPECT_FALSE(install_pending_update(*state_, "0.1.1"));
  EXPECT_EQ(state_->prefs().update_state.pending, pending_);
  EXPECT_TRUE(std::filesystem::exists(pending_.file));
  // Going back needs the image as well.
  ASSERT_TRUE(change_prefs(*state_, [&](Prefs& p) { p.update_state.previous = Previous{"0.0.9", pending_.file}; }));
  const auto refused = go_back_update(*state_);
  EXPECT_EQ(refused.error().code, ErrorCode::Unavailable);
  EXPECT_EQ(refused.error().message, "going back is available for the AppImage; reinstall the older version here");
}

TEST_F(InstallAtQuit, GoingBackWithoutTheKeptFileChangesNothing) {
  ASSERT_TRUE(change_prefs(*state_, [&](Prefs& p) { p.update_state.previous = Previous{"0.0.9", f_.dir / "gone"}; }));
  EXPECT_EQ(go_back_update(*state_).error().message, "no previous version is kept on this device");
  EXPECT_TRUE(state_->prefs().update_state.previous);
  EXPECT_EQ(read_file(image_), testing::script("0.1.1"));
  EXPECT_FALSE(update_status_json(*state_, "0.1.1", "updater").contains("previous"));
}

}  // namespace
}  // namespace nimbrel::app::updates
