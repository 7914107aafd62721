// The watched first start of an update: real signed releases from the fake server, installed
// at quit over a running AppImage stand-in, started as the old program starts them, and the
// kept copy put back for those that never come up.
#include <gtest/gtest.h>

#include "app/settings/prefs_file.h"
#include "app/updates/first_start.h"
#include "app/updates/pending_install.h"
#include "app/updates/tests/update_fixture.h"
#include "app/updates/update_check.h"
#include "app/updates/update_install.h"
#include "app/updates/update_status.h"
#include "testing/run_program.h"

namespace nimbrel::app::updates {
namespace {

using testing::read_file;
using testing::run_image;

class FirstStart : public testing::UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    if (IsSkipped()) return;
    fakeserver::set_update_answers(server_, [](auto& x) { x.version_body = testing::version_answer("2.0.0", "0.1", "0.9"); });
    state_ = make_state({{"A", server_.url()}});
  }

  // Publishes one more release, a file of `bytes`.
  void release(const std::string& version, const std::string& bytes) {
    testing::PublishedRelease r{.version = version, .bytes = bytes, .signature = sign(bytes, version)};
    releases_.push_back(std::move(r));
    publish(server_, releases_);
  }

  std::optional<std::string> offered() {
    const auto status = update_status(*state_, "0.1.1", "updater");
    return status.available ? std::optional(status.available->version) : std::nullopt;
  }

  bool check() { return f_.wait(check_for_update(state_, "0.1.1", "linux-x86_64")).has_value(); }

  // The old program's part: the download, the swap at quit, and the start of the image.
  StartOutcome install_and_start(std::chrono::milliseconds deadline) {
    EXPECT_TRUE(f_.wait(install_update(state_, "0.1.1", false, true)));
    EXPECT_TRUE(install_pending_update(*state_, "0.1.1"));
    return watch_first_start({image_.string()}, deadline);
  }

  // As the old program starts again after putting its copy back: from the disk.
  void restart_old() {
    auto loaded = load_prefs(f_.dir.path());
    ASSERT_TRUE(loaded);
    state_ = f_.make(std::move(loaded->prefs));
  }

  fakeserver::FakeServer server_;
  std::vector<testing::PublishedRelease> releases_;
  std::shared_ptr<AppState> state_;
};

TEST_F(FirstStart, AnUpdateThatDoesNotComeUpIsReplacedByTheKeptCopyAndNotOfferedAgain) {
  struct Case {
    std::string version;
    std::string bytes;
    std::chrono::milliseconds deadline;
    StartOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"0.2.0", "#!/bin/sh\nexit 1\n", std::chrono::seconds(60), StartOutcome::exited},
      // A child of its own as well, which the kill of its process group takes with it.
      {"0.3.0", "#!/bin/sh\nsleep 600 &\nwait\n", std::chrono::seconds(1), StartOutcome::silent},
  };
  std::vector<std::string> refused;
  for (const Case& c : cases) {
    release(c.version, c.bytes);
    ASSERT_TRUE(check());
    EXPECT_EQ(offered(), c.version) << "a newer release is still offered";
    EXPECT_EQ(install_and_start(c.deadline), c.outcome) << c.version;
    EXPECT_EQ(read_file(image_), c.bytes);
    EXPECT_EQ(state_->prefs().update_state.first_start, (UpdateSwap{c.version, "0.1.1"}));

    auto back = put_back_after_failed_start(f_.dir.path(), state_->environment, "0.1.1");
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, (UpdateSwap{c.version, "0.1.1"}));
    EXPECT_EQ(run_image(image_), "0.1.1\n") << c.version;
    restart_old();
    refused.push_back(c.version);
    const UpdateState& update = state_->prefs().update_state;
    EXPECT_EQ(update.refused, refused);
    EXPECT_FALSE(update.first_start);
    EXPECT_FALSE(update.installed);
    EXPECT_FALSE(update.previous);

    const auto status = update_status(*state_, "0.1.1", "updater");
    EXPECT_EQ(status.not_started, "the update to " + c.version + " could not start; 0.1.1 was put back");
    EXPECT_FALSE(status.available) << "the offer of the refused version is forgotten at once";
    ASSERT_TRUE(check());
    EXPECT_FALSE(offered()) << c.version << " is still published, and never offered again";
    EXPECT_EQ(f_.wait(install_update(state_, "0.1.1", true, true)).error().message(), "no update is available");
  }

  // A release that comes up stays, its first start still on record for itself to confirm.
  // dash names no descriptor above 9 in a redirection: the channel goes by its path.
  release("0.4.0", "#!/bin/sh\nprintf 'up\\n' > \"/dev/fd/$NIMBREL_STARTED_FD\"\n");
  ASSERT_TRUE(check());
  EXPECT_EQ(offered(), "0.4.0");
  EXPECT_EQ(install_and_start(std::chrono::seconds(60)), StartOutcome::up);
  EXPECT_EQ(read_file(image_), releases_.back().bytes);
  EXPECT_EQ(state_->prefs().update_state.first_start, (UpdateSwap{"0.4.0", "0.1.1"}));
  // The status of the version running again no longer says the last refused one failed.
  EXPECT_FALSE(update_status(*state_, "0.4.0", "updater").not_started);
}

TEST_F(FirstStart, ConfirmedMeanwhileNothingIsPutBack) {
  release("0.2.0", "#!/bin/sh\nexit 1\n");
  ASSERT_TRUE(check());
  ASSERT_EQ(install_and_start(std::chrono::seconds(60)), StartOutcome::exited);
  // The new version came up, recorded it, and died before the watch heard it.
  announce_started(*state_, "0.2.0", std::nullopt);
  EXPECT_FALSE(state_->prefs().update_state.first_start);
  auto back = put_back_after_failed_start(f_.dir.path(), state_->environment, "0.1.1");
  ASSERT_TRUE(back);
  EXPECT_FALSE(*back);
  EXPECT_EQ(read_file(image_), "#!/bin/sh\nexit 1\n");
  EXPECT_TRUE(state_->prefs().update_state.installed) << "what is new in it is still shown";
}

}  // namespace
}  // namespace nimbrel::app::updates
