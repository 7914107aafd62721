// The answers to held deletes and to a missing copy folder, against the fake server.
#include <gtest/gtest.h>

#include "app/commands/tests/vault_fixture.h"
#include "app/settings/data_paths.h"
#include "app/state/keychain.h"
#include "app/sync/copy_sync.h"
#include "libs/syncclient/client/download_again.h"
#include "libs/syncclient/state/sync_state.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/vault_routes.h"
#include "testing/log_capture.h"

namespace nimbrel::app::testing {
namespace {

using fakeserver::FakeServer;
using nlohmann::json;

// Tests delete pages 0 to 24 and leave 25 to 39 alone, so an index below 25 means a held delete.
std::string page(int i) { return "pages/p" + std::to_string(i) + ".md"; }

// Sets up a fake server and one state whose copies sync with it. The usual path is
// forty_page_vault, then start_synced, then synced, which sets `id`. The helpers root, server_has,
// held_here, held_from_server and answer work on whatever vault `id` names, so it must be set
// before they are called.
struct SyncAnswers : VaultFixture {
  FakeServer server;
  std::string ada, bob, device, bob_device, token, id;

  // `server` is destroyed before the base class, so the state has to stop here, while the server
  // its copies talk to still exists.
  ~SyncAnswers() override { stop_state(); }

  // The token belongs to ada's device, the one the state runs as. Bob's device exists so that a
  // delete can come from somewhere else.
  SyncAnswers() {
    server.with_model([&](fakeserver::Model& m) {
      ada = m.add_user("ada");
      bob = m.add_user("bob");
      device = m.add_device(ada, "alpha");
      bob_device = m.add_device(bob, "bobs-laptop");
      token = m.issue_token(device);
    });
  }

  // The engine without the copies' background tasks: the test drives every cycle.
  void start_synced(std::vector<VaultRecord> records, bool headless = true) {
    Prefs prefs;
    ServerRecord home = server_record(server.url(), server_id);
    home.device_id = ulid(device);
    prefs.servers.push_back(home);
    prefs.device_name = "alpha";
    // The token is stored under the same url the server record has, and both it and the sync hooks
    // are in place before the state is made and the copies open.
    EXPECT_TRUE(keychain->set(token_entry(home.url), token));
    copy_sync = std::make_shared<const CopySyncHooks>(engine_sync_hooks());
    state = make(std::move(prefs), std::move(records), headless);
    wait(open_all_copies(state));
  }
  VaultRecord record(const std::string& vault, std::string_view role = "owner", std::string_view via = "owner") {
    VaultRecord made = copy_record(vault, membership(role, via));
    // Must be the url of the server entry that start_synced puts in the preferences.
    made.server = server.url();
    return made;
  }
  // Built from `id` alone, so after a copy is relocated this still names its old folder.
  stdfs::path root() const { return dir / ("copy-" + id); }
  // The copy marker of the vault `of`, named `name`, without `owner` when asked.
  static std::string marker_text(const std::string& of, std::string_view name, bool with_owner = true) {
    std::string text = "id: " + of + "\nname: " + std::string(name) + "\nhome:\n  serverId: " + std::string(server_id) +
                       "\n  name: home\n";
    // Leaving this line out gives a marker that relocate does not accept: it answers as if the
    // folder had no marker at all.
    if (with_owner) text += "owner: ada@" + std::string(server_id) + "\n";
    return text;
  }
  static void write_marker(const stdfs::path& folder, const std::string& text) {
    stdfs::create_directories(folder / ".nimbrel");
    write_file(folder / ".nimbrel" / "vault.yaml", text);
  }
  bool server_has(const std::string& path) {
    return server.with_model([&](fakeserver::Model& m) { return m.vault(id).files.contains(path); });
  }

