/*
 * Tables of cases drive three entry points of the desktop shell against a recording handle: the
 * exit request, a tap on a notification and the start-at-login switch. Each case gets a new
 * DesktopFixture, so the quitting flag, the link table and the recorded calls start fresh. An exit
 * request is answered at once with whether it was prevented, while the quit flow it may start does
 * its work when fixture.run() runs the queued tasks. That is why the return value is checked
 * before the run and the hidden windows and exits after it.
 */
#include "app/desktop/run_events.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/desktop/notifications.h"
#include "app/desktop/tests/desktop_test_support.h"

namespace nimbrel::app::desktop {
namespace {

using testing::DesktopFixture;

// Three outcomes are told apart. No code means the last window closed: the exit is prevented and
// nothing quits. The restart code passes untouched. Another code, such as 0 or -1, is prevented
// and starts the quit flow instead. Once quitting is set, or while no state is registered, every
// case passes.
TEST(ExitRequest, PreventedOrPassedOrTurnedIntoAQuit) {
  struct Case {
    const char* name;
    bool registered;
    bool quitting;
    std::optional<std::int32_t> code;
    bool prevented;
    bool quit_started;
  };
  const std::vector<Case> cases = {
      {"last window closed", true, false, std::nullopt, true, false},
      {"restart after an update", true, false, restart_exit_code, false, false},
      {"exit with a code", true, false, 0, true, true},
      {"exit with another code", true, false, -1, true, true},
      {"while quitting", true, true, 0, false, false},
      {"last window closed while quitting", true, true, std::nullopt, false, false},
      {"before the state is registered", false, false, 3, false, false},
      {"no code, before the state is registered", false, false, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    DesktopFixture fixture;
    auto handle = fixture.handle({}, c.registered);
    fixture.state->quitting = c.quitting;
    EXPECT_EQ(on_run_event(handle, {c.code}), c.prevented) << c.name;
    fixture.run();
    EXPECT_EQ(handle->windows_hidden, c.quit_started ? 1 : 0) << c.name;
    // The quit flow ends with code 0 whatever was asked for: the case with -1 also expects exits
    // to be {0}.
    EXPECT_EQ(handle->exits, c.quit_started ? std::vector<int>{0} : std::vector<int>{}) << c.name;
  }
}

TEST(ExitRequest, TheQuitFlowsOwnExitPasses) {
  DesktopFixture fixture;
  auto handle = fixture.handle();
  EXPECT_TRUE(on_run_event(handle, {1}));
  // Asked before fixture.run(), so this also shows that quitting is set within the first call and
  // not later by the queued flow. If it were set later, this second request would be prevented as
  // a closed last window.
  EXPECT_FALSE(on_run_event(handle, {std::nullopt})) << "quitting: every exit passes";
  fixture.run();
  ASSERT_EQ(handle->exits, std::vector<int>{0});
  // The code the flow itself exits with comes back as an exit request. Preventing it would keep
  // the app from ending, and starting a second flow would raise windows_hidden to 2.
  EXPECT_FALSE(on_run_event(handle, {handle->exits.front()}));
  EXPECT_EQ(handle->windows_hidden, 1) << "one quit flow";
}

// The window comes up for every "tap", whether or not a link is found. The link needs more: an id
// in the event, an entry with a link in the handle's table, and a registered state to pass to the
// hook. The kind is compared exactly, so "Tap" does nothing.
TEST(NotificationTap, OpensTheLinkAndTheWindow) {
  const std::int32_t with_link = 1;
  const std::int32_t without_link = 2;
  const std::int32_t unknown = 3;

  struct Case {
    const char* name;
    NotificationEvent event;
    bool registered;
    std::vector<std::string> handed;
    int windows;
  };
  const std::vector<Case> cases = {
      {"tap with a link", {"tap", with_link}, true, {"nimbrel://open/note"}, 1},
      {"tap without a link", {"tap", without_link}, true, {}, 1},
      {"tap on a notification not kept", {"tap", unknown}, true, {}, 1},
      {"tap without data", {"tap", std::nullopt}, true, {}, 1},
      {"tap before the state is registered", {"tap", with_link}, false, {}, 1},
      {"another kind", {"action", with_link}, true, {}, 0},
      {"kind in other case", {"Tap", with_link}, true, {}, 0},
  };
  for (const auto& c : cases) {
    DesktopFixture fixture;
    std::vector<std::string> handed;
    DesktopHooks hooks;
    hooks.handle_deep_link = [&handed](SharedState, std::string link) { handed.push_back(std::move(link)); };
    auto handle = fixture.handle(std::move(hooks), c.registered);
    // The handle's own table, as notifications shown through it filled it.
    handle->notification_links().record(with_link, "nimbrel://open/note");
    // An id recorded without a link and an id not recorded at all must end alike: window shown,
    // nothing handed on.
    handle->notification_links().record(without_link, std::nullopt);
    on_notification_event(*handle, c.event);
    EXPECT_EQ(handed, c.handed) << c.name;
    EXPECT_EQ(handle->windows_shown, c.windows) << c.name;
  }
}

// Looking a link up leaves it in the table, so two taps on id 1 hand on the same link twice.
TEST(NotificationTap, SameLinkOnEveryTapAndWithoutAnIntakeHook) {
  const std::int32_t id = 1;
  DesktopFixture fixture;
  std::vector<std::string> handed;
  DesktopHooks hooks;
  hooks.handle_deep_link = [&handed](SharedState, std::string link) { handed.push_back(std::move(link)); };
  auto handle = fixture.handle(std::move(hooks));
  handle->notification_links().record(id, "nimbrel://open/twice");
  on_notification_event(*handle, {"tap", id});
  on_notification_event(*handle, {"tap", id});
  EXPECT_EQ(handed, (std::vector<std::string>{"nimbrel://open/twice", "nimbrel://open/twice"}));

  // With no hooks set, the link has nowhere to go, but the tap still raises the window.
  auto without_intake = fixture.handle();
  without_intake->notification_links().record(id, "nimbrel://open/twice");
  on_notification_event(*without_intake, {"tap", id});
  EXPECT_EQ(without_intake->windows_shown, 1);
}

TEST(StartAtLogin, ErrorsAndTheServiceCall) {
  struct Case {
    const char* name;
    bool desktop;
    bool available;
    std::optional<std::string> service_error;
    bool enable;
    std::optional<ShellError> error;
  };
  const std::vector<Case> cases = {
      {"headless", false, true, std::nullopt, true,
       ShellError::unavailable("start at login needs the desktop app")},
      {"no service", true, false, std::nullopt, true,
       ShellError::unavailable("start at login is not available here")},
      {"service refuses", true, true, "no autostart folder", false,
       ShellError::internal("start at login: no autostart folder")},
      {"turned on", true, true, std::nullopt, true, std::nullopt},
      {"turned off", true, true, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    DesktopFixture fixture;
    auto handle = c.desktop ? fixture.desktop_handle() : fixture.handle();
    handle->start_at_login_available = c.available;
    // Starts at the opposite of what is asked, so a successful call has to change it to pass.
    handle->start_at_login_on = !c.enable;
    handle->start_at_login_error = c.service_error;
    const auto result = set_start_at_login(*fixture.state, c.enable);
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
      EXPECT_EQ(result.error().details, nlohmann::json::object()) << c.name;
    } else {
      EXPECT_TRUE(result) << c.name;
      EXPECT_EQ(handle->start_at_login_on, c.enable) << c.name;
    }
    // The service is reached only with a desktop handle and an available service. A refusal still
    // counts as a call: "service refuses" expects both the error and the recorded {false}.
    const bool asked = c.desktop && c.available;
    EXPECT_EQ(handle->start_at_login_calls, asked ? std::vector<bool>{c.enable} : std::vector<bool>{}) << c.name;
  }
}

}  // namespace
}  // namespace nimbrel::app::desktop
