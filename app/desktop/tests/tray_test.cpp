/*
 * Checks the tray from its menu to its icon, with a FakeTray that records each call. A menu event
 * runs a hook or an action of the handle and then refreshes the tray; a refresh works out the
 * status and the item states, and compares them as one key with the last key applied. Only a
 * changed key is sent, as five calls: text, tooltip and three item states. Tests that look at a
 * later refresh therefore clear the recorded calls first, and an empty list means that nothing
 * changed.
 */
#include "app/desktop/tray.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/tests/desktop_test_support.h"
#include "platform/runtime/task.h"

namespace nimbrel::app::desktop {
namespace {

using testing::DesktopFixture;
using Call = testing::FakeTray::Call;

// The sync_now, pause and resume states of the last refresh.
std::vector<Call> item_states(const std::vector<Call>& calls) {
  // Keeps every "enabled" call in the order sent, so after two refreshes that both applied
  // something it would hold six entries. The tests clear the tray or refresh once before they use
  // it.
  std::vector<Call> states;
  for (const auto& call : calls) {
    if (call.op == "enabled") states.push_back(call);
  }
  return states;
}
// Builds the expected calls in the order a refresh sends them: sync_now, pause, resume. The
// comparison is of whole vectors, so the order matters.
std::vector<Call> enabled(bool sync_now, bool pause, bool resume) {
  auto flag = [](bool value) { return value ? "true" : "false"; };
  return {{"enabled", "sync_now", flag(sync_now)}, {"enabled", "pause", flag(pause)}, {"enabled", "resume", flag(resume)}};
}
// The last status text wins, and nullopt means none was sent, which the loop test uses as its
// condition for waiting.
std::optional<std::string> status_text(const std::vector<Call>& calls) {
  std::optional<std::string> text;
  for (const auto& call : calls) {
    if (call.op == "text" && call.id == "status") text = call.value;
  }
  return text;
}

// Flattens the menu into lines so that order, text and the first enabled state are compared in one
// go. These ids are the ones on_tray_menu_event receives, so a rename must be made in both places.
TEST(TrayMenu, BuiltAsListed) {
  // id, text, enabled; "-" a separator; a leading ">" an item of the submenu above.
  const std::vector<std::string> expected = {
      "status|Starting\u2026|false", "-",
      "open|Open Nimbrel|true",      "sync_now|Sync now|true",
      "pause|Pause sync|true",       ">pause_hour|For 1 hour|true",
      ">pause_forever|Until I resume|true",
      "resume|Resume sync|false",    "-",
      "quit|Quit Nimbrel|true"};
  std::vector<std::string> built;
  auto line = [](const TrayMenuEntry& entry) {
    return std::string(entry.id) + "|" + std::string(entry.text) + "|" + (entry.enabled ? "true" : "false");
  };
  for (const auto& entry : tray_menu_entries()) {
    if (entry.kind == TrayMenuEntry::Kind::separator) {
      built.push_back("-");
      continue;
    }
    built.push_back(line(entry));
    // Holds both ways: a submenu has items, and an entry of another kind has none.
    EXPECT_EQ(entry.kind == TrayMenuEntry::Kind::submenu, !entry.items.empty()) << entry.id;
    for (const auto& item : entry.items) built.push_back(">" + line(item));
  }
  EXPECT_EQ(built, expected);
}

TEST(TrayRefresh, AppliesAStatusOnceAndInOrder) {
  DesktopFixture fixture;
  auto handle = fixture.handle();
  refresh_tray(*handle);
  const std::vector<Call> first = {{"text", "status", "No vault synced on this device"},
                                   {"tooltip", "", "Nimbrel: No vault synced on this device"},
                                   {"enabled", "sync_now", "true"},
                                   {"enabled", "pause", "true"},
                                   {"enabled", "resume", "false"}};
  EXPECT_EQ(fixture.tray->calls(), first);
  // The key is the status text followed by two flags, so a change in the text or in either flag
  // makes the next refresh apply everything again.
  EXPECT_EQ(**handle->tray_state()->last_key.lock(), "No vault synced on this device|false|false");

  fixture.tray->clear();
  refresh_tray(*handle);
  EXPECT_TRUE(fixture.tray->calls().empty()) << "nothing changed, nothing sent";

  // A change of the snapshots alone changes the key.
  DesktopHooks hooks;
  // One default snapshot is a copy with nothing to report, which reads "Synced"; no snapshot at
  // all reads "No vault synced on this device".
  hooks.sync_snapshots = [](SharedState) { return std::vector<CopySyncSnapshot>{{}}; };
  DesktopFixture other;
  auto synced = other.handle(std::move(hooks));
  refresh_tray(*synced);
  EXPECT_EQ(status_text(other.tray->calls()), "Synced");
}

// While quitting, all three items are off, and that beats a pause: "quitting while paused" has
// resume off too. Otherwise pause and resume are opposites, and sync_now is on only when not
// paused.
TEST(TrayRefresh, ItemStatesFollowPauseAndQuitting) {
  struct Case {
    const char* name;
    bool paused;
    bool quitting;
    std::string status;
    std::vector<Call> items;
  };
  const std::vector<Case> cases = {
      {"running", false, false, "No vault synced on this device", enabled(true, true, false)},
      {"paused until resumed", true, false, "Sync paused", enabled(false, false, true)},
      {"quitting", false, true, "Finishing sync, then quitting\u2026", enabled(false, false, false)},
      {"quitting while paused", true, true, "Finishing sync, then quitting\u2026", enabled(false, false, false)},
  };
  for (const auto& c : cases) {
    DesktopFixture fixture;
    fixture.state->pause.paused.send(c.paused);
    fixture.state->quitting = c.quitting;
    // The handle lives only for this statement; the calls can still be read because the fixture
    // holds the tray.
    refresh_tray(*fixture.handle());
    const auto calls = fixture.tray->calls();
    EXPECT_EQ(status_text(calls), c.status) << c.name;
    EXPECT_EQ(item_states(calls), c.items) << c.name;
  }
}

TEST(TrayRefresh, NeedsTrayAndState) {
  DesktopFixture fixture;
  auto unregistered = fixture.handle({}, false);
  refresh_tray(*unregistered);
  EXPECT_TRUE(fixture.tray->calls().empty());

  // Built directly and not through the fixture, so it has a state but no tray, the reverse of the
  // handle above.
  testing::FakeDesktopHandle trayless({}, fixture.context.get_executor());
  trayless.manage_state(fixture.state);
  refresh_tray(trayless);  // nothing to apply to, and no failure
}

TEST(TrayRefresh, PoisonedKeyAppliesEveryTime) {
  DesktopFixture fixture;
  auto handle = fixture.handle();
  app::testing::poison(handle->tray_state()->last_key);
  refresh_tray(*handle);
  refresh_tray(*handle);
  // Two refreshes of five calls each. A poisoned key can't be trusted to match, so the status is
  // sent again rather than left out.
  EXPECT_EQ(fixture.tray->calls().size(), 10u);
}

// All eight threads work out the same key. Comparing it, sending the calls and storing it must be
// one step to the others: if two threads both saw the old key, the count would be 10 or more
// instead of 5.
TEST(TrayRefresh, ConcurrentRefreshesApplyOneKeyOnce) {
  DesktopFixture fixture;
  auto handle = fixture.handle();
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { refresh_tray(*handle); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(fixture.tray->calls().size(), 5u);
}

TEST(TrayRefresh, LoopRefreshesAfterEachSleep) {
  DesktopFixture fixture;
  auto handle = fixture.handle();
  // Set before the loop starts, so the first refresh already has a pause to show.
  fixture.state->pause.paused.send(true);
  auto loop = runtime::spawn_task(fixture.context.get_executor(),
                                  tray_refresh_loop(handle, std::chrono::milliseconds(1)));
  while (!status_text(fixture.tray->calls())) fixture.context.run_one();
  EXPECT_EQ(status_text(fixture.tray->calls()), "Sync paused");

  // Without this the wait below would end at once on the old "Sync paused", as status_text looks
  // through all recorded calls.
  fixture.tray->clear();
  fixture.state->pause.paused.send(false);
  while (!status_text(fixture.tray->calls())) fixture.context.run_one();
  EXPECT_EQ(status_text(fixture.tray->calls()), "No vault synced on this device");

  loop.abort();
  // The abort takes effect when the context runs again, so the task is given that chance before it
  // is asked whether it has finished.
  fixture.run();
  EXPECT_TRUE(loop.is_finished());
}

// The hooks of the menu's sync actions, recording their calls; pausing and resuming change
// the state's pause as the real ones do.
struct SyncRecorder {
  std::vector<std::string> calls;

  // The hooks capture this recorder, so it has to outlive the handle they are given to; the tests
  // declare it first for that reason.
  DesktopHooks hooks() {
    DesktopHooks hooks;
    hooks.pause_sync = [this](SharedState state, std::optional<std::uint32_t> minutes) -> Result<void, ShellError> {
      // The minutes go into the recorded text, which tells "pause 60" for the hour from a plain
      // "pause" without an end.
      calls.push_back(minutes ? "pause " + std::to_string(*minutes) : "pause");
      state->pause.paused.send(true);
      return {};
    };
    hooks.resume_sync = [this](SharedState state) -> Result<void, ShellError> {
      calls.push_back("resume");
      state->pause.paused.send(false);
      // Fails after it has changed the pause, so the "resume" case also shows that an error from a
      // hook doesn't stop the refresh that follows.
      return fail(ShellError::internal("dropped"));
    };
    hooks.wake_copies = [this](SharedState) { calls.push_back("wake"); };
    return hooks;
  }
};

// Every id is followed by a refresh, even one that does nothing. "status" and "pause" are ids in
// the menu but have no action, and "Open" fails because ids are compared exactly. "sync_now" wakes
// the copies only when sync isn't paused.
TEST(TrayMenuEvent, ChoicesAndTheRefreshAfterThem) {
  struct Case {
    std::string id;
    bool paused_before;
    std::vector<std::string> actions;
    int windows;
    std::vector<Call> items;  // after the refresh
  };
  const std::vector<Case> cases = {
      {"open", false, {}, 1, enabled(true, true, false)},
      {"sync_now", false, {"wake"}, 0, enabled(true, true, false)},
      {"sync_now", true, {}, 0, enabled(false, false, true)},
      {"pause_hour", false, {"pause 60"}, 0, enabled(false, false, true)},
      {"pause_forever", false, {"pause"}, 0, enabled(false, false, true)},
      {"resume", true, {"resume"}, 0, enabled(true, true, false)},
      {"status", false, {}, 0, enabled(true, true, false)},
      {"pause", false, {}, 0, enabled(true, true, false)},
      {"Open", false, {}, 0, enabled(true, true, false)},
  };
  for (const auto& c : cases) {
    DesktopFixture fixture;
    SyncRecorder sync;
    auto handle = fixture.handle(sync.hooks());
    fixture.state->pause.paused.send(c.paused_before);
    // The hook must run before the refresh: after "pause_hour" the expected items are already
    // those of a paused state.
    on_tray_menu_event(handle, c.id);
    EXPECT_EQ(sync.calls, c.actions) << c.id;
    EXPECT_EQ(handle->windows_shown, c.windows) << c.id;
    EXPECT_EQ(item_states(fixture.tray->calls()), c.items) << c.id;
  }
}

// A new fixture has no key applied yet, so five calls prove that the refresh took place even with
// no hook to call.
TEST(TrayMenuEvent, EmptyHooksStillRefresh) {
  for (const std::string id : {"sync_now", "pause_hour", "pause_forever", "resume"}) {
    DesktopFixture fixture;
    on_tray_menu_event(fixture.handle(), id);
    EXPECT_EQ(fixture.tray->calls().size(), 5u) << id;
  }
}

// Even "open" does nothing without a state, unlike a tap on a notification, which raises the
// window then too.
TEST(TrayMenuEvent, NothingBeforeTheStateIsRegistered) {
  DesktopFixture fixture;
  SyncRecorder sync;
  auto handle = fixture.handle(sync.hooks(), false);
  for (const std::string id : {"open", "quit", "sync_now", "pause_hour", "resume"}) on_tray_menu_event(handle, id);
  // Runs whatever might have been queued, so that a quit started by mistake would show up in
  // exits.
  fixture.run();
  EXPECT_TRUE(sync.calls.empty());
  EXPECT_EQ(handle->windows_shown, 0);
  EXPECT_TRUE(handle->exits.empty());
  EXPECT_TRUE(fixture.tray->calls().empty());
}

TEST(TrayMenuEvent, QuitShowsFinishingAndRunsOnce) {
  DesktopFixture fixture;
  int cycles_finished = 0;
  DesktopHooks hooks;
  hooks.finish_sync_cycles = [&](SharedState) -> runtime::asio::awaitable<bool> {
    ++cycles_finished;
    co_return true;
  };
  auto handle = fixture.handle(std::move(hooks));
  // Applies the ordinary status first, so that the calls checked after "quit" come from the change
  // to quitting and not from a first refresh.
  refresh_tray(*handle);
  fixture.tray->clear();

  on_tray_menu_event(handle, "quit");
  const auto calls = fixture.tray->calls();
  // Seen before fixture.run(), so the finishing text is up while the sync cycles have yet to be
  // waited for.
  EXPECT_EQ(status_text(calls), "Finishing sync, then quitting\u2026");
  EXPECT_EQ(item_states(calls), enabled(false, false, false));

  fixture.tray->clear();
  // A second "quit" finds the key unchanged, so nothing is sent, and it must not start a second
  // flow: the counts after the run stay at 1.
  on_tray_menu_event(handle, "quit");
  EXPECT_TRUE(fixture.tray->calls().empty());
  fixture.run();
  EXPECT_EQ(cycles_finished, 1);
  EXPECT_EQ(handle->windows_hidden, 1);
  EXPECT_EQ(handle->exits, std::vector<int>{0});
}

// Three things must match together: kind click, left button, button up. Opening on "down" as well
// would raise the window twice for one click, as a press and a release arrive as separate events.
TEST(TrayIconEvent, OnlyTheReleaseOfALeftClickOpens) {
  using Event = TrayIconEvent;
  struct Case {
    Event event;
    int windows;
  };
  const std::vector<Case> cases = {
      {{Event::Kind::click, Event::Button::left, Event::ButtonState::up}, 1},
      {{Event::Kind::click, Event::Button::left, Event::ButtonState::down}, 0},
      {{Event::Kind::click, Event::Button::right, Event::ButtonState::up}, 0},
      {{Event::Kind::click, Event::Button::middle, Event::ButtonState::up}, 0},
      {{Event::Kind::double_click, Event::Button::left, Event::ButtonState::up}, 0},
      {{Event::Kind::enter, Event::Button::left, Event::ButtonState::up}, 0},
      {{Event::Kind::move, Event::Button::left, Event::ButtonState::up}, 0},
      {{Event::Kind::leave, Event::Button::left, Event::ButtonState::up}, 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    DesktopFixture fixture;
    auto handle = fixture.handle();
    on_tray_icon_event(*handle, cases[i].event);
    // The cases have no names, so the index is printed to tell which one failed.
    EXPECT_EQ(handle->windows_shown, cases[i].windows) << "case " << i;
  }
}

}  // namespace
}  // namespace nimbrel::app::desktop
