/*
 * Drives the update path from end to end against two local servers: check, choice, download,
 * verification, recording as pending, and the background loop. An update leaves its traces in the
 * prefs, in the events of the sink and in the servers' request logs, and the tests read their
 * results from there. Server answers are changed before the call under test, and logs or events
 * are emptied first where only the later ones count. A change of the environment needs a new state
 * to take effect.
 */
#include "app/updates/update_install.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/settings/data_paths.h"
#include "app/updates/tests/update_fixture.h"
#include "app/updates/update_check.h"
#include "app/updates/update_loop.h"
#include "platform/runtime/task.h"

namespace nimbrel::app::updates {
namespace {

using testing::PublishedRelease;
using testing::read_file;

// A (2.3.0, serves 0.1 to 0.9) lists 0.2.0 (needs 2.0) and 0.3.0 (needs 2.3); B (2.1.0,
// serves 0.1 to 0.2) lists nothing. The running version is 0.1.1.
class UpdateInstall : public testing::UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    // A skip in the base SetUp ends only that function; without this check the code below would go
    // on to sign with a program that is not there.
    if (IsSkipped()) return;
    fakeserver::set_update_answers(a_, [](auto& x) { x.version_body = testing::version_answer("2.3.0", "0.1", "0.9"); });
    fakeserver::set_update_answers(b_, [](auto& x) { x.version_body = testing::version_answer("2.1.0", "0.1", "0.2"); });
    // Both servers meet 2.0 and accept 0.2, so 0.2.0 is the plain offer. 0.3.0 fails at B on both
    // counts: 2.1.0 is below 2.3, and B's highest accepted app version is 0.2.
    r2_.version = "0.2.0";
    r2_.needs = "2.0";
    r2_.bytes = testing::script("0.2.0");
    r2_.signature = sign(r2_.bytes, "0.2.0");
    r3_.version = "0.3.0";
    r3_.needs = "2.3";
    r3_.bytes = testing::script("0.3.0");
    // Signed in the legacy form, so a forced install covers that form while 0.2.0 covers the
    // prehashed one.
    r3_.signature = sign(r3_.bytes, "0.3.0", true);
    publish(a_, {r2_, r3_});
    state_ = make_state({{"A", a_.url()}, {"B", b_.url()}});
  }

  // Waits for the install to finish, so prefs, events and files can be read right after it
  // returns.
  Result<nlohmann::json, ShellError> install(bool force = false, UpdateTimings timings = {}) {
    return f_.wait(install_update(state_, "0.1.1", force, false, timings));
  }
  std::filesystem::path pending_dir() const { return updates_dir(f_.dir.path()) / "pending"; }
  std::vector<std::string> files_under_updates() const {
    std::vector<std::string> out;
    // With the error code a folder that does not exist yet gives an empty list instead of an
    // exception.
    std::error_code ignored;
    for (const auto& e : std::filesystem::recursive_directory_iterator(updates_dir(f_.dir.path()), ignored)) {
      // Folders are left out, and paths are relative to the updates folder, so expectations do not
      // depend on the temporary directory.
      if (e.is_regular_file()) out.push_back(e.path().lexically_relative(updates_dir(f_.dir.path())).string());
    }
    return out;
  }

  fakeserver::FakeServer a_;
  fakeserver::FakeServer b_;
  PublishedRelease r2_, r3_;
  std::shared_ptr<AppState> state_;
};

TEST_F(UpdateInstall, CheckRecordsTheOfferAndWhoHoldsBackTheNewest) {
  auto choice = f_.wait(check_for_update(state_, "0.1.1", "linux-x86_64"));
  ASSERT_TRUE(choice) << choice.error().message();
  // A copy of the state as the first check left it; the second check below does not alter it.
  const UpdateState update = state_->prefs().update_state;
  ASSERT_TRUE(update.compatible);
  EXPECT_EQ(update.compatible->release.version, "0.2.0");
  EXPECT_EQ(update.compatible->source, a_.url());
  ASSERT_TRUE(update.held_back);
  EXPECT_EQ(update.held_back->release.version, "0.3.0");
  // Only B is named: A runs 2.3.0 and accepts app versions up to 0.9, so it would take 0.3.0.
  EXPECT_EQ(update.held_back_by, (std::vector<std::string>{"B"}));
  ASSERT_TRUE(update.last_check);
  EXPECT_TRUE(update.last_check->ends_with("+00:00")) << *update.last_check;
  EXPECT_EQ(update.announced, "0.2.0");
  // take() also empties the sink, which is why the later take() shows only what the second check
  // sent.
  EXPECT_EQ(f_.sink->take(), (std::vector<nlohmann::json>{{{"type", "update"}, {"kind", "available"}, {"version", "0.2.0"}}}));
  // The same offer is not announced twice.
  ASSERT_TRUE(f_.wait(check_for_update(state_, "0.1.1", "linux-x86_64")));
  EXPECT_TRUE(f_.sink->take().empty());
  for (auto* server : {&a_, &b_}) {
    // Update requests carry no token, to either server.
    for (const auto& request : server->requests()) EXPECT_EQ(request.token, "");
  }
}

