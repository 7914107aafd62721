// The vault commands that talk to a server, against the fake server.
#include <gtest/gtest.h>

#include "app/commands/tests/vault_fixture.h"
#include "app/commands/vaults_commands.h"
#include "app/settings/data_paths.h"
#include "app/state/keychain.h"
#include "app/vaults/copy_sync_hooks.h"
#include "app/vaults/vault_lookup.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/vault_admin_routes.h"

namespace nimbrel::app::testing {
namespace {

using fakeserver::FakeServer;
using fakeserver::Role;
using nlohmann::json;

struct ServerVaults : VaultFixture {
  FakeServer server;
  std::string ada, bob, token;

  // The state goes before the server, which would otherwise wait out its kept-alive connections.
  ~ServerVaults() override { stop_state(); }

  ServerVaults() {
    server.with_model([&](fakeserver::Model& m) {
      ada = m.add_user("ada");
      bob = m.add_user("bob");
      const std::string device = m.add_device(ada, "laptop");
      token = m.issue_token(device);
    });
  }

  // The state over the records, with the fake server as the first server and ada's token.
  void start_on_server(std::vector<VaultRecord> records, std::vector<ServerRecord> more = {}) {
    Prefs prefs;
    prefs.servers.push_back(server_record(server.url(), server_id));
    for (auto& each : more) prefs.servers.push_back(std::move(each));
    EXPECT_TRUE(keychain->set(token_entry(server.url()), token));
    state = make(std::move(prefs), std::move(records), /*headless=*/true);
    wait(open_all_copies(state));
  }
  std::string server_vault(std::string name, Role ada_role = Role::owner) {
    return server.with_model([&](fakeserver::Model& m) {
      if (ada_role == Role::owner) return m.add_vault(std::move(name), ada);
      const std::string id = m.add_vault(std::move(name), bob);
      m.set_member(id, ada, ada_role);
      return id;
    });
  }
  VaultRecord shared_record(const std::string& id, bool with_copy) {
    VaultRecord record;
    record.id = ulid(id);
    record.server = server.url();
    record.summary = membership("edit", "member");
    record.summary["id"] = id;
    if (with_copy) record.local_path = (dir / ("copy-" + id)).string();
    return record;
  }
  std::vector<fakeserver::LoggedRequest> sent(std::string_view method) {
    std::vector<fakeserver::LoggedRequest> out;
    for (auto& each : server.requests()) {
      if (each.method == method) out.push_back(each);
    }
    return out;
  }
  std::string user_id(const std::string& name) { return name + "@01HZX3Q7N7B0V5Y8K4W2C6M9SV"; }
  json stored_vaults() { return json::parse(read_file(dir / "vaults.json"))["vaults"]; }
};

TEST_F(ServerVaults, CreatingAVaultListsItWithoutACopy) {
  start_on_server({});
  const std::string url = "  " + server.url() + "//";
  auto info = ok("vault_create", {{"server", url}, {"name", "Plans"}, {"template", "blank"}});
  EXPECT_EQ(info["mode"], "remote");
  EXPECT_EQ(info["role"], "owner");
  EXPECT_EQ(info["server"], server.url());
  EXPECT_FALSE(info.contains("localPath"));
  const std::string id = info["id"];
  with_vault_admin(server, [&](fakeserver::VaultAdmin& admin) { EXPECT_EQ(admin.templates[id], "blank"); });
  ASSERT_EQ(stored_vaults().size(), 1u);
  EXPECT_EQ(stored_vaults()[0]["server"], server.url());
  EXPECT_TRUE(vault_access(*state->access, ulid(id)));

  EXPECT_EQ(error("vault_create", {{"server", "HTTP://x"}, {"name", "n"}}),
            "bad_request: a server URL starts with http:// or https://");
  EXPECT_EQ(error("vault_create", {{"server", server.url()}, {"name", "n"}, {"template", "Blank"}}),
            "bad_request: no vault template named Blank");
  EXPECT_EQ(sent("POST").size(), 1u);  // the refused ones sent nothing
}

TEST_F(ServerVaults, ACreateAnswerWithoutAVaultIdChangesNothing) {
  start_on_server({});
  const std::pair<std::string, std::string> answers[] = {
      {R"({"id":"01hzx3q7n7b0v5y8k4w2c6m9ab"})", "ok"},  // lower case is a ULID
      {R"({"id":"01HZX3Q7N7B0V5Y8K4W2C6M9A"})", "internal: the server returned no vault id"},
      {R"({"id":"01HZX3Q7N7B0V5Y8K4W2C6M9AI"})", "internal: the server returned no vault id"},
      {R"({"id":7})", "internal: the server returned no vault id"},
      {R"([])", "internal: the server returned no vault id"},
      {"", "internal: the server returned no vault id"},
  };
  for (const auto& [body, expected] : answers) {
    server.inject({"POST", "/api/v1/vaults", fakeserver::Fault::answer(200, body), 1});
    EXPECT_EQ(error("vault_create", {{"server", server.url()}, {"name", "n"}}), expected) << body;
  }
  EXPECT_EQ(stored_vaults().size(), 1u);
  server.inject({"POST", "/api/v1/vaults", fakeserver::Fault::answer(403, R"({"error":{"code":"forbidden","message":"no","details":{}}})"), 1});
  EXPECT_EQ(error("vault_create", {{"server", server.url()}, {"name", "n"}}), "forbidden: no");
}

TEST_F(ServerVaults, TheListFollowsTheServerAndALeftVaultGoesToTheTrash) {
  const std::string own = server_vault("Mine");
  const std::string shared = server_vault("Shared", Role::edit);
  const std::string gone = server_vault("Gone", Role::view);
  const std::string gone_closed = "01HZX3Q7N7B0V5Y8K4W2C6M9XX";  // left long ago, no copy open
  VaultRecord own_gone = shared_record("01HZX3Q7N7B0V5Y8K4W2C6M9YY", false);
  own_gone.summary = membership("owner", "owner");
  own_gone.summary["id"] = own_gone.id.to_string();
  start_on_server({shared_record(gone, true), shared_record(gone_closed, false), own_gone});
  write(gone, "page.md", "kept safe");
  stdfs::create_directories(vault_data_dir(dir.path(), ulid(gone_closed)));
  write_file(vault_data_dir(dir.path(), ulid(gone_closed)) / "sync.db", "x");
  server.with_model([&](fakeserver::Model& m) { m.remove_member(gone, ada); });
  with_vault_admin(server, [](fakeserver::VaultAdmin& admin) { admin.allow_user_providers = true; });

  const json listed = ok("vaults_list", json::object());
  std::map<std::string, json> by_id;
  for (const auto& each : listed) by_id[each["id"]] = each;
  EXPECT_EQ(by_id.size(), 3u);
  EXPECT_FALSE(by_id.contains(gone));
  EXPECT_FALSE(by_id.contains(gone_closed));
  EXPECT_EQ(by_id[own]["role"], "owner");
  EXPECT_EQ(by_id[own]["mode"], "remote");
  EXPECT_EQ(by_id[shared]["role"], "edit");
  EXPECT_EQ(by_id[shared]["device"].is_string(), true);
  EXPECT_TRUE(by_id.contains(own_gone.id.to_string()));  // an own vault is never taken as left

  EXPECT_FALSE(state->vault(ulid(gone)));
  EXPECT_FALSE(vault_access(*state->access, ulid(gone)));
  for (const char* file : {"index.db", "index.db-wal", "index.db-shm", "sync.db", "sync.db-wal", "sync.db-shm"}) {
    EXPECT_FALSE(stdfs::exists(vault_data_dir(dir.path(), ulid(gone)) / file)) << file;
  }
  EXPECT_FALSE(stdfs::exists(vault_data_dir(dir.path(), ulid(gone_closed)) / "sync.db"));
  // The wiped folder is in the trash, whole.
  std::vector<stdfs::path> trashed;
  for (const auto& item : stdfs::directory_iterator(dir / "trash")) trashed.push_back(item.path());
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_TRUE(trashed[0].filename().string().starts_with(gone + "-"));
  EXPECT_EQ(read_file(trashed[0] / "page.md"), "kept safe");
  EXPECT_EQ(stored_vaults().size(), 3u);
  EXPECT_EQ(server_summary(server_record(server.url(), server_id), ServerStatus::ok,
                           (*state->user_providers.read())->at(server.url()))["allowUserProviders"],
            true);
}

TEST_F(ServerVaults, AnAnswerWithoutAVaultListOrAnUnreachableServerWipesNothing) {
  const std::string shared = server_vault("Shared", Role::edit);
  ServerRecord closed = server_record("http://127.0.0.1:9", "01HZX3Q7N7B0V5Y8K4W2C6M9AE");
  VaultRecord elsewhere = shared_record("01HZX3Q7N7B0V5Y8K4W2C6M9AF", true);
  elsewhere.server = closed.url;
  start_on_server({shared_record(shared, true), elsewhere}, {closed});
  EXPECT_TRUE(keychain->set(token_entry(closed.url), "t"));
  for (const char* body : {R"({"device":{"id":"d"}})", R"({"vaults":{}})", "", "<html>502</html>"}) {
    server.inject({"GET", "/api/v1/auth/me", fakeserver::Fault::answer(200, body), 1});
    ok("vaults_list", json::object());
    EXPECT_TRUE(state->vault(ulid(shared))) << body;
  }
  EXPECT_TRUE(state->vault(elsewhere.id));
  EXPECT_EQ(state->server_state(closed.url), ServerStatus::unreachable);
  EXPECT_FALSE(stdfs::exists(dir / "trash"));
}

// The window lists vaults at start: a server whose account answer nests past the reader's
// limit is one that cannot be read, never the end of the program.
TEST_F(ServerVaults, AnAccountAnswerNestedTooDeeplyIsAnUnreadableServer) {
  const std::string shared = server_vault("Shared", Role::edit);
  start_on_server({shared_record(shared, true)});
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  for (const std::size_t levels : {126, 127, 100000}) {
    server.inject({"GET", "/api/v1/auth/me", fakeserver::Fault::answer(200, R"({"device": )" + nested(levels) + "}"), 1});
    ok("vaults_list", json::object());
    EXPECT_TRUE(state->vault(ulid(shared))) << levels;
    EXPECT_EQ(state->server_state(server.url()), levels < 127 ? ServerStatus::ok : ServerStatus::unreachable) << levels;
  }
}

TEST_F(ServerVaults, AnotherServerListingACopyNeitherTakesItOverNorWipesIt) {
  const std::string shared = server_vault("Shared", Role::edit);
  FakeServer other;
  const std::string other_id = "01HZX3Q7N7B0V5Y8K4W2C6M9BB";
  // A vault whose copy's membership names the other server as its home: that server answering
  // under a new address may take it.
  VaultRecord moved = shared_record("01HZX3Q7N7B0V5Y8K4W2C6M9BC", true);
  moved.summary["home"]["serverId"] = other_id;
  const auto other_lists = [&](std::vector<std::string> ids) {
    json vaults = json::array();
    for (const auto& id : ids) {
      json claim = membership("owner", "member");
      claim["id"] = id;
      claim["home"]["serverId"] = other_id;
      vaults.push_back(claim);
    }
    other.clear_faults();
    other.inject({"GET", "/api/v1/auth/me", fakeserver::Fault::answer(200, json{{"vaults", vaults}}.dump()), 0});
  };
  other_lists({shared, moved.id.to_string()});
  start_on_server({shared_record(shared, true), moved}, {server_record(other.url(), other_id)});
  EXPECT_TRUE(keychain->set(token_entry(other.url()), "t"));
  write(shared, "page.md", "mine");

  ok("vaults_list", json::object());
  auto kept = vault_record(*state, ulid(shared));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->server, server.url());
  EXPECT_EQ(kept->summary["role"], "edit");
  EXPECT_NE(kept->summary["home"]["serverId"], other_id);
  EXPECT_EQ(vault_record(*state, moved.id)->server, other.url());

