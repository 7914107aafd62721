// The background commands, headless and with a desktop handle.
#include "app/commands/background_commands.h"

#include <gtest/gtest.h>

#include "app/background/pause.h"
#include "app/commands/run_command.h"
#include "app/settings/data_paths.h"
#include "app/desktop/tests/desktop_test_support.h"

namespace nimbrel::app::commands {
namespace {

using namespace std::chrono_literals;
using app::testing::read_file;
using desktop::testing::DesktopFixture;
using Json = nlohmann::json;

// The helpers take the state to run on, because some tests build their own headless one while
// others use the fixture's state. A local variable named state hides the fixture's.
struct BackgroundCommands : ::testing::Test, DesktopFixture {
  CommandResult call(const SharedState& on, std::string_view name, Json args) {
    return states.wait(run_command(on, name, std::move(args)));
  }
  // Gives "code: message", or "ok" when the command succeeds, so an unexpected success shows up as
  // a plain text mismatch.
  std::string error(const SharedState& on, std::string_view name, Json args) {
    auto answer = call(on, name, std::move(args));
    if (answer) return "ok";
    return std::string(to_text(answer.error().code)) + ": " + answer.error().message();
  }
  // A failure is recorded with the command's name and message, and a null value is returned in
  // place of the answer.
  Json ok(const SharedState& on, std::string_view name, Json args) {
    auto answer = call(on, name, args);
    EXPECT_TRUE(answer) << name << ": " << (answer ? "" : answer.error().message());
    return answer ? *answer : Json();
  }
  SharedState headless() {
    auto made = states.make({}, {}, /*headless=*/true);
    background::set_pause_runtime(*made, states.runner.executor(), std::make_shared<runtime::ManualTaskClock>());
    return made;
  }
};

// The whole answer is compared, so a pausedUntil key in it would fail the test: an unpaused state
// must leave the key out.
TEST_F(BackgroundCommands, AHeadlessRunReadsAndPausesButHasNoStartAtLoginAndNothingToQuit) {
  const auto state = headless();
  EXPECT_EQ(ok(state, "background_get", Json::object()),
            (Json{{"label", "No vault synced on this device"}, {"paused", false}, {"startAtLogin", false},
                  {"startAtLoginAvailable", false}, {"summary", "none"}, {"waiting", 0}}));

  EXPECT_EQ(error(state, "background_autostart", {{"enabled", true}}),
            "unavailable: start at login needs the desktop app");
  // A refused autostart must not leave a preferences file behind.
  EXPECT_FALSE(std::filesystem::exists(prefs_path(states.dir.path())));
  EXPECT_EQ(error(state, "app_quit", Json::object()), "unavailable: nothing to quit in a headless run");
  // The refusal has to come before the quitting flag is set.
  EXPECT_FALSE(state->quitting.load());
}

TEST_F(BackgroundCommands, PauseAnswersTheStateAfterTheChange) {
  const auto state = headless();
  // Zero minutes is refused even when resuming, where the length has no use.
  for (const Json& args : {Json{{"paused", true}, {"minutes", 0}}, Json{{"paused", false}, {"minutes", 0}}}) {
    EXPECT_EQ(error(state, "background_pause", args), "bad_request: minutes must be at least 1") << args;
  }
  EXPECT_EQ(call(state, "background_pause", {{"minutes", 5}}).error().code, ErrorCode::bad_request);
  EXPECT_FALSE(state->pause.paused.get());

  // The answer carries whole seconds, so the lower bound is floored too. If the call runs at
  // 10:00:00.7, the pause ends at 11:30:00, which an unfloored bound of 11:30:00.7 would reject.
  // The upper bound needs no rounding, since dropping the fraction only makes the end earlier.
  const auto before = std::chrono::floor<std::chrono::seconds>(app::testing::utc_now());
  const Json timed = ok(state, "background_pause", {{"paused", true}, {"minutes", 90}});
  EXPECT_EQ(timed["paused"], true);
  EXPECT_EQ(timed["summary"], "paused");
  EXPECT_TRUE(timed["label"].get<std::string>().starts_with("Sync paused until ")) << timed;
  const auto until = codec::parse_rfc3339(timed["pausedUntil"].get<std::string>());
  ASSERT_TRUE(until) << timed;
  EXPECT_GE(*until, before + 90min);
  EXPECT_LE(*until, app::testing::utc_now() + 90min);
  // A form such as 2024-05-01T11:30:00Z has 20 characters; a fraction would make it longer.
  EXPECT_EQ(timed["pausedUntil"].get<std::string>().size(), 20u) << "whole seconds";

  // Without minutes the pause has no end, and it replaces the timed one: the old end must be gone
  // from the answer and from the file, where syncPause stays as an empty object.
  const Json endless = ok(state, "background_pause", {{"paused", true}});
  EXPECT_EQ(endless["label"], "Sync paused");
  EXPECT_FALSE(endless.contains("pausedUntil"));
  EXPECT_EQ(Json::parse(read_file(prefs_path(states.dir.path())))["syncPause"], Json::object());

  // The second round resumes what is no longer paused and must answer the same.
  for (int twice = 0; twice < 2; ++twice) {
    const Json resumed = ok(state, "background_pause", {{"paused", false}});
    EXPECT_EQ(resumed["paused"], false);
    EXPECT_FALSE(resumed.contains("pausedUntil"));
  }
}

// The steps build on one another: the error set on the fake stays set until the end.
TEST_F(BackgroundCommands, AutostartTurnsStartAtLoginAndRecordsTheChoice) {
  auto fake = desktop_handle();
  const Json on = ok(state, "background_autostart", {{"enabled", true}});
  EXPECT_EQ(on["startAtLogin"], true);
  EXPECT_EQ(on["startAtLoginAvailable"], true);
  // The fake must have been asked once, with true.
  EXPECT_EQ(fake->start_at_login_calls, std::vector<bool>{true});
  EXPECT_TRUE(state->prefs().autostart_defaulted);
  // The choice is checked in memory and in the file, as both must agree.
  EXPECT_EQ(Json::parse(read_file(prefs_path(states.dir.path())))["autostartDefaulted"], true);

  fake->start_at_login_error = "no autostart folder";
  EXPECT_EQ(error(state, "background_autostart", {{"enabled", false}}),
            "internal: start at login: no autostart folder");
  // A failed read shows as unavailable.
  const Json read = ok(state, "background_get", Json::object());
  EXPECT_EQ(read["startAtLogin"], false);
  EXPECT_EQ(read["startAtLoginAvailable"], false);

  // The fake's error is still set here, so the answer shows that missing availability takes
  // precedence over it.
  fake->start_at_login_available = false;
  EXPECT_EQ(error(state, "background_autostart", {{"enabled", true}}),
            "unavailable: start at login is not available here");
}

// The flag is already set when the first answer is back. The second call still answers success,
// but must not start another flow: after run() the windows were hidden once and there is a single
// exit, with code 0.
TEST_F(BackgroundCommands, QuitStartsTheQuitFlowOnce) {
  auto fake = desktop_handle();
  EXPECT_EQ(ok(state, "app_quit", Json::object()), Json::object());
  EXPECT_TRUE(state->quitting.load());
  EXPECT_EQ(ok(state, "app_quit", Json::object()), Json::object());
  run();
  EXPECT_EQ(fake->windows_hidden, 1);
  EXPECT_EQ(fake->exits, std::vector<int>{0});
  EXPECT_EQ(ok(state, "background_get", Json::object())["label"], "Finishing sync, then quitting\u2026");
}

}  // namespace
}  // namespace nimbrel::app::commands