TEST_F(UpdateInstall, CheckSkipsAServerThatFailsAndAsksNoneWhenOff) {
  fakeserver::set_update_answers(b_, [](auto& x) { x.version_status = 503; });
  auto choice = f_.wait(check_for_update(state_, "0.1.1", "linux-x86_64"));
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->compatible->release.version, "0.3.0");  // B no longer takes part
  // Forgets the requests of the first check, so the empty log below proves that nothing was asked
  // after updates were turned off.
  a_.clear_log();
  ASSERT_TRUE(change_prefs(*state_, [](Prefs& p) { p.updates.mode = UpdateMode::off; }));
  auto off = f_.wait(check_for_update(state_, "0.1.1", "linux-x86_64"));
  ASSERT_TRUE(off);
  // With updates off a check still succeeds, just without an offer, while an install is an error.
  EXPECT_FALSE(off->compatible);
  EXPECT_TRUE(a_.requests().empty());
  EXPECT_EQ(install().error().message(), "updates are off (Settings → About)");
  EXPECT_TRUE(a_.requests().empty());
}

TEST_F(UpdateInstall, DownloadsVerifiesAndRecordsThePendingUpdate) {
  ASSERT_TRUE(install());
  Pending pending = state_->prefs().update_state.pending.value();
  EXPECT_EQ(pending.version, "0.2.0");
  // The file is named after version and target.
  EXPECT_EQ(pending.file, pending_dir() / "0.2.0-linux-x86_64");
  EXPECT_EQ(read_file(pending.file), r2_.bytes);
  EXPECT_EQ(pending.source, a_.url());
  EXPECT_EQ(pending.notes, "notes of 0.2.0");
  EXPECT_FALSE(pending.relaunch);
  auto events = f_.sink->take();
  ASSERT_FALSE(events.empty());
  // Only the last event is pinned; others may come before it.
  EXPECT_EQ(events.back(), (nlohmann::json{{"type", "update"}, {"kind", "ready"}, {"version", "0.2.0"}}));

  // Forced: the held-back release (legacy signature) replaces it, alone in the folder.
  ASSERT_TRUE(install(true));
  pending = state_->prefs().update_state.pending.value();
  EXPECT_EQ(pending.version, "0.3.0");
  EXPECT_EQ(files_under_updates(), (std::vector<std::string>{"pending/0.3.0-linux-x86_64"}));
}

TEST_F(UpdateInstall, HeldBackAloneNeedsForce) {
  // With 0.2.0 gone from the list there is no compatible offer left, only one that B holds back.
  publish(a_, {r3_});
  const auto refused = install();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::conflict);
  EXPECT_EQ(refused.error().message(),
            "held back by B; install with force to update anyway (that server stops syncing until it updates)");
  publish(a_, {});
  fakeserver::set_update_answers(a_, [](auto& x) { x.releases_body = "[]"; });
  // With nothing listed there is nothing to force, so the text differs from the held-back one.
  EXPECT_EQ(install().error().message(), "no update is available");
}