  // The other server drops it while its own server fails one refresh: nothing is wiped.
  other_lists({});
  server.inject({"GET", "/api/v1/auth/me", fakeserver::Fault::answer(503, "down"), 1});
  ok("vaults_list", json::object());
  EXPECT_TRUE(state->vault(ulid(shared)));
  EXPECT_EQ(read_file(dir / ("copy-" + shared) / "page.md"), "mine");
  EXPECT_TRUE(vault_record(*state, ulid(shared)));
  EXPECT_FALSE(vault_record(*state, moved.id));  // dropped by the server it moved to
}

TEST_F(ServerVaults, AddingACopyOpensItInTheChosenOrTheDataFolder) {
  const std::string a = server_vault("A");
  const std::string b = server_vault("B");
  start_on_server({});
  ok("vaults_list", json::object());

  auto info = ok("vault_add_copy", {{"vault", a}, {"path", nullptr}});
  EXPECT_EQ(info["mode"], "copy");
  EXPECT_EQ(info["localPath"], vault_files_dir(dir.path(), ulid(a)).string());
  EXPECT_TRUE(state->vault(ulid(a)));

  // A relative folder is stored absolute, so that the next process finds the same one.
  TempDir elsewhere;
  stdfs::create_directories(elsewhere / "mine");
  const auto previous = stdfs::current_path();
  stdfs::current_path(elsewhere.path());
  auto relative = run("vault_add_copy", {{"vault", b}, {"path", "mine"}});
  stdfs::current_path(previous);
  ASSERT_TRUE(relative) << relative.error().message();
  EXPECT_EQ((*relative)["localPath"], (elsewhere / "mine").string());
  for (const auto& stored : stored_vaults()) {
    if (stored["id"] == b) {
      EXPECT_EQ(stored["localPath"], (elsewhere / "mine").string());
    }
  }
  EXPECT_TRUE(state->vault(ulid(b)));
  // A second add answers the copy as it is.
  EXPECT_EQ(ok("vault_add_copy", {{"vault", b}, {"path", "/nowhere"}})["localPath"], (elsewhere / "mine").string());
  close_copy(*state, ulid(b));
}

ShellError resting() { return ShellError::make(ErrorCode::unavailable, "resting", {{"retryIn", 30}, {"ratio", 0.5}}); }

TEST_F(ServerVaults, AFailedFirstCycleKeepsTheCopyAndSaysWhy) {
  const std::string a = server_vault("A");
  CopySyncHooks hooks;
  hooks.first_cycle = [](SharedState, CopySyncHooks::Copy) -> runtime::asio::awaitable<Result<void, ShellError>> {
    co_return fail(resting());
  };
  copy_sync = std::make_shared<const CopySyncHooks>(std::move(hooks));
  start_on_server({});
  ok("vaults_list", json::object());
  auto info = ok("vault_add_copy", {{"vault", a}, {"path", nullptr}});
  EXPECT_EQ(info["mode"], "copy");
  EXPECT_TRUE(state->vault(ulid(a)));
  // The error as a failed command answers it, under the key.
  EXPECT_EQ(info["firstSyncError"].dump(), error_object(resting())["error"].dump());
  close_copy(*state, ulid(a));
}

TEST_F(ServerVaults, AChosenFolderMustExistAndOverlapNothing) {
  const std::string a = server_vault("A");
  const std::string b = server_vault("B");
  TempDir elsewhere;
  VaultRecord held = shared_record(b, true);
  held.local_path = (elsewhere / "held").string();
  start_on_server({held});
  ok("vaults_list", json::object());
  stdfs::create_directories(elsewhere / "other" / ".nimbrel");
  write_file(elsewhere / "other" / ".nimbrel" / "vault.yaml",
             "id: 01HZX3Q7N7B0V5Y8K4W2C6M9QQ\nname: Elsewhere\nhome:\n  serverId: 01HZX3Q7N7B0V5Y8K4W2C6M9AC\n"
             "  name: home\nowner: ada@01HZX3Q7N7B0V5Y8K4W2C6M9AC\n");
  write_file(dir / "a-file", "x");
  stdfs::create_directories(*held.local_path + "/inner");
  const std::string overlap = "bad_request: that folder overlaps another copy or the application's data";
  const std::pair<std::string, std::string> cases[] = {
      {"", "bad_request: that folder does not exist"},
      {(dir / "missing").string(), "bad_request: that folder does not exist"},
      {(dir / "a-file").string(), "bad_request: that folder does not exist"},
      {(elsewhere / "other").string(), "bad_request: that folder holds another vault (Elsewhere)"},
      {*held.local_path, overlap},
      {*held.local_path + "/inner", overlap},
      {elsewhere.path().string(), overlap},  // holds another copy
      {dir.path().string(), overlap},
      {(dir / "vaults").string(), overlap},
  };
  for (const auto& [path, expected] : cases) {
    stdfs::create_directories(dir / "vaults");
    EXPECT_EQ(error("vault_add_copy", {{"vault", a}, {"path", path}}), expected) << path;
  }
  for (const auto& stored : stored_vaults()) {
    if (stored["id"] == a) {
      EXPECT_FALSE(stored.contains("localPath"));
    }
  }
  EXPECT_EQ(error("vault_add_copy", {{"vault", "nope"}}), "bad_request: not a vault id: nope");
  // Its own place in the data folder is no overlap.
  stdfs::create_directories(vault_files_dir(dir.path(), ulid(a)));
  EXPECT_EQ(ok("vault_add_copy", {{"vault", a}, {"path", vault_files_dir(dir.path(), ulid(a)).string()}})["mode"],
            "copy");
}

TEST_F(ServerVaults, AnAddWhoseCopyDoesNotOpenLeavesNoFolderRecorded) {
  const std::string a = server_vault("A");
  start_on_server({});
  ok("vaults_list", json::object());
  // The vault's app-side folder is a file: its databases cannot be made.
  stdfs::create_directories(vault_data_dir(dir.path(), ulid(a)).parent_path());
  write_file(vault_data_dir(dir.path(), ulid(a)), "in the way");
  EXPECT_NE(error("vault_add_copy", {{"vault", a}, {"path", nullptr}}), "ok");
  EXPECT_FALSE(state->vault(ulid(a)));
  EXPECT_FALSE(vault_record(*state, ulid(a))->local_path);
  for (const auto& stored : stored_vaults()) EXPECT_FALSE(stored.contains("localPath")) << stored.dump();
  // Once the way is clear the next add opens the copy instead of answering the broken one.
  stdfs::remove(vault_data_dir(dir.path(), ulid(a)));
  EXPECT_EQ(ok("vault_add_copy", {{"vault", a}, {"path", nullptr}})["mode"], "copy");
  EXPECT_TRUE(state->vault(ulid(a)));
}

TEST_F(ServerVaults, SharingListsMembersAndInvitesAndChangesRoles) {
  const std::string v = server_vault("Team");
  server.with_model([&](fakeserver::Model& m) { m.set_member(v, bob, Role::view); });
  start_on_server({shared_record(v, false)});
  std::string lower = v;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  auto invite = ok("vault_invite", {{"vault", lower}, {"mode", "member"}, {"role", "edit"}});
  EXPECT_EQ(invite["mode"], "member");
  EXPECT_TRUE(invite["id"].is_string());
  auto sharing = ok("vault_sharing", {{"vault", v}});
  ASSERT_EQ(sharing["members"].size(), 2u);
  ASSERT_EQ(sharing["invites"].size(), 1u);
  EXPECT_EQ(sharing["invites"][0]["id"], invite["id"]);
  EXPECT_EQ(server.requests().back().path, "/api/v1/vaults/" + v + "/invites");  // upper case

  EXPECT_EQ(ok("vault_member_set", {{"vault", v}, {"user", user_id("bob")}, {"role", "edit"}}), json::object());
  EXPECT_EQ(server.with_model([&](fakeserver::Model& m) { return m.role_of(v, bob); }), Role::edit);
  EXPECT_EQ(ok("vault_member_set", {{"vault", v}, {"user", user_id("bob")}, {"role", "none"}}), json::object());
  EXPECT_EQ(server.with_model([&](fakeserver::Model& m) { return m.role_of(v, bob); }), std::nullopt);
  EXPECT_EQ(sent("DELETE").size(), 1u);
  // "None" is just a role the server refuses.
  EXPECT_EQ(error("vault_member_set", {{"vault", v}, {"user", user_id("bob")}, {"role", "None"}}),
            "bad_request: role not accepted");
}

TEST_F(ServerVaults, SharingEdgesAndRefusals) {
  const std::string v = server_vault("Team");
  const std::string theirs = server_vault("Theirs", Role::view);
  start_on_server({shared_record(v, false), shared_record(theirs, false)});

  // Invites refused: an empty list; members refused: the error, no second request.
  auto sharing = ok("vault_sharing", {{"vault", theirs}});
  EXPECT_EQ(sharing["invites"], json::array());
  server.clear_log();
  server.inject({"GET", ".*/members", fakeserver::Fault::answer(404, R"({"error":{"code":"not_found","message":"gone","details":{}}})"), 1});
  EXPECT_EQ(error("vault_sharing", {{"vault", v}}), "not_found: gone");
  EXPECT_EQ(server.requests().size(), 1u);

  // The server's lists come back as it gave them, keys the answer does not name included; a
  // member list that is no list of members is the server's fault, not an empty vault.
  const json members = json::parse(R"([{"user":"ada@s","role":"edit","joinedAt":"t","seats":{"n":1,"r":0.5}}])");
  const json invites = json::parse(R"([{"id":"i","url":"u","usedBy":"bob@s","uses":[1,-2]},{"note":"no id"}])");
  server.inject({"GET", ".*/members", fakeserver::Fault::answer(200, members.dump()), 1});
  server.inject({"GET", ".*/invites", fakeserver::Fault::answer(200, invites.dump()), 1});
  EXPECT_EQ(ok("vault_sharing", {{"vault", v}}).dump(), (json{{"members", members}, {"invites", invites}}).dump());
  for (const char* odd : {R"({"user":"ada@s"})", R"([{"role":"edit"}])", "[1]"}) {
    server.inject({"GET", ".*/members", fakeserver::Fault::answer(200, odd), 1});
    EXPECT_EQ(error("vault_sharing", {{"vault", v}}), "internal: the server's member list did not parse") << odd;
  }

  server.inject({"POST", ".*/invites", fakeserver::Fault::answer(200, R"({"mode":"x","role":"y","id":"i"})"), 1});
  EXPECT_EQ(ok("vault_invite", {{"vault", v}, {"mode", "peer"}, {"role", "view"}}),
            (json{{"id", "i"}, {"mode", "peer"}, {"role", "view"}}));
  server.inject({"POST", ".*/invites", fakeserver::Fault::answer(200, ""), 1});
  EXPECT_EQ(ok("vault_invite", {{"vault", v}, {"mode", "peer"}, {"role", "view"}}),
            (json{{"mode", "peer"}, {"role", "view"}}));
  server.inject({"POST", ".*/invites", fakeserver::Fault::answer(200, "[1]"), 1});
  EXPECT_EQ(error("vault_invite", {{"vault", v}, {"mode", "peer"}, {"role", "view"}}),
            "internal: the server's invite did not parse");

  server.clear_log();
  for (const char* user : {".", ".."}) {
    EXPECT_EQ(error("vault_member_set", {{"vault", v}, {"user", user}, {"role", "none"}}),
              std::string("bad_request: not a user id: ") + user);
  }
  EXPECT_TRUE(server.requests().empty());
  // A user text with "/", "?" and "#" stays one segment.
  EXPECT_EQ(error("vault_member_set", {{"vault", v}, {"user", "a/b?c#d"}, {"role", "edit"}}),
            "not_found: no such member");
  EXPECT_EQ(server.requests().back().path, "/api/v1/vaults/" + v + "/members/a/b?c#d");
  EXPECT_EQ(error("vault_sharing", {{"vault", "01HZX3Q7N7B0V5Y8K4W2C6M9ZZ"}}),
            "not_found: no vault 01HZX3Q7N7B0V5Y8K4W2C6M9ZZ");
}

TEST_F(ServerVaults, AMemberCopyIsAskedOfTheFirstServer) {
  ServerRecord second = server_record("https://b.example", "01HZX3Q7N7B0V5Y8K4W2C6M9AE");
  VaultRecord there = shared_record("01HZX3Q7N7B0V5Y8K4W2C6M9AF", false);
  there.server = second.url;
  VaultRecord here = shared_record("01HZX3Q7N7B0V5Y8K4W2C6M9AG", false);
  start_on_server({there, here}, {second});

  EXPECT_EQ(ok("vault_member_server_set", {{"vault", "01hzx3q7n7b0v5y8k4w2c6m9af"}, {"enabled", true}}), json::object());
  with_vault_admin(server, [&](fakeserver::VaultAdmin& admin) {
    ASSERT_EQ(admin.member_vaults.size(), 1u);
    EXPECT_EQ(admin.member_vaults[0].dump(), R"({"ownerServer":"https://b.example","vault":"01HZX3Q7N7B0V5Y8K4W2C6M9AF"})");
  });
  EXPECT_EQ(stored_vaults()[0]["memberServer"], true);
  EXPECT_EQ(error("vault_member_server_set", {{"vault", here.id.to_string()}, {"enabled", true}}),
            "bad_request: the vault already lives on your server");
  server.clear_log();
  EXPECT_EQ(ok("vault_member_server_set", {{"vault", there.id.to_string()}, {"enabled", false}}), json::object());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(stored_vaults()[0]["memberServer"], false);

  server.inject({"POST", "/api/v1/me/member-vaults", fakeserver::Fault::answer(403, R"({"error":{"code":"forbidden","message":"no","details":{}}})"), 1});
  EXPECT_EQ(error("vault_member_server_set", {{"vault", there.id.to_string()}, {"enabled", true}}), "forbidden: no");
  EXPECT_EQ(stored_vaults()[0]["memberServer"], false);

  (void)change_prefs(*state, [](Prefs& prefs) { prefs.servers.clear(); });
  for (bool enabled : {true, false}) {
    EXPECT_EQ(error("vault_member_server_set", {{"vault", there.id.to_string()}, {"enabled", enabled}}),
              "not_found: this device is not enrolled on a server of its own");
  }
}

TEST_F(ServerVaults, PickingAFolderWithoutADesktopAnswersNull) {
  start_on_server({});
  EXPECT_EQ(ok("vault_pick_folder", json::object()), (json{{"path", nullptr}}));
}

}  // namespace
}  // namespace nimbrel::app::testing