  // A vault of 40 pages on the server, ada's own or bob's shared with her.
  std::string forty_page_vault(std::string_view role) {
    return server.with_model([&](fakeserver::Model& m) {
      const std::string made = m.add_vault("Notes", role == "owner" ? ada : bob);
      // Every role but "owner" makes bob the owner and ada a member; "view" gives her view access
      // and anything else edit access.
      if (role != "owner") m.set_member(made, ada, role == "view" ? fakeserver::Role::view : fakeserver::Role::edit);
      for (int i = 0; i < 40; ++i) {
        m.put_bytes(made, page(i), "page " + std::to_string(i) + "\n", contracts::ChangeOrigin::job("import"));
      }
      return made;
    });
  }
  // Makes `vault` the current one and runs its first cycle. Page 39 is the last one added, so its
  // presence is the sign that the pages arrived. A failed ASSERT leaves only this helper, and the
  // calling test goes on.
  void synced(const std::string& vault) {
    id = vault;
    ASSERT_EQ(ok("sync_now", {{"vault", id}})["state"], "synced");
    ASSERT_TRUE(stdfs::exists(root() / page(39)));
  }
  // One such vault in a synced copy.
  void forty_pages(std::string_view role = "owner", std::string_view via = "owner") {
    const std::string made = forty_page_vault(role);
    start_synced({record(made, role, via)});
    synced(made);
  }
  // 25 pages deleted here, then a cycle that holds them.
  json held_here() {
    // The pages must be on disk when this is called. A second call in the same test therefore
    // needs the first hold to have been answered with the files restored.
    for (int i = 0; i < 25; ++i) stdfs::remove(root() / page(i));
    return ok("sync_now", {{"vault", id}});
  }
  // 25 pages deleted on the server by bob's laptop, then a cycle that holds them.
  json held_from_server() {
    server.with_model([&](fakeserver::Model& m) {
      // The origin is bob's device, so to ada's copy these are deletes made elsewhere and are
      // reported as `incomingDeletesHeld` rather than `deletesHeld`.
      for (int i = 0; i < 25; ++i) m.remove_file(id, page(i), contracts::ChangeOrigin::device(ulid(bob_device)));
    });
    return ok("sync_now", {{"vault", id}});
  }
  // Expects the answer to be accepted and returns the status after it; refusals are tested through
  // error() instead.
  json answer(std::string_view choice) { return ok("sync_answer_deletes", {{"vault", id}, {"choice", choice}}); }
};

TEST_F(SyncAnswers, HeldDeleteAnswersRefuseWhatTheyCannotAnswer) {
  forty_pages();
  struct Case {
    json args;
    std::string error;
  };
  // The order of the checks shows in the errors: the vault id is parsed first, then the open copy
  // is looked up, then the choice is matched with exact case, and last comes whether anything is
  // held. "nope" is a bad choice too, yet the vault error is the one reported. The table reads
  // `id`, so it has to be built after forty_pages.
  const Case cases[] = {
      {{{"vault", "abc"}, {"choice", "nope"}}, "bad_request: not a vault id: abc"},
      {{{"vault", vault_b}, {"choice", "nope"}}, "unavailable: this vault has no local copy"},
      {{{"vault", id}, {"choice", "DeleteEverywhere"}},
       "bad_request: unknown choice DeleteEverywhere: deleteEverywhere, bringBack, deleteHere, keepHere or putBack"},
      {{{"vault", id}, {"choice", "bringBack"}}, "bad_request: no deletes are held"},
      {{{"vault", id}, {"choice", "keepHere"}}, "bad_request: no incoming deletes are held"},
  };
  for (const Case& c : cases) EXPECT_EQ(error("sync_answer_deletes", c.args), c.error) << c.args;

  // Held local deletes do not count as incoming ones, so `deleteHere` is still refused.
  held_here();
  EXPECT_EQ(error("sync_answer_deletes", {{"vault", id}, {"choice", "deleteHere"}}),
            "bad_request: no incoming deletes are held");
}

TEST_F(SyncAnswers, HeldLocalDeletesAreBroughtBackOrDeletedEverywhere) {
  forty_pages();
  ASSERT_EQ(held_here()["deletesHeld"]["count"], 25);

  nimbrel::testing::LogCapture logs({{log::Level::info, "nimbrel_lib::guards"}});
  const json back = answer("bringBack");
  EXPECT_FALSE(back.contains("deletesHeld"));
  EXPECT_EQ(back["state"], "synced");
  // Comparing the text shows that the pages came back with their content and not just their names.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(read_file(root() / page(i)), "page " + std::to_string(i) + "\n");
  if (logs.ok()) {
    EXPECT_EQ(logs.count({"held deletes answered", "nimbrel_lib::guards", "\"files\":25"}), 1) << logs.text();
  }

  // Works a second time only because `bringBack` has put the 25 files back on disk.
  ASSERT_EQ(held_here()["deletesHeld"]["count"], 25);
  const json everywhere = answer("deleteEverywhere");
  EXPECT_FALSE(everywhere.contains("deletesHeld"));
  // Pages 0 to 24 must be gone from the server and 25 to 39 still there.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(server_has(page(i)), i >= 25) << i;
}

TEST_F(SyncAnswers, HeldIncomingDeletesAreKeptHereDeletedHereOrPutBack) {
  struct Case {
    std::string choice;
    bool on_server;
    bool here;
    std::string vault{};
  };
  // The two flags say where the 25 pages must be afterwards: `keepHere` leaves them on this device
  // only, `deleteHere` in neither place, and `putBack` in both.
  Case cases[] = {{"keepHere", false, true}, {"deleteHere", false, false}, {"putBack", true, true}};
  std::vector<VaultRecord> records;
  // Each choice gets its own vault, because an answer settles the hold for good. All the vaults
  // are registered first and opened by one start_synced call.
  for (Case& c : cases) {
    c.vault = forty_page_vault("edit");
    records.push_back(record(c.vault, "edit", "member"));
  }
  start_synced(records);
  for (const Case& c : cases) {
    synced(c.vault);
    const json held = held_from_server();
    ASSERT_EQ(held["incomingDeletesHeld"]["count"], 25) << c.choice;
    const json after = answer(c.choice);
    EXPECT_FALSE(after.contains("incomingDeletesHeld")) << c.choice;
    for (int i = 0; i < 25; ++i) {
      EXPECT_EQ(server_has(page(i)), c.on_server) << c.choice << " " << i;
      EXPECT_EQ(stdfs::exists(root() / page(i)), c.here) << c.choice << " " << i;
    }
    const std::string ignored = read_file(root() / ".nimbrel" / "ignore.local");
    // `keepHere` works by listing the kept paths in the copy's ignore.local, which page 3 stands
    // for here; the other two choices must not list it.
    EXPECT_EQ(ignored.find(page(3)) != std::string::npos, c.choice == "keepHere") << c.choice << ": " << ignored;
    if (c.choice == "keepHere") {
      EXPECT_EQ(after["keptLocal"], 25);
    }
  }
}

TEST_F(SyncAnswers, NoCycleFollowsInTheDesktopOrOnAPausedCopy) {
  struct Case {
    const char* what;
    bool headless;
    bool paused;
    std::string vault{};
  };
  // In the first case the copy is active but the state is the desktop's; in the second the state
  // is headless but the copy is paused. Either condition alone must keep the answer from running a
  // cycle.
  Case cases[] = {{"desktop", false, false}, {"headless, paused copy", true, true}};
  for (Case& c : cases) {
    c.vault = forty_page_vault("owner");
    VaultRecord made = record(c.vault);
    made.paused = c.paused;
    start_synced({made}, c.headless);
    // Set by hand because synced() relies on `sync_now` to run the first cycle, and in neither of
    // these cases does that command run one itself.
    id = c.vault;
    // Cycles run here, as the background loop would run them.
    syncclient::SyncClient& client = *state->vault(ulid(id))->sync->client;
    // The first cycle downloads the 40 pages, so that the next one sees 25 of them as deleted and
    // holds them.
    ASSERT_TRUE(wait(syncclient::run_sync_cycle(client)));
    for (int i = 0; i < 25; ++i) stdfs::remove(root() / page(i));
    ASSERT_TRUE(wait(syncclient::run_sync_cycle(client)));
    ASSERT_TRUE(client.status().deletes_held);
    (void)client.sync_request.try_notified();
    // Manifest requests stand for cycles: if the count stays the same across the answer, no cycle
    // ran. The pending request was cleared just above, so a notification found later comes from
    // the answer itself.
    const std::uint64_t manifests = server.stats("GET", fakeserver::MANIFEST_ROUTE).requests;

    const json back = answer("bringBack");
    EXPECT_FALSE(back.contains("deletesHeld")) << c.what;
    EXPECT_EQ(server.stats("GET", fakeserver::MANIFEST_ROUTE).requests, manifests) << c.what;
    // The desktop's loop is asked for the cycle.
    EXPECT_EQ(client.sync_request.try_notified(), !c.headless) << c.what;
    // Closes this round's copy and waits for it before the next round replaces the state.
    wait(close_copy_and_wait(*state, ulid(id)));
  }
}

TEST_F(SyncAnswers, AViewCopyCannotPutBackButMayKeepOrDelete) {
  forty_pages("view", "member");
  held_from_server();
  // The refusal must leave the deletes held, or the `keepHere` that follows would fail with
  // nothing to answer.
  EXPECT_EQ(error("sync_answer_deletes", {{"vault", id}, {"choice", "putBack"}}),
            "bad_request: putting files back on the server needs edit access");
  EXPECT_FALSE(answer("keepHere").contains("incomingDeletesHeld"));
}

TEST_F(SyncAnswers, FolderAnswersRefuseBeforeChangingAnything) {
  forty_pages();
  const std::string other = server.with_model([&](fakeserver::Model& m) { return m.add_vault("Work", ada); });
  // Registered but without a folder, which tells "this vault has no local copy" apart from "no
  // vault", the answer for an id the registry does not have.
  VaultRecord without_copy = record(other);
  without_copy.local_path.reset();
  ASSERT_TRUE(change_registry(*state, [&](std::vector<VaultRecord>& r) { r.push_back(without_copy); }));

  // A folder with another vault's marker, one whose marker lacks its owner, and an empty one.
  const stdfs::path foreign = dir / "foreign", broken = dir / "broken", empty = dir / "empty", file = dir / "a-file";
  stdfs::create_directories(empty / ".nimbrel");
  write_marker(foreign, marker_text(other, "Work"));
  write_marker(broken, marker_text(id, "Notes", /*with_owner=*/false));
  write_file(file, "not a folder");
  const std::string no_marker = "bad_request: that folder holds no copy of this vault (no .nimbrel/vault.yaml)";
  struct Case {
    json args;
    std::string error;
  };
  // The checks run from the outside in: vault id, registry entry, local copy, choice, path, then
  // the marker in the folder. "Relocate" shows two of these steps: with no copy the missing copy
  // is reported, with a copy the unknown choice is.
  const Case cases[] = {
      {{{"vault", "abc"}, {"choice", "stop"}}, "bad_request: not a vault id: abc"},
      {{{"vault", vault_b}, {"choice", "stop"}}, "not_found: no vault " + std::string(vault_b)},
      {{{"vault", other}, {"choice", "stop"}}, "bad_request: this vault has no local copy"},
      {{{"vault", other}, {"choice", "Relocate"}}, "bad_request: this vault has no local copy"},
      {{{"vault", id}, {"choice", "Relocate"}}, "bad_request: unknown choice Relocate: download, relocate or stop"},
      {{{"vault", id}, {"choice", "relocate"}}, "bad_request: relocate needs the folder's new path"},
      {{{"vault", id}, {"choice", "relocate"}, {"path", (dir / "nowhere").string()}}, no_marker},
      {{{"vault", id}, {"choice", "relocate"}, {"path", file.string()}}, no_marker},
      {{{"vault", id}, {"choice", "relocate"}, {"path", empty.string()}}, no_marker},
      {{{"vault", id}, {"choice", "relocate"}, {"path", broken.string()}}, no_marker},
      {{{"vault", id}, {"choice", "relocate"}, {"path", foreign.string()}}, "bad_request: that folder holds another vault (Work)"},
  };
  const std::string registry_before = read_file(vaults_json_path(dir.path()));
  // Holding the pointer lets the test see that the refusals left the very same open copy in place,
  // not one that was closed and opened again.
  const std::shared_ptr<OpenCopy> open = state->vault(ulid(id));
  for (const Case& c : cases) EXPECT_EQ(error("sync_answer_folder", c.args), c.error) << c.args;
  EXPECT_EQ(state->vault(ulid(id)), open);
  EXPECT_EQ(read_file(vaults_json_path(dir.path())), registry_before);
}

TEST_F(SyncAnswers, ARelocatedCopySyncsFromItsNewPlace) {
  forty_pages();
  // Relocate looks for the marker in the new folder, so it is written before the rename and moves
  // along with the pages.
  write_marker(root(), marker_text(id, "Notes"));
  const stdfs::path moved = dir / "moved here";
  stdfs::rename(root(), moved);
  // With the folder gone a cycle fails and the status says so, which is the situation that
  // relocate answers.
  const std::string failed = error("sync_now", {{"vault", id}});
  EXPECT_TRUE(failed.starts_with("unavailable: ")) << failed;
  EXPECT_EQ(ok("sync_status", {{"vault", id}})["folderMissing"], true);

  nimbrel::testing::LogCapture logs({{log::Level::info, "nimbrel_lib::commands::sync"}});
  const json status = ok("sync_answer_folder", {{"vault", id}, {"choice", "relocate"}, {"path", moved.string()}});
  EXPECT_EQ(status["folderMissing"], false);
  if (logs.ok()) {
    EXPECT_EQ(logs.count({"copy relocated", root().string(), moved.string()}), 1) << logs.text();
  }
  // The path is searched for in its quoted and escaped JSON form, since that is how a JSON file
  // holds it; a plain search would miss a path with backslashes.
  EXPECT_NE(read_file(vaults_json_path(dir.path())).find(json(moved.string()).dump()), std::string::npos);
  EXPECT_EQ(state->vault(ulid(id))->root, moved);

  // A file that exists only in the new folder can reach the server only if the engine now reads
  // from there.
  write_file(moved / "new.md", "written after the move\n");
  EXPECT_EQ(ok("sync_now", {{"vault", id}})["state"], "synced");
  EXPECT_TRUE(server_has("new.md"));
}

TEST_F(SyncAnswers, ADownloadFetchesOnlyWhatTheFolderLacks) {
  forty_pages();
  // Leaves three kinds of page: page 0 is on disk with other text and must not be overwritten,
  // page 1 will be gone from the server, and pages 2 to 39 have to be fetched.
  stdfs::remove_all(root());
  stdfs::create_directories(root() / "pages");
  write_file(root() / page(0), "edited while the folder was gone\n");
  // One page left the server meanwhile: nothing to fetch, and its base row goes.
  server.with_model([&](fakeserver::Model& m) { m.remove_file(id, page(1), contracts::ChangeOrigin::job("tidy")); });

  nimbrel::testing::LogCapture logs({{log::Level::info, "nimbrel_lib::commands::sync"}});
  const json status = ok("sync_answer_folder", {{"vault", id}, {"choice", "download"}});
  EXPECT_EQ(status["folderMissing"], false);
  EXPECT_EQ(read_file(root() / page(0)), "edited while the folder was gone\n");
  EXPECT_FALSE(stdfs::exists(root() / page(1)));
  for (int i = 2; i < 40; ++i) EXPECT_EQ(read_file(root() / page(i)), "page " + std::to_string(i) + "\n") << i;
  // Under both targets: pages 2 to 39 came back.
  if (logs.ok()) {
    // 38 is the 40 pages less page 0, which is already here, and page 1, which the server no
    // longer has.
    EXPECT_EQ(logs.count({"missing copy downloaded again", "\"files\":38"}), 1) << logs.text();
    // This shorter text is also part of the message counted above, so 2 means that line and one
    // more.
    EXPECT_EQ(logs.count({"copy downloaded again", "\"files\":38"}), 2) << logs.text();
  }

  auto sync_state = wait(syncclient::SyncState::open(*pool, vault_data_dir(dir.path(), ulid(id)) / "sync.db"));
  ASSERT_TRUE(sync_state);
  auto base = wait(sync_state->file_records());
  ASSERT_TRUE(base);
  EXPECT_FALSE(base->contains(page(1)));
  // 40 less page 1: page 0 keeps its row although it was not fetched.
  EXPECT_EQ(base->size(), 39u);  // past one flush of the record batch and its last write
  EXPECT_EQ(wait(sync_state->load_local_rev()), 0u);
}

TEST_F(SyncAnswers, StopForgetsTheVaultHere) {
  forty_pages();
  // The answer is the status of a vault with no copy: offline, all counts zero and no `lastOk`.
  EXPECT_EQ(ok("sync_answer_folder", {{"vault", id}, {"choice", "stop"}}),
            (json{{"appliedRev", 0}, {"conflicts", 0}, {"folderMissing", false}, {"keptLocal", 0}, {"pending", 0},
                  {"readOnly", false}, {"state", "offline"}, {"wipe", false}}));
  EXPECT_FALSE(state->vault(ulid(id)));
  // The registry keeps the vault, without a copy on this device.
  for (const VaultRecord& kept : vault_records(state->registry)) {
    if (kept.id == ulid(id)) {
      EXPECT_FALSE(kept.local_path);
    }
  }
  // After `stop` the vault is still known, so the refusal is about the missing copy and not an
  // unknown vault; a later `download` does not bring it back.
  EXPECT_EQ(error("sync_answer_folder", {{"vault", id}, {"choice", "download"}}), "bad_request: this vault has no local copy");
}

}  // namespace
}  // namespace nimbrel::app::testing