// Each bad download is refused with its text; nothing is recorded, nothing is left behind,
// and an earlier pending update stays.
TEST_F(UpdateInstall, RefusedDownloadsLeaveTheEarlierPendingUpdate) {
  // Puts 0.2.0 in place as the pending update that the refused downloads below must leave
  // untouched.
  ASSERT_TRUE(install());
  const Pending earlier = state_->prefs().update_state.pending.value();
  const std::string url = a_.url() + "/api/v1/updates/app/0.3.0/linux-x86_64";
  struct Case {
    std::string name;
    // Changes the server's answers after the row's release has been published; empty where the
    // release itself is the bad part.
    std::function<void(fakeserver::UpdateAnswers&)> serve;
    PublishedRelease release;
    std::string error;
  };
  PublishedRelease off_by_one = r3_;
  // The listing announces one byte more than the server delivers.
  off_by_one.size = r3_.bytes.size() + 1;
  PublishedRelease huge = r3_;
  // Far above the limit of 536870912 bytes (512 MiB). Adding 1 to this value wraps to 0, so a
  // check that adds before comparing would let it pass.
  huge.size = UINT64_MAX;
  PublishedRelease other_hash = r3_;
  // The right length for a SHA-256 in hex, but not the digest of these bytes.
  other_hash.sha256 = std::string(64, 'a');
  PublishedRelease wrong_version = r3_;
  // Bytes and signature truly belong to 1.0.0; only the listing claims 9.9.9. This is an old
  // release offered as a new one, which the signature alone does not reveal.
  wrong_version.version = "9.9.9";
  wrong_version.bytes = testing::script("1.0.0");
  wrong_version.signature = sign(wrong_version.bytes, "1.0.0");
  PublishedRelease no_target_signed = r3_;
  // A valid signature whose trusted comment names no target.
  no_target_signed.signature = key_.sign(r3_.bytes, "version:0.3.0");
  // Length of the 0.3.0 script, 21 bytes: 10 for the first line and 11 for the second.
  const std::size_t n = r3_.bytes.size();
  // Failures of the transfer read "download cut short" or give the HTTP status, while a release
  // that does not match its listing reads "refused". Ten bytes sent under a Content-Length of 21
  // are therefore cut short, whereas an announced length above the listed size is a size mismatch.
  const std::vector<Case> cases = {
      {"404", [](auto& x) { x.files.clear(); }, r3_, url + ": HTTP 404"},
      {"500", [](auto& x) { x.file_status = 500; }, r3_, url + ": HTTP 500"},
      {"cut", [&](auto& x) {
         x.files["0.3.0/linux-x86_64"] = r3_.bytes.substr(0, 10);
         x.file_content_length = n;
       },
       r3_, "download cut short: connection closed before the end of the body"},
      {"cut after announcing more", [](auto& x) { x.file_abort = fakeserver::Abort::mid_body; }, r3_,
       "release 0.3.0 refused: size mismatch: more than " + std::to_string(n) + " bytes, " + std::to_string(n) +
           " announced"},
      {"stalled", [](auto& x) { x.file_abort = fakeserver::Abort::stall_mid_body; }, r3_,
       "download cut short: no data for 300 ms"},
      {"one byte more than announced", {}, off_by_one,
       "release 0.3.0 refused: size mismatch: " + std::to_string(n) + " bytes, " + std::to_string(n + 1) + " announced"},
      {"largest size", {}, huge,
       "release 0.3.0 refused: announced size 18446744073709551615 bytes, more than the 536870912 an update may "
       "have"},
      {"Content-Length above size", [](auto& x) { x.file_content_length = 1u << 20; }, r3_,
       "release 0.3.0 refused: size mismatch: more than " + std::to_string(n) + " bytes"},
      {"longer body than size", [&](auto& x) { x.files["0.3.0/linux-x86_64"] = r3_.bytes + "tail"; }, r3_,
       "release 0.3.0 refused: size mismatch: more than " + std::to_string(n) + " bytes"},
      {"hash", {}, other_hash, "release 0.3.0 refused: hash mismatch: sha256 "},
      {"signed as 1.0.0, offered as 9.9.9", {}, wrong_version,
       "release 9.9.9 refused: signed for version 1.0.0, offered as 9.9.9"},
      {"signature without target", {}, no_target_signed, "release 0.3.0 refused: signature carries no target"},
  };
  UpdateTimings quick;
  // Keeps the stalled row short; the same 300 ms appear in its expected message.
  quick.stall = std::chrono::milliseconds(300);
  for (const Case& c : cases) {
    // Publishing puts back the file that an earlier row removed or replaced. It has to come before
    // c.serve, or it would overwrite the row's own change.
    publish(a_, {c.release});
    fakeserver::set_update_answers(a_, [&](fakeserver::UpdateAnswers& x) {
      // publish does not touch these three settings, so they would carry over from the row before.
      x.file_status.reset();
      x.file_content_length.reset();
      x.file_abort = fakeserver::Abort::none;
      if (c.serve) c.serve(x);
    });
    // Drops earlier events, so the last one below belongs to this install.
    f_.sink->take();
    const auto refused = install(true, quick);
    ASSERT_FALSE(refused) << c.name;
    // Only the start is compared, because some messages go on with details such as the computed
    // digest.
    EXPECT_TRUE(refused.error().message().starts_with(c.error)) << c.name << ": " << refused.error().message();
    EXPECT_EQ(state_->prefs().update_state.pending, earlier) << c.name;
    EXPECT_EQ(files_under_updates(), (std::vector<std::string>{"pending/0.2.0-linux-x86_64"})) << c.name;
    const auto events = f_.sink->take();
    ASSERT_FALSE(events.empty()) << c.name;
    EXPECT_EQ(events.back()["kind"], "failed") << c.name;
    EXPECT_EQ(events.back()["message"], refused.error().message()) << c.name;
  }
}

