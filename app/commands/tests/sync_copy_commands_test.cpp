// The commands that change one copy: its own pause, its conflict copies, its view-only restore.
#include <gtest/gtest.h>

#include "app/commands/sync_copy_commands.h"
#include "app/commands/tests/vault_fixture.h"
#include "app/settings/data_paths.h"
#include "app/state/keychain.h"
#include "app/background/tests/copy_sync_support.h"
#include "app/sync/copy_sync.h"
#include "app/sync/local_copy.h"
#include "libs/syncclient/state/sync_state.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/vault_routes.h"
#include "testing/log_capture.h"

namespace nimbrel::app::testing {
namespace {

using fakeserver::FakeServer;
using nlohmann::json;

// Tests create their vaults on the fake server first, then call start_synced() once with the
// matching records, then run commands against the opened copies. ada is the user this device is
// signed in as; bob exists to own a vault that ada may only view.
struct CopyCommands : VaultFixture {
  FakeServer server;
  std::string ada, bob, device, token;

  // This body runs before the members are destroyed, so the state is stopped while `server` still
  // exists. Left to the base destructor, the stop would come after the server was gone.
  ~CopyCommands() override { stop_state(); }

  CopyCommands() {
    server.with_model([&](fakeserver::Model& m) {
      ada = m.add_user("ada");
      bob = m.add_user("bob");
      device = m.add_device(ada, "alpha");
      token = m.issue_token(device);
    });
  }

