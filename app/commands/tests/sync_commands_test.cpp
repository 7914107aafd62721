// The sync commands and the engine the copies open with, against the fake server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/commands/tests/vault_fixture.h"
#include "app/settings/data_paths.h"
#include "app/state/keychain.h"
#include "app/background/tests/copy_sync_support.h"
#include "app/sync/copy_sync.h"
#include "app/vaults/device_session.h"
#include "app/vaults/drop_copy.h"
#include "libs/syncclient/state/sync_state.h"
#include "platform/runtime/task.h"
#include "platform/runtime/timeout.h"
#include "testing/closed_port.h"
#include "testing/fakeserver/events_hub.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/vault_routes.h"

namespace nimbrel::app::testing {
namespace {

using fakeserver::FakeServer;
using nlohmann::json;

// Runs the sync commands against a fake server with ada as the signed-in user. A test adds vaults
// to the server's model, builds records for them with record(), and passes these to start_synced
// before it calls any command.
struct SyncCommands : VaultFixture {
  FakeServer server;
  std::string ada, bob, device, token;

  // Stops the state while `server` still exists; members of this struct are destroyed before the
  // base class that holds the state.
  ~SyncCommands() override { stop_state(); }

  SyncCommands() {
    server.with_model([&](fakeserver::Model& m) {
      ada = m.add_user("ada");
      bob = m.add_user("bob");
      device = m.add_device(ada, "alpha");
      token = m.issue_token(device);
    });
  }