TEST_F(UpdateInstall, AVersionTextThatIsNoPlainVersionIsRefusedBeforeAnyRequest) {
  PublishedRelease odd = r2_;
  // Build metadata does not count in parsing, so this text is chosen as 0.2.5. Used as it stands
  // in an address or a file name, its "/../" parts would lead out of the folder, so the text
  // itself has to be refused.
  odd.version = "0.2.5+/../../x";
  // The signature is good for 0.2.5, so the refusal cannot come from there.
  odd.signature = sign(odd.bytes, "0.2.5");
  publish(a_, {odd});
  a_.clear_log();
  const auto refused = install();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::bad_request);
  EXPECT_EQ(refused.error().message(), "release 0.2.5+/../../x refused: not a version: 0.2.5+/../../x");
  // Asking for the listing is fine; only a download path must not appear.
  for (const auto& request : a_.requests()) EXPECT_FALSE(request.path.starts_with("/api/v1/updates/app/"));
  EXPECT_TRUE(files_under_updates().empty());
  EXPECT_FALSE(std::filesystem::exists(f_.dir / "x"));
}

TEST_F(UpdateInstall, CopiesThatDoNotUpdateThemselvesAreRefusedWithoutARequest) {
  // The fixture's value goes before no_image is made, so the two settings do not overlap.
  appimage_env_.reset();
  testing::ScopedEnv no_image("APPIMAGE", std::nullopt);
  state_ = make_state({{"A", a_.url()}, {"B", b_.url()}});  // the state reads the environment once
  const auto refused = install();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "this install is not updated by the app: This copy cannot update itself; install the new version the way "
            "you installed this one.");
  // The refusal comes before any server is asked, even for its version.
  EXPECT_TRUE(a_.requests().empty());
}

TEST_F(UpdateInstall, WithoutAKeyEveryInstallIsRefused) {
  key_env_.reset();
  testing::ScopedEnv no_key("NIMBREL_UPDATE_KEY", std::nullopt);
  state_ = make_state({{"A", a_.url()}, {"B", b_.url()}});  // the state reads the environment once
  // Unlike a copy that cannot update itself, this is found out only after a release has been
  // chosen, so the message names 0.2.0.
  EXPECT_EQ(install().error().message(), "release 0.2.0 refused: this build carries no update key; updates are off");
}

}  // namespace
}  // namespace nimbrel::app::updates

namespace nimbrel::app::updates {
namespace {

// The loop's passes, without its waits.
TEST_F(UpdateInstall, TheLoopFetchesOnlyInAutoModeAndOnlyOnce) {
  f_.wait(update_check_pass(state_, "0.1.1", {}));
  EXPECT_TRUE(state_->prefs().update_state.compatible);
  EXPECT_FALSE(state_->prefs().update_state.pending);  // "ask" only announces

  ASSERT_TRUE(change_prefs(*state_, [](Prefs& p) { p.updates.mode = UpdateMode::automatic; }));
  f_.wait(update_check_pass(state_, "0.1.1", {}));
  EXPECT_EQ(state_->prefs().update_state.pending.value().version, "0.2.0");
  // Counts file downloads by their path and leaves out version and listing requests.
  const auto downloads = [&] {
    int n = 0;
    for (const auto& r : a_.requests()) n += r.path.starts_with("/api/v1/updates/app/") ? 1 : 0;
    return n;
  };
  EXPECT_EQ(downloads(), 1);
  // 0.2.0 is already pending, so this pass must not fetch it again.
  f_.wait(update_check_pass(state_, "0.1.1", {}));
  EXPECT_EQ(downloads(), 1);

  ASSERT_TRUE(change_prefs(*state_, [](Prefs& p) { p.updates.mode = UpdateMode::off; }));
  a_.clear_log();
  f_.wait(update_check_pass(state_, "0.1.1", {}));
  EXPECT_TRUE(a_.requests().empty());
}

// The loop with short waits: a pass after the first wait and after each interval, and no
// further pass once the program quits.
TEST_F(UpdateInstall, TheLoopRepeatsUntilTheProgramQuits) {
  // Two version requests to A stand for two passes of the loop.
  const auto version_requests = [&] {
    int n = 0;
    for (const auto& r : a_.requests()) n += r.path == "/api/v1/version" ? 1 : 0;
    return n;
  };
  UpdateTimings timings;
  timings.first_wait = std::chrono::milliseconds(1);
  timings.interval = std::chrono::milliseconds(1);
  auto loop = runtime::spawn_task(f_.runner.executor(), update_check_loop(state_, "0.1.1", timings));
  // Polls until the second pass shows up and gives up after 3000 waits of 10 ms, about 30 seconds,
  // so a slow machine does not fail the test.
  for (int i = 0; i < 3000 && version_requests() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(version_requests(), 2);
  // Has to be set before the join, which otherwise waits for a loop that goes on.
  state_->quitting = true;
  EXPECT_TRUE(f_.wait(loop.join()));  // it ends by itself
}

}  // namespace
}  // namespace nimbrel::app::updates