  // The home server's record carries the id of the device that `token` was issued for, so the
  // constructor's model setup has to come first. Token and sync hooks are in place before make()
  // and open_all_copies(), and the wait means a test finds its copies open as soon as this
  // returns.
  void start_synced(std::vector<VaultRecord> records) {
    Prefs prefs;
    ServerRecord home = server_record(server.url(), server_id);
    home.device_id = ulid(device);
    prefs.servers.push_back(home);
    prefs.device_name = "alpha";
    EXPECT_TRUE(keychain->set(token_entry(home.url), token));
    copy_sync = std::make_shared<const CopySyncHooks>(copy_sync_with_tasks());
    state = make(std::move(prefs), std::move(records), /*headless=*/true);
    wait(open_all_copies(state));
  }
  // Points the record at the running fake server. The defaults describe ada's own vault; a
  // view-only one is made with "view" and "member".
  VaultRecord record(const std::string& id, std::string_view role = "owner", std::string_view via = "owner") {
    VaultRecord made = copy_record(id, membership(role, via));
    made.server = server.url();
    return made;
  }
  std::string owned_vault() { return server.with_model([&](fakeserver::Model& m) { return m.add_vault("Notes", ada); }); }
  // A vault of bob's that ada may only view, with two pages.
  std::string viewed_vault() {
    // Both pages are put on the server directly, as an import job's changes, so the first sync of
    // ada's copy has something to download.
    return server.with_model([&](fakeserver::Model& m) {
      const std::string made = m.add_vault("Shared", bob);
      m.set_member(made, ada, fakeserver::Role::view);
      m.put_bytes(made, "a.md", "server a\n", contracts::ChangeOrigin::job("import"));
      m.put_bytes(made, "b.md", "server b\n", contracts::ChangeOrigin::job("import"));
      return made;
    });
  }
  stdfs::path copy_dir(const std::string& id) const { return dir / ("copy-" + id); }
  // A running total of manifest requests. Tests take it before and after a command: an unchanged
  // count shows that no sync cycle reached the server.
  std::uint64_t manifests() { return server.stats("GET", fakeserver::MANIFEST_ROUTE).requests; }
  // Reads the file afresh at each call, so it shows what was written and not what the state holds.
  // An id that is not listed gives JSON null, whose ["paused"] is null too and equals neither true
  // nor false, so a lost record fails the comparison.
  json stored_record(const std::string& id) {
    const json document = json::parse(read_file(vaults_json_path(dir.path())));
    for (const json& each : document["vaults"]) {
      if (each["id"] == id) return each;
    }
    return nullptr;
  }
  // A directory_iterator on a missing path throws, and the trash folder is absent until something
  // has been moved there, so absence is answered with an empty list.
  std::vector<stdfs::path> trash_folders() {
    std::vector<stdfs::path> out;
    if (!stdfs::exists(dir / "trash")) return out;
    for (const auto& item : stdfs::directory_iterator(dir / "trash")) out.push_back(item.path());
    return out;
  }
};

TEST_F(CopyCommands, TheVaultArgumentMustNameAnOpenCopy) {
  const std::string id = owned_vault();
  VaultRecord no_copy = record(id);
  no_copy.local_path.reset();
  start_synced({no_copy});
  struct Case {
    const char* command;
    json extra;
  };
  // sync_pause gets its `paused` argument as well, so the vault is the one thing left to refuse.
  const Case cases[] = {{"sync_pause", {{"paused", true}}}, {"sync_dismiss_conflicts", json::object()},
                        {"sync_restore_view_only", json::object()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    json bad = c.extra, other = c.extra, listed = c.extra;
    bad["vault"] = "abc";
    // vault_a is well formed but not among the records passed to start_synced(); it gets the same
    // answer as a listed vault without a copy.
    other["vault"] = vault_a;
    listed["vault"] = id;  // in the registry, without a copy on this device
    EXPECT_EQ(error(c.command, bad), "bad_request: not a vault id: abc");
    EXPECT_EQ(error(c.command, other), "unavailable: this vault has no local copy");
    EXPECT_EQ(error(c.command, listed), "unavailable: this vault has no local copy");
  }
  // None of the nine refused calls, nor the start itself, wrote the registry.
  EXPECT_FALSE(stdfs::exists(vaults_json_path(dir.path())));
}

TEST(ExpectVault, AGoneRecordIsNotFound) {
  EXPECT_EQ(expect_vault(std::nullopt).error().message(), "vault vanished");
  EXPECT_EQ(expect_vault(std::nullopt).error().code, ErrorCode::not_found);
  VaultRecord kept;
  kept.id = ulid(vault_a);
  EXPECT_EQ(expect_vault(kept)->id, kept.id);
}

TEST_F(CopyCommands, PausingStoresTheFlagAndReopensTheCopy) {
  const std::string id = owned_vault();
  start_synced({record(id)});
  // Holding the pointer keeps the old copy alive after it is replaced. Its stop signal can still
  // be read below, and the new copy cannot be given the same address, which makes comparing the
  // pointers reliable.
  const std::shared_ptr<OpenCopy> first = state->vault(ulid(id));
  ASSERT_TRUE(first);

  const json paused = ok("sync_pause", {{"vault", id}, {"paused", true}});
  EXPECT_EQ(paused["state"], "offline");
  EXPECT_EQ(stored_record(id)["paused"], true);
  const std::shared_ptr<OpenCopy> second = state->vault(ulid(id));
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_TRUE(second->paused);
  EXPECT_TRUE(first->stop.subscribe().get());  // the old copy's tasks were told to end

  // A paused copy runs no cycle.
  const std::uint64_t before = manifests();
  EXPECT_EQ(ok("sync_now", {{"vault", id}})["state"], "offline");
  EXPECT_EQ(manifests(), before);

  // Paused again: vaults.json is written anew, the copy stays as it is.
  stdfs::remove(vaults_json_path(dir.path()));
  // The file was deleted first, so finding it again proves a write even though the flag did not
  // change. The equal pointer after it proves that the copy was not reopened.
  EXPECT_EQ(ok("sync_pause", {{"vault", id}, {"paused", true}}), paused);
  EXPECT_EQ(stored_record(id)["paused"], true);
  EXPECT_EQ(state->vault(ulid(id)), second);

  // Resumed: reopened with the flag cleared (not synced yet: no cycle has succeeded), and it
  // syncs again.
  EXPECT_EQ(ok("sync_pause", {{"vault", id}, {"paused", false}})["state"], "offline");
  EXPECT_EQ(stored_record(id)["paused"], false);
  EXPECT_FALSE(state->vault(ulid(id))->paused);
  EXPECT_EQ(ok("sync_now", {{"vault", id}})["state"], "synced");
  EXPECT_GT(manifests(), before);
}

TEST_F(CopyCommands, ARegistryThatCannotBeWrittenLeavesTheCopyOpenAsItWas) {
  const std::string id = owned_vault();
  start_synced({record(id)});
  const std::shared_ptr<OpenCopy> open = state->vault(ulid(id));
  // A directory that is not empty now stands where the file belongs. It can neither be opened for
  // writing nor replaced by renaming a file over it, so the save has to fail.
  stdfs::create_directories(vaults_json_path(dir.path()) / "in the way");
  const std::string failed = error("sync_pause", {{"vault", id}, {"paused", true}});
  EXPECT_TRUE(failed.starts_with("internal: io: ")) << failed;
  // Same pointer, same flag: a failed save must not leave the running copy paused while the
  // registry on disk says otherwise.
  EXPECT_EQ(state->vault(ulid(id)), open);
  EXPECT_FALSE(open->paused);
  // As it was: open, and never synced.
  EXPECT_EQ(ok("sync_status", {{"vault", id}})["state"], "offline");
}

TEST_F(CopyCommands, APausedRecordOpensPausedAtTheNextStart) {
  const std::string id = owned_vault();
  start_synced({record(id)});
  ok("sync_pause", {{"vault", id}, {"paused", true}});
  stop_state();
  // The second start happens inside the same fixture, so the stop flag is cleared and a new pool
  // is made before start_synced() builds another state on the same directory.
  stopped_ = false;
  pool = std::make_shared<runtime::BlockingPool>(2);
  // The records come from the file that sync_pause wrote, so a paused copy after this start can
  // only be due to the stored flag.
  auto records = read_registry_text(read_file(vaults_json_path(dir.path())));
  ASSERT_TRUE(records);
  start_synced(*records);
  ASSERT_TRUE(state->vault(ulid(id)));
  EXPECT_TRUE(state->vault(ulid(id))->paused);
  EXPECT_EQ(ok("sync_status", {{"vault", id}})["state"], "offline");
}

TEST_F(CopyCommands, DismissingConflictsForgetsThemAndKeepsTheFiles) {
  const std::string id = owned_vault();
  {
    // The conflicts are put into the copy's database before the app opens it. The inner scope ends
    // this handle before start_synced() runs.
    auto sync_state = wait(syncclient::SyncState::open(*pool, vault_data_dir(dir.path(), ulid(id)) / "sync.db"));
    ASSERT_TRUE(sync_state);
    for (const char* copy : {"a (conflict from beta 2026-03-01 0815).md", "b (conflict from beta 2026-03-01 0815).md"}) {
      ASSERT_TRUE(wait(sync_state->record_conflict(copy, "beta")));
    }
  }
  start_synced({record(id)});
  write(id, "a (conflict from beta 2026-03-01 0815).md", "kept");
  // Two conflicts are counted though only the first has a file written here: the number comes from
  // the database records, not from a search of the folder.
  ASSERT_EQ(ok("sync_status", {{"vault", id}})["conflicts"], 2);

  const json after = ok("sync_dismiss_conflicts", {{"vault", id}});
  EXPECT_EQ(after["conflicts"], 0);
  EXPECT_EQ(after["state"], "synced");
  EXPECT_EQ(read_file(copy_dir(id) / "a (conflict from beta 2026-03-01 0815).md"), "kept");
  // Asks the open copy's database itself, so the zero above is shown to be stored and not merely
  // reported.
  const auto left = wait(state->vault(ulid(id))->sync->client->sync_state.list_conflicts());
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

TEST_F(CopyCommands, RestoringACopyThatCanPushIsRefused) {
  const std::string id = owned_vault();
  start_synced({record(id)});
  ok("sync_now", {{"vault", id}});
  // Written after a finished cycle, so it is a local change that a restore would have moved away.
  // The refusal has to come before any file is touched.
  write(id, "mine.md", "mine");
  EXPECT_EQ(error("sync_restore_view_only", {{"vault", id}}),
            "bad_request: this copy can sync its changes; there is nothing to restore");
  EXPECT_EQ(read_file(copy_dir(id) / "mine.md"), "mine");
  EXPECT_TRUE(trash_folders().empty());
}

TEST_F(CopyCommands, RestoringAViewCopyMovesLocalChangesToTheTrash) {
  const std::string id = viewed_vault();
  start_synced({record(id, "view", "member")});
  ASSERT_EQ(ok("sync_now", {{"vault", id}})["readOnly"], true);
  // One change of each sort: a.md edited, new.md added, b.md deleted. The first two have content
  // to save in the trash, while a.md and b.md have to be fetched again, hence two moves and two
  // downloads in the log line below.
  write_file(copy_dir(id) / "a.md", "edited here\n");
  write_file(copy_dir(id) / "new.md", "added here\n");
  stdfs::remove(copy_dir(id) / "b.md");

  nimbrel::testing::LogCapture log({{log::Level::info, "nimbrel_lib::commands::sync"}});
  int renames = 0;
  // The trash lies on another file system: every rename fails as it would there.
  auto across = [&](const stdfs::path&, const stdfs::path&) -> Result<void, std::error_code> {
    // Counting the calls proves that a rename was tried for each moved file. The files still reach
    // the trash, so the move has to cope with this error by another way than renaming.
    ++renames;
    return fail(std::make_error_code(std::errc::cross_device_link));
  };
  // Called directly and not by command name, because the rename function is a parameter here.
  auto answer = wait(commands::restore_view_only_with(state, commands::VaultArgs{id}, across));
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*nimbrel::json::to_value(*answer), ok("sync_status", {{"vault", id}}));
  EXPECT_EQ(renames, 2);

  EXPECT_EQ(read_file(copy_dir(id) / "a.md"), "server a\n");
  EXPECT_EQ(read_file(copy_dir(id) / "b.md"), "server b\n");
  EXPECT_FALSE(stdfs::exists(copy_dir(id) / "new.md"));
  const auto trash = trash_folders();
  ASSERT_EQ(trash.size(), 1u);
  const std::string name = trash[0].filename().string();
  // The folder is named "<vault id>-<ULID>". A ULID has 26 characters, so the length is 26 + 1 +
  // 26 = 53 and the second one starts at index 27.
  EXPECT_TRUE(name.starts_with(id + "-") && name.size() == 53 && codec::Ulid::parse(name.substr(27))) << name;
  EXPECT_EQ(read_file(trash[0] / "a.md"), "edited here\n");
  EXPECT_EQ(read_file(trash[0] / "new.md"), "added here\n");
  if (log.ok()) {
    EXPECT_EQ(log.count({"view-only copy restored to the server's version", id, "\"moved\":2", "\"downloaded\":2",
                         trash[0].string()}),
              1)
        << log.text();
  }

  // A second restore with nothing to do makes no trash folder of its own.
  ok("sync_restore_view_only", {{"vault", id}});
  // Still the one folder from the first restore.
  EXPECT_EQ(trash_folders().size(), 1u);
}

}  // namespace
}  // namespace nimbrel::app::testing
