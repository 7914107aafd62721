// The deletion guard's ticks on a copy opened against the fake server, its status set by hand.
#include "app/guards/deletion_guard.h"

#include <gtest/gtest.h>

#include "app/vaults/tests/copy_fixture.h"
#include "app/state/keychain.h"
#include "app/sync/copy_sync.h"
#include "app/sync/device_names.h"
#include "app/sync/sync_status.h"
#include "testing/fakeserver/device_routes.h"
#include "testing/fakeserver/fake_server.h"

namespace nimbrel::app::testing {
namespace {

using fakeserver::FakeServer;
using nlohmann::json;
using syncclient::SyncStatus;

// One fixed instant serves for both times of a hold, so the statuses compared below do not depend
// on the real clock.
const codec::UtcTime held_at = codec::UtcTime(std::chrono::seconds(1'790'000'000));

// The count and the number of paths agree here: outgoing(2) holds 2 files, note-0.md and
// note-1.md.
syncclient::HeldSummary outgoing(std::uint64_t count) {
  syncclient::HeldSummary held{count, {}};
  for (std::uint64_t i = 0; i < count; ++i) held.paths.push_back("note-" + std::to_string(i) + ".md");
  return held;
}

// The one path stays the same whatever the count is, and each origin is credited with the full
// count: incoming(22, {beta, job}) gives 22 to both. An empty `by` makes a hold without an author.
syncclient::IncomingHeldSummary incoming(std::uint64_t count, std::vector<contracts::ChangeOrigin> by) {
  syncclient::IncomingHeldSummary held{count, {"gone.md"}, {}};
  for (auto& origin : by) held.by.push_back({std::move(origin), count, held_at, held_at});
  return held;
}

struct DeletionGuard : CopyFixture {
  FakeServer server;
  std::string ada, alpha, beta, token, vault;
  std::vector<GuardNotice> shown;
  std::shared_ptr<runtime::ManualTaskClock> clock = std::make_shared<runtime::ManualTaskClock>();
  std::shared_ptr<OpenCopy> copy;
  std::optional<GuardRun> run;
  PublishFreeBusy publish_free_busy;  // what the guard's services publish with

  // `run` holds the state and the copy, and `copy` holds the copy again. Both are let go before
  // the state is stopped, so the fixture's own references do not keep them alive through the
  // shutdown.
  ~DeletionGuard() override {
    run.reset();
    copy.reset();
    stop_state();
  }

  // The tests act as alpha, whose token is issued here. beta belongs to the same user, so the
  // server's device list can name it, but nothing has told the program its name yet.
  DeletionGuard() {
    server.with_model([&](fakeserver::Model& m) {
      ada = m.add_user("ada");
      alpha = m.add_device(ada, "alpha");
      beta = m.add_device(ada, "beta");
      token = m.issue_token(alpha);
      vault = m.add_vault("Notes", ada);
    });
  }

  // The services take a copy of `publish_free_busy`, so a test has to set that member before it
  // calls open(). Notices land in `shown` instead of on a desktop.
  GuardServices services() {
    GuardServices made;
    made.clock = clock;
    made.notify = [this](const AppState&, const GuardNotice& notice) -> Result<void, std::string> {
      shown.push_back(notice);
      return {};
    };
    made.publish_free_busy = publish_free_busy;
    return made;
  }

  // The copy opened as the program opens it, with the engine but none of its tasks: the
  // test is the only guard.
  void open(json summary = membership("owner", "owner"), bool headless = true) {
    Prefs prefs;
    ServerRecord home = server_record(server.url(), server_id);
    // The record names the same device the token was issued to, so the copy talks to the server as
    // alpha.
    home.device_id = ulid(alpha);
    prefs.servers.push_back(home);
    EXPECT_TRUE(keychain->set(token_entry(home.url), token));
    VaultRecord made = copy_record(vault, std::move(summary));
    made.server = server.url();
    copy_sync = std::make_shared<const CopySyncHooks>(engine_sync_hooks());
    state = make(std::move(prefs), {made}, headless);
    wait(open_all_copies(state));
    copy = state->vault(ulid(vault));
    // A failed assertion leaves open() but not the test that called it.
    ASSERT_TRUE(copy && copy->sync);
    // A fresh GuardRun replaces the previous one, so a test that opens twice starts again with
    // nothing counted towards the rescan.
    run.emplace(GuardRun{state, copy, services()});
  }

  // The change goes through the client's own status update, so the guard meets it the way it meets
  // a change by the engine.
  void set(const std::function<void(SyncStatus&)>& change) { copy->sync->client->update_status(change); }

  // One tick: the notice titles it raised and the "sync" events it sent.
  std::pair<std::vector<std::string>, std::vector<json>> tick() {
    // Notices and events left from opening the copy or from an earlier tick are dropped first, so
    // what is returned belongs to this tick. `shown` stays filled afterwards for tests that look
    // at whole notices.
    shown.clear();
    (void)sink->take();
    // guard_tick is called directly, without the task's one-second wait, so no test has to move
    // the clock to get a tick.
    wait(guard_tick(*run));
    std::vector<std::string> titles;
    for (const GuardNotice& notice : shown) titles.push_back(notice.title);
    std::vector<json> events;
    for (json& event : sink->take()) {
      if (event.value("type", "") == "sync") events.push_back(std::move(event));
    }
    return {titles, events};
  }

  // Counted by the fake server, so a look-up shows even when its answer was useless.
  std::uint64_t device_requests() { return server.stats("GET", fakeserver::DEVICES_ROUTE).requests; }
};

// The steps run on one copy and each changes the status the step before it left. A notice belongs
// to the moment a hold or the missing folder begins, while an event belongs to any change of the
// status.
TEST_F(DeletionGuard, NoticesAreRaisedOnceWhenAHoldOrTheMissingFolderBegins) {
  open();
  const auto device = [](const std::string& id) { return contracts::ChangeOrigin::device(ulid(id)); };
  const std::string notes = "\u201cNotes\u201d";
  struct Step {
    const char* what;
    std::function<void(SyncStatus&)> change;
    std::vector<std::string> notices;
    bool event;
  };
  // Going from 25 to 40 held files, or from 30 to 31, sends an event but no notice, because the
  // hold was already there. The first tick sends an event with nothing changed, since no status
  // has been shown before it.
  const std::vector<Step> steps = {
      {"first tick", [](SyncStatus&) {}, {}, true},
      {"nothing changed", [](SyncStatus&) {}, {}, false},
      {"25 held here", [](SyncStatus& s) { s.deletes_held = outgoing(25); }, {"25 files were deleted from " + notes}, true},
      {"the hold grows", [](SyncStatus& s) { s.deletes_held = outgoing(40); }, {}, true},
      {"incoming by an unnamed device",
       [&](SyncStatus& s) { s.incoming_deletes_held = incoming(30, {device(beta)}); },
       {"30 files were deleted from " + notes + " by another device"},
       true},
      {"incoming grows", [&](SyncStatus& s) { s.incoming_deletes_held = incoming(31, {device(beta)}); }, {}, true},
      {"both answered",
       [](SyncStatus& s) {
         // Clearing both holds lets the next step count as a new beginning: its 20 and 22 files
         // raise notices again although the counts are lower than before.
         s.deletes_held.reset();
         s.incoming_deletes_held.reset();
       },
       {},
       true},
      {"folder missing, both held again",
       [&](SyncStatus& s) {
         // Three notices in one tick also fix their order: folder, deletes made here, deletes from
         // elsewhere. beta was looked up when the first incoming hold appeared, so its name is now
         // in the text, and the job beside it adds nothing.
         s.folder_missing = true;
         s.deletes_held = outgoing(20);
         s.incoming_deletes_held = incoming(22, {device(beta), contracts::ChangeOrigin::job("cleanup")});
       },
       {"The folder for " + notes + " is missing", "20 files were deleted from " + notes,
        "22 files were deleted from " + notes + " by beta"},
       true},
      {"still missing", [](SyncStatus& s) { s.applied_rev = 7; }, {}, true},
      {"folder back", [](SyncStatus& s) { s.folder_missing = false; }, {}, true},
      {"missing again", [](SyncStatus& s) { s.folder_missing = true; }, {"The folder for " + notes + " is missing"}, true},
      {"an engine error text alone", [](SyncStatus& s) { s.last_error = "offline"; }, {}, true},
  };
  for (const Step& step : steps) {
    set(step.change);
    const auto [notices, events] = tick();
    EXPECT_EQ(notices, step.notices) << step.what;
    for (const GuardNotice& notice : shown) EXPECT_EQ(notice.link, "nimbrel://sync?vault=" + vault);
    // This one has to stop the test, because the lines below read events[0].
    ASSERT_EQ(events.size(), step.event ? 1u : 0u) << step.what;
    if (!step.event) continue;
    EXPECT_EQ(events[0]["vault"], vault);
    // The expected value is built after the tick, with the device names known by then, so an event
    // made before the look-up finished would differ from it.
    EXPECT_EQ(events[0]["status"], sync_status_value(copy->sync->client->status(), false)) << step.what;
  }
  // beta was asked for once, in the tick that first saw it, and that tick's event named it.
  EXPECT_EQ(device_requests(), 1u);
  EXPECT_EQ(lookup_device_name(ulid(beta)), (DeviceName{"beta", "device"}));
}

// The notice is worded before the server's answer arrives and the event after it, so within one
// tick the first says "another device" and the second gives the name.
TEST_F(DeletionGuard, TheEventOfTheTickThatLearnsADeviceAlreadyNamesIt) {
  fakeserver::set_device_answers(server, [&](fakeserver::DeviceListAnswers& a) { a.kinds[beta] = "browser"; });
  open();
  (void)tick();
  set([&](SyncStatus& s) { s.incoming_deletes_held = incoming(25, {contracts::ChangeOrigin::device(ulid(beta))}); });
  const auto [notices, events] = tick();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].ends_with(" by another device")) << notices[0];
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["status"]["incomingDeletesHeld"]["by"][0]["who"], "beta (browser)");
  // Devices not asked for are stored as well.
  EXPECT_EQ(lookup_device_name(ulid(alpha)), (DeviceName{"alpha", "device"}));
}

// The look-up is counted per device: an answer that leaves the device unnamed still uses up its
// one request, and the event falls back to "another device".
TEST_F(DeletionGuard, AnAnswerThatNamesNobodyIsNotAskedAgain) {
  // Each case holds deletes of a device never seen before, which the answer fails to name.
  struct Case {
    const char* what;
    std::function<void(const std::string& device)> server_side;
  };
  const Case cases[] = {
      {"no array",
       [&](const std::string& device) {
         fakeserver::set_device_answers(server, [&](auto& a) { a.body = json{{"id", device}, {"name", "x"}}.dump(); });
       }},
      {"elements without a valid id or a string name",
       [&](const std::string& device) {
         fakeserver::set_device_answers(server, [&](auto& a) {
           // Four elements fail in four ways: an id that does not parse, a name that is a number,
           // no id, and no object at all. None of them may name the device or break the tick.
           a.body = json::array({{{"id", "nope"}, {"name", "x"}}, {{"id", device}, {"name", 7}}, {{"name", "y"}}, 5})
                        .dump();
         });
       }},
      {"a server error",
       [&](const std::string&) { server.inject({"GET", fakeserver::DEVICES_ROUTE, fakeserver::Fault::answer(500), 0}); }},
      {"another user's device", [&](const std::string&) {}},
  };
  open();
  (void)tick();
  for (const Case& c : cases) {
    // A new id for each case, so that having asked in one case cannot hide a missing request in
    // the next.
    const std::string stranger = codec::Ulid::generate().to_string();
    c.server_side(stranger);
    const std::uint64_t before = device_requests();
    // Counts of 20 and then 21 make the status differ in both ticks, so both send an event and
    // both have a reason to look the device up. The request count may rise by one over the pair.
    for (std::uint64_t count : {20u, 21u}) {
      set([&](SyncStatus& s) { s.incoming_deletes_held = incoming(count, {contracts::ChangeOrigin::device(ulid(stranger))}); });
      const auto [notices, events] = tick();
      ASSERT_EQ(events.size(), 1u) << c.what;
      EXPECT_EQ(events[0]["status"]["incomingDeletesHeld"]["by"][0]["who"], "another device") << c.what;
    }
    EXPECT_EQ(device_requests(), before + 1) << c.what;
    EXPECT_FALSE(lookup_device_name(ulid(stranger))) << c.what;
    // The fault and the prepared body are taken back before the next case, and the hold is cleared
    // so that it begins anew there.
    server.clear_faults();
    fakeserver::set_device_answers(server, [](auto& a) { a.body.reset(); });
    set([](SyncStatus& s) { s.incoming_deletes_held.reset(); });
    (void)tick();
  }
}

TEST_F(DeletionGuard, AVaultWithoutANameIsAnnouncedByItsIdAndAHoldWithoutAuthorHasNoSuffix) {
  // This membership has a role but no name, so the title has to use the vault's id.
  open(json{{"role", "owner"}, {"via", "owner"}});
  set([](SyncStatus& s) { s.incoming_deletes_held = incoming(20, {}); });
  // The first tick of a copy that opened with a hold announces it.
  EXPECT_EQ(tick().first, std::vector<std::string>{"20 files were deleted from \u201c" + vault + "\u201d"});
  // A hold without an author gives the guard no device to ask about.
  EXPECT_EQ(device_requests(), 0u);
}

TEST_F(DeletionGuard, ANoticeThatCannotBeShownIsLoggedAndTheOthersStillShow) {
  open();
  int calls = 0;
  // Replaced on the run itself, since open() has already copied the services into it. The first
  // call, for the folder, fails; the second, for the 30 held files, must still come, and the event
  // too.
  run->services.notify = [&](const AppState&, const GuardNotice&) -> Result<void, std::string> {
    if (++calls == 1) return fail(std::string("no notification service"));
    return {};
  };
  set([](SyncStatus& s) {
    s.folder_missing = true;
    s.deletes_held = outgoing(30);
  });
  const auto [notices, events] = tick();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(DeletionGuard, ASyncedSharedVaultPublishesFreeBusyAndTheUsersOwnDoesNot) {
  // The copies of the function in the services share this counter through the pointer, so the test
  // sees calls made through any of them.
  auto calls = std::make_shared<std::atomic<int>>(0);
  publish_free_busy = [calls](SharedState) -> asio::awaitable<void> {
    ++*calls;
    co_return;
  };
  struct Case {
    const char* what;
    json summary;
    syncclient::CopyState state;
    bool paused;
    int published;
  };
  // Membership and sync state decide: member and peer publish once synced, an owner does not, and
  // neither does a member that is offline. A pause makes no difference.
  const Case cases[] = {
      {"member, synced", membership("edit", "member"), syncclient::CopyState::synced, false, 1},
      {"member, synced, paused", membership("edit", "member"), syncclient::CopyState::synced, true, 1},
      {"member, offline", membership("edit", "member"), syncclient::CopyState::offline, false, 0},
      {"peer, synced", membership("edit", "peer"), syncclient::CopyState::synced, false, 1},
      {"owner, synced", membership("owner", "owner"), syncclient::CopyState::synced, false, 0},
  };
  for (const Case& c : cases) {
    *calls = 0;
    open(c.summary);
    if (c.paused) state->pause.paused.send(true);
    set([&](SyncStatus& s) { s.state = c.state; });
    (void)tick();
    (void)tick();  // unchanged: no event, nothing published
    EXPECT_EQ(calls->load(), c.published) << c.what;
    // The test's own references go before the copy is closed, so that the next case opens the same
    // vault afresh.
    run.reset();
    copy.reset();
    wait(close_copy_and_wait(*state, ulid(vault)));
  }
}

TEST_F(DeletionGuard, OnlyTheDesktopRunRescansEveryFifteenTicks) {
  for (const bool headless : {true, false}) {
    open(membership("owner", "owner"), headless);
    // Written straight to the disk, so the index has to learn of the file from a rescan.
    write_file(dir / ("copy-" + vault) / "behind-its-back.md", "hello\n");
    const auto indexed = [&] {
      auto entries = wait(state->stores->list(ulid(vault), "", true));
      if (!entries) return false;
      for (const auto& entry : *entries) {
        if (entry.path == "behind-its-back.md") return true;
      }
      return false;
    };
    // Each tick stands for one second: after 14 the desktop run is still short of 15 s, and the
    // next tick reaches it. The headless run must not have indexed the file even then.
    for (int i = 0; i < 14; ++i) (void)tick();
    EXPECT_FALSE(indexed()) << headless;
    (void)tick();
    EXPECT_EQ(indexed(), !headless) << headless;
    run.reset();
    copy.reset();
    wait(close_copy_and_wait(*state, ulid(vault)));
  }
}

TEST_F(DeletionGuard, TheTaskTicksEverySecondOfItsClockAndEndsOnWake) {
  open();
  // This guard runs as a task of its own; the fixture's `run` is not ticked here, so the events
  // come from the task.
  auto task = runtime::spawn_task(runner.executor(), deletion_guard(state, copy, services()));
  // The task runs beside the test, so the test gives it up to 5000 naps of 1 ms of real time to
  // reach its wait on the manual clock.
  const auto settle = [&](std::size_t waiting) {
    for (int i = 0; i < 5000 && clock->waiting() != waiting; ++i) wait(runtime::sleep_for(std::chrono::milliseconds(1)));
  };
  settle(1);
  EXPECT_TRUE(sink->take().empty());
  // 999 ms leaves the guard waiting and silent; the one further millisecond completes the second
  // and lets the first tick run.
  clock->advance(std::chrono::milliseconds(999));
  settle(1);
  EXPECT_TRUE(sink->take().empty());
  clock->advance(std::chrono::milliseconds(1));
  std::vector<json> events;
  for (int i = 0; i < 5000 && events.empty(); ++i) {
    events = sink->take();
    if (events.empty()) wait(runtime::sleep_for(std::chrono::milliseconds(1)));
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], "sync");
  // The guard must be back in its wait before it is ended. The clock does not move again, so the
  // join below returns only if the wake cuts that wait short.
  settle(1);
  copy->end_tasks();
  const auto ended = wait(task.join());
  EXPECT_TRUE(ended.has_value());
}

}  // namespace
}  // namespace nimbrel::app::testing