  // The state with the engine installed and the copies opened, as the program starts.
  void start_synced(std::vector<VaultRecord> records, std::string url = {}, bool headless = true,
                    bool background_paused = false) {
    Prefs prefs;
    // An empty url means the fake server. Tests of an unreachable server pass another one, and
    // must give the same url to record().
    ServerRecord home = server_record(url.empty() ? server.url() : url, server_id);
    home.device_id = ulid(device);
    prefs.servers.push_back(home);
    prefs.device_name = "alpha";
    EXPECT_TRUE(keychain->set(token_entry(home.url), token));
    copy_sync = std::make_shared<const CopySyncHooks>(copy_sync_with_tasks());
    state = make(std::move(prefs), std::move(records), headless);
    // Sent before the copies open, so a background loop that starts with them already finds the
    // pause in place.
    state->pause.paused.send(background_paused);
    wait(open_all_copies(state));
  }
  // A record of a vault on the fake server with a copy in the test's folder.
  VaultRecord record(const std::string& id, std::string_view role = "owner", std::string_view via = "owner",
                     std::string url = {}) {
    VaultRecord made = copy_record(id, membership(role, via));
    made.server = url.empty() ? server.url() : url;
    return made;
  }
  std::string owned_vault() { return server.with_model([&](fakeserver::Model& m) { return m.add_vault("Notes", ada); }); }
  // Tests read this before and after a command: an unchanged count shows that no cycle ran.
  std::uint64_t manifests() { return server.stats("GET", fakeserver::MANIFEST_ROUTE).requests; }
};

TEST_F(SyncCommands, AVaultArgumentMustNameAnOpenCopy) {
  // With no records at all, a malformed id and a well-formed one still get different errors,
  // because the id is parsed before a copy is looked up.
  start_synced({});
  for (const char* name : {"sync_status", "sync_now"}) {
    EXPECT_EQ(error(name, {{"vault", "abc"}}), "bad_request: not a vault id: abc");
    EXPECT_EQ(error(name, {{"vault", vault_a}}), "unavailable: this vault has no local copy");
  }
}

TEST_F(SyncCommands, ACopyStillOpeningAnswersItsStatusOnceOpen) {
  const std::string id = owned_vault();
  // An open that takes long, as one rescanning many pages added while the program was away.
  auto released = std::make_shared<std::atomic<bool>>(false);
  CopySyncHooks hooks = copy_sync_with_tasks();
  // The capture copies the engine's own hook before the assignment replaces it, so the wrapper
  // calls the real one and not itself. Until `released` is set it sleeps in short steps without
  // blocking the executor's thread.
  hooks.open_sync = [engine = hooks.open_sync, released](
                        SharedState opened, const VaultRecord& vault, const ServerRecord& home,
                        std::shared_ptr<DeviceSession> session, std::shared_ptr<syncclient::SyncState> at_hand)
      -> runtime::asio::awaitable<Result<std::shared_ptr<CopySync>, ShellError>> {
    while (!released->load()) (void)co_await runtime::sleep_for(std::chrono::milliseconds(5));
    co_return co_await engine(std::move(opened), vault, home, std::move(session), std::move(at_hand));
  };
  // The setup is repeated here because start_synced waits for the copies to open, and this open
  // cannot end before the test sets `released` further down.
  Prefs prefs;
  ServerRecord home = server_record(server.url(), server_id);
  home.device_id = ulid(device);
  prefs.servers.push_back(home);
  ASSERT_TRUE(keychain->set(token_entry(home.url), token));
  copy_sync = std::make_shared<const CopySyncHooks>(std::move(hooks));
  state = make(std::move(prefs), {record(id)}, /*headless=*/false);

  auto opening = runtime::spawn_task(runner.executor(), open_all_copies(state));
  while (!state->copy_opens.is_locked()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Asked only once `copy_opens` is locked, so the command arrives while the open is under way.
  auto asked = runtime::spawn_task(runner.executor(), commands::run_command(state, "sync_status", {{"vault", id}}));
  // Gives the command time to reach the point where it waits. If it answered early instead, it
  // would fail with "no local copy" and the assertion below would catch it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  released->store(true);
  auto answer = asked.join_blocking();
  ASSERT_TRUE(answer) << answer.error().message();
  // Not "this vault has no local copy": the copy's own status, once it is open.
  ASSERT_TRUE(*answer) << answer->error().message();
  EXPECT_TRUE(opening.join_blocking());
  EXPECT_TRUE(state->vault(ulid(id)));
  EXPECT_EQ(ok("sync_status", {{"vault", id}})["readOnly"], false);
}

TEST_F(SyncCommands, SyncNowRunsACycleAndAnswersItsStatus) {
  const std::string id = owned_vault();
  server.with_model([&](fakeserver::Model& m) {
    m.put_bytes(id, "from-bob.md", "hello\n", contracts::ChangeOrigin::job("import"));
  });
  start_synced({record(id)});
  // Before its first cycle a copy does not say it is synced.
  EXPECT_EQ(ok("sync_status", {{"vault", id}}), (json{{"appliedRev", 0}, {"conflicts", 0}, {"folderMissing", false},
                                                     {"keptLocal", 0}, {"pending", 0}, {"readOnly", false},
                                                     {"state", "offline"}, {"wipe", false}}));

  const json after = ok("sync_now", {{"vault", id}});
  // The applied revision is compared with the server's latest rather than a fixed number, so the
  // test does not depend on how many revisions the setup made.
  const std::uint64_t latest = server.with_model([&](fakeserver::Model& m) { return m.vault(id).latest_rev; });
  EXPECT_EQ(after["state"], "synced");
  EXPECT_EQ(after["appliedRev"], latest);
  EXPECT_TRUE(after.contains("lastOk"));
  EXPECT_EQ(read_file(dir / ("copy-" + id) / "from-bob.md"), "hello\n");
  // Asking for the status again must change nothing, the time in `lastOk` included.
  EXPECT_EQ(ok("sync_status", {{"vault", id}}), after);
}

TEST_F(SyncCommands, APausedCopyAnswersOfflineAndRunsNoCycle) {
  const std::string id = owned_vault();
  VaultRecord paused = record(id);
  paused.paused = true;
  start_synced({paused});
  // Read after the copy has opened, so that only requests caused by `sync_now` could change it.
  const std::uint64_t before = manifests();
  EXPECT_EQ(ok("sync_now", {{"vault", id}})["state"], "offline");
  EXPECT_EQ(manifests(), before);
}

TEST_F(SyncCommands, AnUnreachableServerFailsAHeadlessSyncNow) {
  // Both the record and the server entry get this url, so the copy opens normally and only the
  // cycle meets the failure.
  nimbrel::testing::ClosedPort closed;
  const std::string id = owned_vault();
  start_synced({record(id, "owner", "owner", closed.url())}, closed.url());
  const std::string failed = error("sync_now", {{"vault", id}});
  EXPECT_TRUE(failed.starts_with("unavailable: the server cannot be reached: ")) << failed;
  const json status = ok("sync_status", {{"vault", id}});
  EXPECT_EQ(status["state"], "offline");
  EXPECT_FALSE(status.contains("lastOk"));
}

TEST_F(SyncCommands, TheDesktopSyncNowAsksTheLoopAndAnswersAtOnce) {
  nimbrel::testing::ClosedPort closed;
  const std::string id = owned_vault();
  start_synced({record(id, "owner", "owner", closed.url())}, closed.url(), /*headless=*/false);
  // The cycle is the loop's: its failure reaches the status and the log, never the command.
  const json status = ok("sync_now", {{"vault", id}});
  EXPECT_FALSE(status.contains("lastOk"));
}

// The parameter is the `headless` flag, so each check runs once as a headless state and once as
// the desktop.
struct PausedSyncNow : SyncCommands, ::testing::WithParamInterface<bool> {};

TEST_P(PausedSyncNow, WhileBackgroundSyncIsPausedSyncNowOnlyAnswersTheStatus) {
  // An events socket that opens asks for a cycle too; this test is about sync_now alone.
  server.events().answer_upgrades(fakeserver::UpgradeAnswer::with_status(503), 0);
  const std::string id = owned_vault();
  start_synced({record(id)}, {}, /*headless=*/GetParam(), /*background_paused=*/true);
  const std::uint64_t before = manifests();
  EXPECT_EQ(ok("sync_now", {{"vault", id}})["state"], "offline");
  EXPECT_EQ(manifests(), before);
  const auto copy = state->vault(ulid(id));
  ASSERT_TRUE(copy && copy->sync);
  // try_notified takes a waiting request if there is one; false means `sync_now` left none behind.
  EXPECT_FALSE(copy->sync->client->sync_request.try_notified()) << "the loop was woken";

  // Only the desktop run has a background loop, and closing the copy ends it.
  std::optional<runtime::TaskHandle<void>> loop;
  // Moves the handle out of its slot and leaves the slot empty, so the test owns the task and can
  // join it after the copy is closed.
  if (auto slot = copy->loop_task.lock()) loop = std::exchange(**slot, std::nullopt);
  ASSERT_EQ(loop.has_value(), !GetParam());
  if (loop) {
    // Closing comes before the join, since it is what makes the loop end.
    wait(close_copy_and_wait(*state, ulid(id)));
    EXPECT_TRUE(wait(loop->join()));
  }
}
INSTANTIATE_TEST_SUITE_P(HeadlessAndDesktop, PausedSyncNow, ::testing::Bool());

TEST_F(SyncCommands, ACopyOpensWithItsRecordedConflictsAndItsRole) {
  const std::string id = owned_vault();
  const std::string viewed = server.with_model([&](fakeserver::Model& m) {
    const std::string made = m.add_vault("Shared", bob);
    m.set_member(made, ada, fakeserver::Role::view);
    return made;
  });
  {
    // The conflict is written before the state starts, so that the engine finds it on opening. The
    // inner scope lets go of this handle before the engine opens the same database.
    auto sync_state = wait(syncclient::SyncState::open(*pool, vault_data_dir(dir.path(), ulid(id)) / "sync.db"));
    ASSERT_TRUE(sync_state);
    ASSERT_TRUE(wait(sync_state->record_conflict("a (conflict from alpha 2026-03-01 0815).md", "alpha")));
  }
  start_synced({record(id), record(viewed, "view", "member")});
  const json own = ok("sync_status", {{"vault", id}});
  // No cycle has run yet, so the conflict state comes from the recorded row alone.
  EXPECT_EQ(own["state"], "conflict");
  EXPECT_EQ(own["conflicts"], 1);
  EXPECT_EQ(own["readOnly"], false);
  EXPECT_EQ(ok("sync_status", {{"vault", viewed}})["readOnly"], true);
}

TEST_F(SyncCommands, ALeftSharedVaultIsWipedByItsEngineIntoTheTrash) {
  const std::string id = server.with_model([&](fakeserver::Model& m) {
    const std::string made = m.add_vault("Team", bob);
    m.set_member(made, ada, fakeserver::Role::edit);
    return made;
  });
  start_synced({record(id, "edit", "member")});
  ok("sync_now", {{"vault", id}});
  // Written after the last cycle, so this text exists nowhere but in the local copy.
  write(id, "ours.md", "unsynced edit");
  const stdfs::path sync_db = vault_data_dir(dir.path(), ulid(id)) / "sync.db";
  ASSERT_TRUE(stdfs::exists(sync_db));

  server.with_model([&](fakeserver::Model& m) { m.remove_member(id, ada); });
  // No sync command is needed: listing the vaults is what notices the lost membership and has the
  // copy removed.
  ok("vaults_list", json::object());
  EXPECT_FALSE(state->vault(ulid(id)));
  EXPECT_FALSE(stdfs::exists(dir / ("copy-" + id)));
  EXPECT_FALSE(stdfs::exists(sync_db));
  std::vector<stdfs::path> trashed;
  for (const auto& item : stdfs::directory_iterator(dir / "trash")) trashed.push_back(item.path());
  // The copy goes to the trash as one folder, with the unsynced file still inside.
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_EQ(read_file(trashed[0] / "ours.md"), "unsynced edit");
}

TEST_F(SyncCommands, DroppingACopyTellsTheFrontEndItsLastStatus) {
  const std::string id = owned_vault();
  start_synced({record(id)});
  ok("sync_now", {{"vault", id}});
  const json last = ok("sync_status", {{"vault", id}});
  // Empties the sink, so that the events read below come from the drop and not from the sync
  // before it.
  sink->take();
  wait(drop_copy(state, ulid(id)));
  bool told = false;
  for (const json& event : sink->take()) {
    if (event["type"] == "sync") {
      // The event must carry the same status that was read before the drop, although the copy is
      // closed by then.
      EXPECT_EQ(event, (json{{"type", "sync"}, {"vault", id}, {"status", last}}));
      told = true;
    }
  }
  EXPECT_TRUE(told);
}

}  // namespace
}  // namespace nimbrel::app::testing
