#include <gtest/gtest.h>

#include <sstream>

#include "app/commands/vaults_commands.h"
#include "app/commands/tests/vault_fixture.h"
#include "app/settings/data_paths.h"
#include "app/vaults/vault_list.h"
#include "app/vaults/vault_lookup.h"
#include "libs/vaultstore/store_registry.h"
#include "testing/log_capture.h"
#include "testing/run_program.h"

#include <csignal>
#include <cstdlib>

namespace nimbrel::app::testing {
namespace {

// The vault's answer as the front end receives it.
nlohmann::json vault_info(const VaultRecord& record) { return *nimbrel::json::to_value(commands::vault_info(record)); }

VaultRecord record_with(nlohmann::json summary, std::optional<std::string> local_path = std::nullopt) {
  VaultRecord record;
  record.id = ulid(vault_a);
  record.server = "https://s.example";
  record.local_path = std::move(local_path);
  record.summary = std::move(summary);
  return record;
}

TEST(VaultInfo, RoleModeAndPlaceholder) {
  const auto placeholder = vault_info(record_with(nullptr, "/c"));
  EXPECT_EQ(placeholder.dump(),
            R"({"detached":false,"home":{"name":"","serverId":""},"id":"01HZX3Q7N7B0V5Y8K4W2C6M9AB","localPath":"/c",)"
            R"("mode":"copy","name":"01HZX3Q7N7B0V5Y8K4W2C6M9AB","owner":"","readablePrefixes":[""],"replica":false,)"
            R"("role":"view","server":"https://s.example","via":"member"})");
  // A summary without an id (a hand-edited registry) still names the vault.
  EXPECT_EQ(vault_info(record_with(nlohmann::json::object())).dump(),
            R"({"id":"01HZX3Q7N7B0V5Y8K4W2C6M9AB","mode":"remote","readablePrefixes":[""],"role":"edit",)"
            R"("server":"https://s.example"})");
  const struct {
    nlohmann::json summary;
    std::string role;
  } cases[] = {
      {{{"role", "view"}, {"via", "owner"}}, "view"},   {{{"role", "edit"}, {"via", "owner"}}, "owner"},
      {{{"via", "member"}}, "edit"},                    {{{"role", "Owner"}, {"via", "member"}}, "edit"},
      {{{"role", 3}, {"via", nullptr}}, "edit"},        {{{"role", "owner"}}, "owner"},
      {"text", "view"},                                 {nlohmann::json::array(), "view"},
  };
  for (const auto& c : cases) EXPECT_EQ(vault_info(record_with(c.summary))["role"], c.role) << c.summary.dump();
  // Keys this device fixes are replaced; a server never names a folder on this device.
  const auto replaced = vault_info(record_with({{"server", "x"}, {"mode", "y"}, {"localPath", "/z"}, {"extra", 1}}));
  EXPECT_EQ(replaced["server"], "https://s.example");
  EXPECT_EQ(replaced["mode"], "remote");
  EXPECT_FALSE(replaced.contains("localPath"));
  EXPECT_EQ(replaced["extra"], 1);
  EXPECT_EQ(vault_info(record_with({{"localPath", "/z"}}, "/c"))["localPath"], "/c");
}

TEST(VaultInfo, ServerSummaryAnswersAsTheServerGaveIt) {
  // The membership the fake server lists, with keys no field names: every key and number kind
  // comes back as it came.
  const nlohmann::json summary = {{"id", vault_a},          {"name", "Garden"},
                                  {"role", "edit"},         {"via", "member"},
                                  {"owner", "ada@srv"},     {"home", {{"serverId", server_id}, {"name", "Home"}, {"region", 3}}},
                                  {"replica", false},       {"detached", true},
                                  {"device", "dev-1"},      {"createdAt", "2024-05-01T10:00:00Z"},
                                  {"quota", {{"bytes", 18446744073709551615ull}, {"ratio", 0.5}, {"signed", -2}}}};
  nlohmann::json expected = summary;
  expected.update({{"server", "https://s.example"}, {"mode", "copy"}, {"localPath", "/c"}, {"readablePrefixes", {""}}});
  EXPECT_EQ(vault_info(record_with(summary, "/c")).dump(), expected.dump());
  EXPECT_TRUE(vault_info(record_with(summary))["quota"]["bytes"].is_number_unsigned());
  EXPECT_TRUE(vault_info(record_with(summary))["quota"]["signed"].is_number_integer());
  // A documented key of a type the summary never has is left out rather than passed on; the
  // id the registry holds stands in for a missing one.
  const auto odd = vault_info(record_with({{"name", 5}, {"home", "x"}, {"replica", "no"}}));
  EXPECT_EQ(odd.dump(), R"({"id":"01HZX3Q7N7B0V5Y8K4W2C6M9AB","mode":"remote","readablePrefixes":[""],"role":"edit",)"
                        R"("server":"https://s.example"})");
}

TEST(ReadMembership, NeedsRoleViaAndHome) {
  const nlohmann::json good = membership("edit", "member");
  ASSERT_TRUE(read_membership(good));
  EXPECT_EQ(read_membership(good)->home, ulid(server_id));
  for (const char* key : {"role", "via", "home"}) {
    nlohmann::json broken = good;
    broken.erase(key);
    EXPECT_FALSE(read_membership(broken)) << key;
  }
  nlohmann::json bad_home = good;
  bad_home["home"]["serverId"] = "";
  EXPECT_FALSE(read_membership(bad_home));
  EXPECT_FALSE(read_membership(nullptr));
}

class VaultStart : public VaultFixture {};

TEST_F(VaultStart, EveryRecordGetsAccessAndCopiesOpenInOrder) {
  nimbrel::testing::LogCapture log({{log::Level::info, vaults_log_target}});
  VaultRecord remote = copy_record(vault_b, membership("edit", "member"));
  remote.local_path.reset();
  VaultRecord broken = copy_record("01HZX3Q7N7B0V5Y8K4W2C6M9AE");
  broken.server = "http://unknown.example";
  VaultRecord trailing = copy_record("01HZX3Q7N7B0V5Y8K4W2C6M9AF");
  trailing.server = std::string(server_url) + "//";
  trailing.paused = true;
  start({copy_record(vault_a), remote, broken, trailing});

  for (const auto* id : {"01HZX3Q7N7B0V5Y8K4W2C6M9AB", "01HZX3Q7N7B0V5Y8K4W2C6M9AD", "01HZX3Q7N7B0V5Y8K4W2C6M9AE"}) {
    EXPECT_TRUE(vault_access(*state->access, ulid(id))) << id;
  }
  EXPECT_TRUE(state->vault(ulid(vault_a)));
  EXPECT_FALSE(state->vault(ulid(vault_b)));
  EXPECT_FALSE(state->vault(ulid("01HZX3Q7N7B0V5Y8K4W2C6M9AE")));
  EXPECT_TRUE(state->vault(ulid("01HZX3Q7N7B0V5Y8K4W2C6M9AF")));  // paused copies open too
  if (log.ok()) {
    EXPECT_EQ(log.count({"copy not opened", "no session on http://unknown.example"}), 1);
    EXPECT_EQ(log.count({"\"copy opened\""}), 2);
  }

  // The vault without an open copy is answered as the server's; unknown and bad ids fail.
  auto target = command_vault(*state, vault_b);
  ASSERT_TRUE(target);
  EXPECT_EQ(std::get<ServerCopy>(target->target).server, server_url);
  EXPECT_TRUE(std::holds_alternative<LocalCopy>(command_vault(*state, vault_a)->target));
  EXPECT_EQ(command_vault(*state, "abc").error().message(), "not a vault id: abc");

  const auto listed = ok("vaults_list", nlohmann::json::object());
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0]["mode"], "copy");
  EXPECT_EQ(listed[1]["mode"], "remote");
  EXPECT_EQ(listed[1]["role"], "edit");
}

TEST_F(VaultStart, CopiesOpenSideBySideAndAreLoggedInRegistryOrder) {
  nimbrel::testing::LogCapture log({{log::Level::info, vaults_log_target}, {log::Level::info, "syncclient::client"}});
  // More copies than open together, not in id order, one failing in the middle.
  std::vector<VaultRecord> records;
  for (char c : std::string("ZYXWVTSRQ")) records.push_back(copy_record(std::string("01HZX3Q7N7B0V5Y8K4W2C6M9A") + c));
  records[4].server = "http://unknown.example";
  start(records);

  std::vector<std::string> expected;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string id = records[i].id.to_string();
    EXPECT_EQ(static_cast<bool>(state->vault(records[i].id)), i != 4) << id;
    if (i == 4) {
      expected.push_back("not opened " + id);
    } else {
      expected.push_back("store " + id);
      expected.push_back("opened " + id);
    }
  }
  if (!log.ok()) return;
  std::vector<std::string> seen;
  std::istringstream lines(log.text());
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("\"vault\":\"");
    if (at == std::string::npos) continue;
    const std::string id = line.substr(at + 9, 26);
    if (line.find("\"message\":\"local copy opened\"") != std::string::npos) seen.push_back("store " + id);
    if (line.find("\"message\":\"copy opened\"") != std::string::npos) seen.push_back("opened " + id);
    if (line.find("\"message\":\"copy not opened\"") != std::string::npos) seen.push_back("not opened " + id);
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(VaultStart, OpeningAnOpenCopyAnswersItAndClosingEndsIt) {
  start({copy_record(vault_a)});
  auto open = state->vault(ulid(vault_a));
  ASSERT_TRUE(open);
  auto again = wait(open_copy(state, copy_record(vault_a)));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, open);

  EXPECT_EQ(close_copy(*state, ulid(vault_a)), open);
  EXPECT_TRUE(open->wake.get());
  EXPECT_TRUE(open->stop.get());
  EXPECT_FALSE(state->vault(ulid(vault_a)));
  EXPECT_TRUE(state->stores->open_ids().empty());
  EXPECT_TRUE(vault_access(*state->access, ulid(vault_a)));  // the entry stays
  EXPECT_TRUE((*state->search_indexes->read())->empty());
}

TEST_F(VaultStart, ARecordWithoutAFolderIsRefused) {
  start({});
  VaultRecord record = copy_record(vault_a);
  record.local_path.reset();
  EXPECT_EQ(wait(open_copy(state, record)).error().message(), "the vault has no local copy");
}

TEST_F(VaultStart, ForgetClearsTheFolderFirstAndLeavesNoDatabaseBehind) {
  VaultRecord inside = copy_record(vault_a);
  inside.local_path = (vault_files_dir(dir.path(), ulid(vault_a))).string();
  inside.paused = true;
  VaultRecord outside = copy_record(vault_b);
  start({inside, outside});
  {
    auto lock = state->prefs_lock.write();
    (**lock).account_lists["main"].forgotten = {"vault:ZZ", "server:https://a"};
  }
  write(vault_a, "a.md", "kept in the trash");
  write(vault_b, "b.md", "stays where it is");
  ok("search", {{"q", "trash"}});  // the search index and its WAL exist

  EXPECT_EQ(ok("vault_forget", {{"vault", vault_a}}), nlohmann::json::object());
  EXPECT_EQ(ok("vault_forget", {{"vault", vault_b}}), nlohmann::json::object());
  EXPECT_EQ(error("vault_forget", {{"vault", "01HZX3Q7N7B0V5Y8K4W2C6M9ZZ"}}), "not_found: no vault 01HZX3Q7N7B0V5Y8K4W2C6M9ZZ");

  const auto stored = nlohmann::json::parse(read_file(dir / "vaults.json"));
  for (const auto& record : stored["vaults"]) {
    EXPECT_FALSE(record.contains("localPath")) << record.dump();
    EXPECT_EQ(record["paused"], false);
  }
  for (const auto* id : {"01HZX3Q7N7B0V5Y8K4W2C6M9AB", "01HZX3Q7N7B0V5Y8K4W2C6M9AD"}) {
    for (const char* file : {"index.db", "index.db-wal", "index.db-shm", "sync.db", "sync.db-wal", "sync.db-shm"}) {
      EXPECT_FALSE(stdfs::exists(vault_data_dir(dir.path(), ulid(id)) / file)) << id << " " << file;
    }
  }
  EXPECT_FALSE(stdfs::exists(*inside.local_path));
  std::vector<std::string> trashed;
  for (const auto& item : stdfs::directory_iterator(dir / "trash")) trashed.push_back(item.path().filename().string());
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_TRUE(trashed[0].starts_with(std::string(vault_a) + "-"));
  EXPECT_TRUE(stdfs::exists(stdfs::path(*outside.local_path) / "b.md"));
  EXPECT_FALSE(state->vault(ulid(vault_a)));
  EXPECT_TRUE(vault_access(*state->access, ulid(vault_a)));  // still known, now remote
  EXPECT_EQ(state->prefs().account_lists["main"].forgotten,
            (std::vector<std::string>{"server:https://a", "vault:01HZX3Q7N7B0V5Y8K4W2C6M9AB",
                                      "vault:01HZX3Q7N7B0V5Y8K4W2C6M9AD", "vault:ZZ"}));
  EXPECT_EQ(ok("vaults_list", nlohmann::json::object())[0]["mode"], "remote");
}

TEST_F(VaultStart, ClosingAndWaitingLeavesNoTaskOnTheCopy) {
  VaultRecord record = copy_record(vault_a);
  // Enough pages that the first catch-up is likely still running when the copy closes.
  stdfs::create_directories(*record.local_path);
  for (int i = 0; i < 300; ++i) {
    write_file(stdfs::path(*record.local_path) / ("p" + std::to_string(i) + ".md"), "page " + std::to_string(i));
  }
  start({record});
  std::shared_ptr<OpenCopy> closed = wait(close_copy_and_wait(*state, ulid(vault_a)));
  ASSERT_TRUE(closed);
  std::weak_ptr<search::SearchIndex> index = closed->search;
  closed.reset();
  EXPECT_TRUE(index.expired());
  EXPECT_EQ(state.use_count(), 1);  // no task of the copy holds the state
  EXPECT_TRUE(state->stores->open_ids().empty());
}

// A process that forgets a copy kept in the data folder and is killed after the step named by
// NIMBREL_TEST_FORGET_KILL; run only as the child of the test below.
TEST_F(VaultStart, ForgetKilledChild) {
  const char* step = std::getenv("NIMBREL_TEST_FORGET_KILL");
  const char* folder = std::getenv("NIMBREL_TEST_FORGET_DATA");
  if (!step || !folder) GTEST_SKIP() << "the child of ForgetKilledAtEachStep";
  static std::string kill_at;
  kill_at = step;
  AppStateParts parts{.data_dir = folder, .keychain = keychain, .blocking = pool, .http = test_client(),
                      .events = sink, .now = utc_now()};
  parts.prefs.servers.push_back(server_record(std::string(server_url), server_id));
  parts.registry = *load_registry(folder);
  parts.headless = true;
  state = std::make_shared<AppState>(std::move(parts));
  wait(open_all_copies(state));
  ASSERT_TRUE(state->vault(ulid(vault_a)));
  vault_forget_step = [](std::string_view done) {
    if (done == kill_at) std::raise(SIGKILL);
  };
  run("vault_forget", {{"vault", vault_a}});
  std::raise(SIGKILL);  // not a step name: killed at the end
}

TEST_F(VaultStart, ForgetKilledAtEachStepLeavesTheCopyOrNone) {
  for (const char* step : {"started", "folder released", "closed", "trashed", "index deleted", "sync state deleted", "forgotten",
                           "never"}) {
    TempDir data;
    VaultRecord record = copy_record(vault_a);
    record.local_path = vault_files_dir(data.path(), ulid(vault_a)).string();
    stdfs::create_directories(*record.local_path);
    write_file(stdfs::path(*record.local_path) / "page.md", "still here");
    ASSERT_TRUE(write_registry(vaults_json_path(data.path()), {record}));

    nimbrel::testing::RunOptions options;
    options.error_output = nimbrel::testing::ErrorOutput::discard;
    options.environment = std::vector<std::string>{std::string("NIMBREL_TEST_FORGET_KILL=") + step,
                                                   "NIMBREL_TEST_FORGET_DATA=" + data.path().string(),
                                                   "NIMBREL_LOG="};
    auto child = nimbrel::testing::run_program(
        {::testing::internal::GetArgvs()[0], "--gtest_filter=VaultStart.ForgetKilledChild"}, options);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->exit_code, -1) << step << ": " << child->output;  // killed


    // The next start: the copy whole, or the vault without one.
    auto records = load_registry(data.path());
    ASSERT_TRUE(records) << step;
    ASSERT_EQ(records->size(), 1u) << step;
    const VaultRecord& next = (*records)[0];
    if (next.local_path) {
      EXPECT_EQ(read_file(stdfs::path(*next.local_path) / "page.md"), "still here") << step;
    }
    {
      // The next start opens the copy only when the record still names its folder.
      AppStateParts parts{.data_dir = data.path(), .keychain = keychain, .blocking = pool, .http = test_client(),
                          .events = sink, .now = utc_now()};
      parts.prefs.servers.push_back(server_record(std::string(server_url), server_id));
      parts.registry = *records;
      parts.headless = true;
      auto next_start = std::make_shared<AppState>(std::move(parts));
      wait(open_all_copies(next_start));
      EXPECT_EQ(bool(next_start->vault(ulid(vault_a))), next.local_path.has_value()) << step;
      wait(close_copy_and_wait(*next_start, ulid(vault_a)));
      for (int waited = 0; waited < 6000 && next_start.use_count() > 1; ++waited) {
        wait(runtime::sleep_for(std::chrono::milliseconds(10)));
      }
    }
    // The page is where the folder is, or in the trash; never lost.
    int found = stdfs::exists(vault_files_dir(data.path(), ulid(vault_a)) / "page.md") ? 1 : 0;
    if (stdfs::exists(data.path() / "trash")) {
      for (const auto& item : stdfs::directory_iterator(data.path() / "trash")) {
        if (read_file(item.path() / "page.md") == "still here") ++found;
      }
    }
    EXPECT_EQ(found, 1) << step;
  }
}

TEST(DeviceName, SettingsThenHostnameThenDefault) {
  StateFixture fixture;
  Prefs prefs;
  prefs.device_name.emplace();  // set and empty; g++ 12 misreads an assignment of "" here
  EXPECT_EQ(device_name(*fixture.make(prefs)), "");
  ScopedEnv host("HOSTNAME", "box");
  EXPECT_EQ(device_name(*fixture.make()), "box");
  ScopedEnv none("HOSTNAME", std::nullopt);
  EXPECT_EQ(device_name(*fixture.make()), "nimbrel");
}

}  // namespace
}  // namespace nimbrel::app::testing
