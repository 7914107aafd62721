/*
 * Tests the start of the application from the environment switches up to a whole AppState::create.
 * The Construction fixture runs each start on a real runner and blocking pool with a temporary
 * data folder and a keychain in memory. Steps supplied from outside are replaced by functions that
 * record their names or put entries into the tunnel tables, so the tests can check which steps
 * ran, in what order, and which failures end the start.
 */
#include "app/startup/state_construction.h"

#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <thread>

#include "app/server_access/server_api.h"
#include "app/state/tests/state_test_support.h"
#include "platform/log/log.h"
#include "platform/log/log_writer.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::app {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The match is exact: other case, spaces around the word, an empty value and bytes that are not
// UTF-8 all leave the tunnels on, as an unset variable does.
TEST(EnvironmentSwitches, TunnelsAreOffOnlyForExactlyOff) {
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {std::nullopt, false}, {"off", true},  {"OFF", false}, {"Off", false},
      {" off", false},       {"off ", false}, {"", false},   {"of\xFF", false},
  };
  for (const auto& [value, off] : cases) EXPECT_EQ(tunnel_env_from(value), off) << value.value_or("(unset)");
}

// Only "1" turns the checks off; "true", "01" and "1 " look similar but leave them on.
TEST(EnvironmentSwitches, CertificateChecksAreOffOnlyForExactlyOne) {
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {std::nullopt, false}, {"1", true}, {"true", false}, {"01", false}, {"1 ", false}, {"", false},
  };
  for (const auto& [value, insecure] : cases) EXPECT_EQ(insecure_tls_from(value), insecure) << value.value_or("(unset)");
}

TEST(EnvironmentSwitches, RendezvousOverride) {
  using List = std::vector<std::string>;
  // Three outcomes are told apart: no override, an override with an empty list, and a list of
  // addresses. " a:1 , , b:2 " is split at the commas, each piece trimmed and the empty one
  // dropped. "none" has its meaning only as the whole trimmed value in lower case; in "none,a:1"
  // it is an ordinary entry.
  const std::pair<std::optional<std::string_view>, std::optional<List>> cases[] = {
      {std::nullopt, std::nullopt},
      {"\xFF", std::nullopt},  // not Unicode: as if unset
      {" a:1 , , b:2 ", List{"a:1", "b:2"}},
      {"none", List{}},
      {" none\n", List{}},
      {"None", List{"None"}},
      {" , ", List{}},
      {"", List{}},
      {"rv.example:51821", List{"rv.example:51821"}},
      {"none,a:1", List{"none", "a:1"}},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(rendezvous_override_from(value), expected) << value.value_or("(unset)");
  }
}

// An HTTPS server on 127.0.0.1 with a self-signed certificate made by the openssl program.
class SelfSignedServer {
 public:
  // If the openssl program is missing or fails, server_ stays null, and the test asks running()
  // before it uses the url.
  SelfSignedServer() {
    const auto cert = dir_ / "cert.pem";
    const auto key = dir_ / "key.pem";
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1"
                                " -subj /CN=test -addext subjectAltName=IP:127.0.0.1 -keyout " +
                                key.string() + " -out " + cert.string() + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    // One request per connection, so no connection is kept for reuse after its answer.
    server_->set_keep_alive_max_count(1);
    server_->Get("/api/v1/ping", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    // The port is bound before the thread starts, so url() is right as soon as the constructor
    // returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // The loop below holds the constructor until the server is listening, so neither a request nor
    // the destructor's stop() can come too early.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind return, which lets the join end. Without the join, destroying a
  // thread that is still joinable would terminate the program.
  ~SelfSignedServer() {
    if (!server_) return;
    server_->stop();
    thread_.join();
  }
  bool running() const { return server_ != nullptr; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api/v1/ping"; }

 private:
  // Declared first and so destroyed last: the certificate files outlive the server that was given
  // them.
  TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST(HttpClient, OnlyInsecureTlsOneSwitchesCertificateChecksOffAndSaysSo) {
  SelfSignedServer server;
  if (!server.running()) GTEST_SKIP() << "no openssl program to make a certificate";
  // Set only when the variable is absent, and before init_logging, so that a level chosen from
  // outside is kept.
  if (std::getenv("NIMBREL_LOG") == nullptr) ::setenv("NIMBREL_LOG", "info", 1);
  log::init_logging();
  // The log goes to a file in a temporary folder, where the test can read it back and count the
  // warnings.
  TempDir logs;
  auto file = log::open_for_append(log::log_file_path(logs.path(), 0));
  ASSERT_TRUE(file);
  log::install_log_file(logs.path(), std::move(*file), 0);
  runtime::IoRunner runner(1);
  // Keeps a proxy set on the machine from taking the requests to the local server.
  no_proxy_for_loopback();

  // Each pass sets the variable, reads the environment again and builds a new client, so the whole
  // way from the variable to the TLS option is tested.
  for (const auto& [value, reached] : {std::pair<std::optional<std::string>, bool>{std::nullopt, false},
                                       {"true", false}, {"01", false}, {"1", true}}) {
    ScopedEnv insecure("NIMBREL_INSECURE_TLS", value);
    auto client = build_http_client(read_process_environment().tls_checks_off());
    ASSERT_TRUE(client) << client.error();
    auto answer = runner.block_on(request_json(*client, http::Request::make("GET", server.url())));
    // The outer result says whether the task ran at all; the inner one, checked next, says whether
    // the server answered.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->has_value(), reached) << value.value_or("(unset)");
    if (!reached) {
      EXPECT_EQ(answer->error().code, ErrorCode::unavailable);
    }
  }
  // Puts an empty descriptor in the place of the log file before the file is read and its folder
  // goes away.
  log::install_log_file(logs.path(), log::FileDescriptor(), 0);
  const std::string logged = read_file(log::log_file_path(logs.path(), 0));
  // A log level set from outside may suppress warnings, and then there is nothing to look for.
  if (log::enabled(log::Level::warn, state_log_target)) {
    // Four clients were built but one had its checks off, so the text must occur once and not a
    // second time.
    const auto first = logged.find("certificate checks are off");
    EXPECT_NE(first, std::string::npos) << logged;
    EXPECT_EQ(logged.find("certificate checks are off", first + 1), std::string::npos) << logged;
    EXPECT_NE(logged.find("nimbrel_lib::state"), std::string::npos) << logged;
  }
}

// Each test gets its own folder, keychain and pool. A test changes services_, keychain_ or the
// files in dir_ first and then calls create.
class Construction : public ::testing::Test {
 protected:
  // A pool thread may still be inside its post to the runner when the waiting test has its answer:
  // the pool goes first, or the runner's destructor meets that post.
  ~Construction() override {
    pool_->stop();
    pool_->join();
  }
  Result<std::shared_ptr<AppState>, ShellError> create(bool headless = false,
                                                       std::optional<stdfs::path> data_dir = std::nullopt) {
    return create_with(services_, headless, std::move(data_dir));
  }
  Result<std::shared_ptr<AppState>, ShellError> create_with(StartupServices services, bool headless = false,
                                                            std::optional<stdfs::path> data_dir = std::nullopt) {
    // AppState::create refuses to start without a pool, so a set of services that brings none gets
    // the fixture's.
    if (!services.blocking) services.blocking = pool_;
    return wait(AppState::create(data_dir.value_or(dir_.path()), keychain_, sink_, headless, std::move(services)));
  }
  // Runs a coroutine to its end on the runner and blocks the test thread meanwhile. A task that
  // broke off becomes an exception; a Result that the body itself returns is passed on for the
  // test to examine, failure included.
  template <class T>
  T wait(runtime::asio::awaitable<T> body) {
    auto outcome = runner_.block_on(std::move(body));
    if (!outcome) throw std::runtime_error("task: " + outcome.error().message());
    if constexpr (!std::is_void_v<T>) return std::move(*outcome);
  }
  // Waits, within a generous limit, until `done` holds.
  bool eventually(const std::function<bool()>& done) {
    // The captures live in the closure and not in the coroutine frame, so poll must exist until
    // the coroutine ends; wait blocks for that long. The limit is 2000 naps of 5 ms, about 10
    // seconds, and the condition is tested once more after the last nap.
    auto poll = [done]() -> runtime::asio::awaitable<bool> {
      for (int i = 0; i < 2000; ++i) {
        if (done()) co_return true;
        co_await runtime::sleep_for(5ms);
      }
      co_return done();
    };
    return wait(poll());
  }

  TempDir dir_;
  SharedKeychain keychain_ = std::make_shared<keychain::MemoryKeychain>();
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<runtime::BlockingPool> pool_ = std::make_shared<runtime::BlockingPool>(2);
  // Uses pool_, so it must be declared after it: members are initialised in the order of their
  // declaration.
  StartupServices services_{.blocking = pool_};
  runtime::IoRunner runner_{2};
};

TEST_F(Construction, SeedMigrationMovesOnlyALoneLegacySeed) {
  using Entries = std::map<std::string, std::string>;
  // Pairs of the entries before and after. In the last one both seeds exist and both stay, since a
  // present "main-seed" ends the migration at once.
  const std::pair<Entries, Entries> cases[] = {
      {{}, {}},
      {{{"identity-seed", "S"}}, {{"main-seed", "S"}}},
      {{{"main-seed", "M"}}, {{"main-seed", "M"}}},
      {{{"main-seed", "M"}, {"identity-seed", "S"}}, {{"main-seed", "M"}, {"identity-seed", "S"}}},
  };
  for (const auto& [before, after] : cases) {
    // No operation is set to fail here; this keychain is used because its entries can be compared
    // as a whole.
    auto keychain = std::make_shared<FailingKeychain>(FailingKeychain::Failing{}, before);
    EXPECT_TRUE(wait(migrate_identity_seed(*pool_, keychain)));
    EXPECT_EQ(keychain->entries(), after);
    // A second start finds "main-seed" and changes nothing.
    EXPECT_TRUE(wait(migrate_identity_seed(*pool_, keychain)));
    EXPECT_EQ(keychain->entries(), after);
  }
}

// Starting from the old entry alone takes the migration through all four keychain calls, and each
// case makes a different one of them fail.
TEST_F(Construction, AnyKeychainFailureDuringTheMigrationStopsTheStart) {
  const std::map<std::string, std::string> legacy = {{"identity-seed", "S"}};
  const FailingKeychain::Failing cases[] = {
      {.get = {"main-seed"}}, {.get = {"identity-seed"}}, {.set = {"main-seed"}}, {.remove = {"identity-seed"}}};
  for (const auto& failing : cases) {
    keychain_ = std::make_shared<FailingKeychain>(failing, legacy);
    const auto state = create();
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().code, ErrorCode::internal);
    // The message must end with the keychain's own text, whichever call failed.
    EXPECT_TRUE(state.error().message().ends_with(": the store is locked")) << state.error();
  }
}

// The folder's parent does not exist either, so both levels must be made. Missing settings files
// mean defaults and are not created.
TEST_F(Construction, AFirstStartWithAnEmptyFolderUsesDefaultsAndWritesNothing) {
  const auto data_dir = dir_ / "nested" / "nimbrel";
  const auto state = create(false, data_dir);
  ASSERT_TRUE(state) << state.error();
  EXPECT_TRUE(stdfs::is_directory(data_dir));
  EXPECT_TRUE(stdfs::is_empty(data_dir));
  EXPECT_EQ((*state)->data_dir, data_dir);
  EXPECT_EQ((*state)->prefs(), Prefs{});
  EXPECT_TRUE(vault_records((*state)->registry).empty());
  EXPECT_FALSE((*state)->headless);
  EXPECT_FALSE((*state)->intake.ready());
  EXPECT_FALSE((*state)->pause.paused.get());
  EXPECT_EQ(**(*state)->rendezvous.read(), std::nullopt);
  EXPECT_EQ((*state)->chat_db, nullptr);  // no chat store yet
  // The assistant's vault names come from this state.
  EXPECT_NE((*state)->agent->vault_names, nullptr);
}

TEST_F(Construction, ADataFolderThatCannotBeCreatedStopsTheStart) {
  // A regular file stands where a parent folder is needed, so the folder cannot be made.
  write_file(dir_ / "file", "x");
  const auto state = create(false, dir_ / "file" / "nimbrel");
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().code, ErrorCode::internal);
  EXPECT_TRUE(state.error().message().starts_with("io: ")) << state.error();
}

TEST_F(Construction, ReadsTheSettingsAndTheRegistry) {
  Prefs prefs;
  prefs.device_name = "desk";
  ASSERT_TRUE(write_prefs(dir_ / "prefs.json", prefs));
  // The id is in lower case and must equal the upper-case one expected below. A null "localPath"
  // means no local copy, and the unknown "later" and "other" are ignored.
  write_file(dir_ / "vaults.json",
             R"({"vaults": [{"id": "01arz3ndektsv4rrffq69g5fav", "server": "https://a.example",
                             "localPath": null, "summary": {"name": "Notes"}, "later": true}], "other": 1})");
  services_.environment.rendezvous = " a:1, b:2 ";
  const auto state = create(true);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)->prefs(), prefs);
  EXPECT_TRUE((*state)->headless);
  EXPECT_EQ(**(*state)->rendezvous.read(), (std::vector<std::string>{"a:1", "b:2"}));
  VaultRecord expected;
  expected.id = ulid("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  expected.server = "https://a.example";
  expected.summary = {{"name", "Notes"}};
  EXPECT_EQ(vault_records((*state)->registry), std::vector<VaultRecord>{expected});
  // The unknown key is still in the file, which shows that loading does not write the registry
  // back.
  EXPECT_EQ(read_file(dir_ / "vaults.json").find("later") != std::string::npos, true);  // not rewritten
}

TEST_F(Construction, ABrokenSettingsFileIsKeptAsideAndTheDefaultsUsed) {
  // Valid JSON, but an array where the settings should be an object.
  write_file(dir_ / "prefs.json", "[]");
  const auto state = create();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)->prefs(), Prefs{});
  EXPECT_FALSE(stdfs::exists(dir_ / "prefs.json"));
  // One renamed file is expected, with its content unchanged, so the user's settings can still be
  // recovered by hand.
  int kept = 0;
  for (const auto& entry : stdfs::directory_iterator(dir_.path())) {
    if (entry.path().filename().string().starts_with("prefs.json.broken-")) {
      ++kept;
      EXPECT_EQ(read_file(entry.path()), "[]");
    }
  }
  EXPECT_EQ(kept, 1);
}

TEST_F(Construction, RegistryDocuments) {
  struct Case {
    std::string text;
    std::optional<std::string_view> error_prefix;  // none: the start goes on
    std::size_t records = 0;
  };
  // The accepted texts include records written as arrays, with the values by position, and two
  // records with the same id, which both stay. The refused ones include a repeated "vaults" field,
  // empty text, a byte order mark, a second document after the first, an id of 25 characters, an
  // id ending in U, which the ULID alphabet lacks, and a record without its server. Bytes that are
  // not UTF-8 fail as a read error, with "io: ".
  const Case cases[] = {
      {"{}", std::nullopt},
      {"  [[]]\n", std::nullopt},
      {R"({"vaults": [["01ARZ3NDEKTSV4RRFFQ69G5FAV", "https://a.example"]]})", std::nullopt, 1},
      {R"({"vaults": [{"id": "01ARZ3NDEKTSV4RRFFQ69G5FAV", "server": "s"},
                      {"id": "01ARZ3NDEKTSV4RRFFQ69G5FAV", "server": "s"}]})", std::nullopt, 2},
      {R"({"vaults": [], "vaults": []})", "json: duplicate field `vaults`"},
      {"", "json: "},
      {" \n", "json: "},
      {"\xEF\xBB\xBF{}", "json: "},
      {"{} {}", "json: "},
      {R"({"vaults": [{"id": "01ARZ3NDEKTSV4RRFFQ69G5FA", "server": "s"}]})", "json: "},
      {R"({"vaults": [{"id": "01ARZ3NDEKTSV4RRFFQ69G5FAU", "server": "s"}]})", "json: "},
      {R"({"vaults": [{"id": "01ARZ3NDEKTSV4RRFFQ69G5FAV"}]})", "json: missing field `server`"},
      {"{\"vaults\": [], \"x\": \"\xFF\"}", "io: "},
  };
  for (const auto& c : cases) {
    write_file(dir_ / "vaults.json", c.text);
    const auto state = create();
    if (!c.error_prefix) {
      ASSERT_TRUE(state) << c.text << ": " << state.error();
      EXPECT_EQ(vault_records((*state)->registry).size(), c.records) << c.text;
      continue;
    }
    ASSERT_FALSE(state) << c.text;
    EXPECT_EQ(state.error().code, ErrorCode::internal) << c.text;
    EXPECT_TRUE(state.error().message().starts_with(*c.error_prefix)) << c.text << ": " << state.error();
    // A refused registry stays as it was, whereas a broken prefs.json is moved aside and the start
    // goes on.
    EXPECT_EQ(read_file(dir_ / "vaults.json"), c.text);
  }
}

TEST_F(Construction, TheMemoryKeychainIsChosenByItsVariable) {
  ScopedEnv memory("NIMBREL_KEYCHAIN", "memory");
  keychain_ = open_keychain(read_process_environment());
  EXPECT_EQ(keychain_->backend(), keychain::Backend::memory);
  // Placing an old seed first shows that the start works on this very keychain: afterwards the
  // seed is found under the new name and no longer under the old one.
  ASSERT_TRUE(keychain_->set("identity-seed", "seed"));
  const auto state = create(true);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)->keychain, keychain_);
  EXPECT_EQ(*keychain_->get("main-seed"), std::optional<std::string>("seed"));
  EXPECT_EQ(*keychain_->get("identity-seed"), std::nullopt);
}

TEST_F(Construction, ServerEndpointsAreLoadedForServersWithATokenHere) {
  Prefs prefs;
  prefs.servers = {server_record("https://a.example", "01H0000000000000000000000A"),
                   server_record("https://b.example", "01H0000000000000000000000B")};
  ASSERT_TRUE(write_prefs(dir_ / "prefs.json", prefs));
  // The token is stored under "token:" followed by the server's url. The second server has none,
  // so no endpoint may be found for it.
  ASSERT_TRUE(keychain_->set("token:https://a.example", "tok"));
  const auto state = create();
  ASSERT_TRUE(state) << state.error();
  const auto entry = wait((*state)->endpoints->server_endpoint(ulid("01H0000000000000000000000A")));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->api_base, "https://a.example");
  EXPECT_EQ(entry->token, "tok");
  EXPECT_EQ(wait((*state)->endpoints->server_endpoint(ulid("01H0000000000000000000000B"))), std::nullopt);
}

// Records the steps that areas built later take part in.
struct StepLog {
  // Steps are added on the runner's threads while the test thread reads them, so both sides take
  // the lock.
  std::mutex mutex;
  std::vector<std::string> steps;
  void add(std::string step) {
    std::lock_guard lock(mutex);
    steps.push_back(std::move(step));
  }
  // Answers a copy, which the caller can compare after the lock is released.
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return steps;
  }
};

// Fills the step slots with functions that write their name to the log. Each holds the log by
// shared pointer, so a detached task can still write to it. The outcome of the migration is chosen
// by the caller.
StartupServices recording_services(std::shared_ptr<StepLog> log, Result<std::size_t, ShellError> migrated) {
  StartupServices services;
  services.open_chat_db = [log](stdfs::path path) -> runtime::asio::awaitable<Result<std::shared_ptr<ChatDb>, ShellError>> {
    log->add("chat db " + path.filename().string());
    // A handle that is not null is enough, as the tests look only at whether one arrived in the
    // state.
    co_return opaque_handle<ChatDb>();
  };
  services.restore_sync_pause = [log](SharedState) -> runtime::asio::awaitable<void> {
    log->add("pause");
    co_return;
  };
  services.register_device_provider = [log](SharedState,
                                            DeviceProvider provider) -> runtime::asio::awaitable<Result<void, ShellError>> {
    log->add("provider " + provider.id);
    // Compares the exact spelling, so the provider with "OpenAI" fails and the one with "openai"
    // passes.
    if (provider.adapter != "openai") co_return fail(ShellError::bad_request("not an endpoint"));
    co_return Result<void, ShellError>{};
  };
  services.start_app_tunnel = [log](SharedState, ServerRecord server) -> runtime::asio::awaitable<void> {
    log->add("tunnel " + server.url);
    co_return;
  };
  services.migrate_accounts_to_profiles =
      [log, migrated](SharedState) -> runtime::asio::awaitable<Result<std::size_t, ShellError>> {
    log->add("migrate");
    co_return migrated;
  };
  services.sync_account_lists = [log](SharedState) -> runtime::asio::awaitable<Result<void, ShellError>> {
    log->add("sync");
    // The sync fails on purpose: the start must succeed all the same.
    co_return fail(ShellError::unavailable("offline"));
  };
  return services;
}

// The first provider fails and the second works, which shows that the loop goes on after a
// failure. Of the three servers just the first gets a tunnel: the second has no device id, and the
// tunnel entry of the third has a trailing slash that its url lacks.
Prefs prefs_with_providers_and_tunnels() {
  Prefs prefs;
  DeviceProvider bad;
  bad.id = "p1";
  bad.adapter = "OpenAI";
  DeviceProvider good;
  good.id = "p2";
  good.adapter = "openai";
  prefs.providers = {bad, good};
  auto tunnelled = server_record("https://t.example", "01H0000000000000000000000A");
  tunnelled.device_id = ulid("01H0000000000000000000000D");
  auto no_device = server_record("https://n.example", "01H0000000000000000000000B");
  auto slash = server_record("https://s.example", "01H0000000000000000000000C");
  slash.device_id = ulid("01H0000000000000000000000E");
  prefs.servers = {tunnelled, no_device, slash};
  prefs.app_tunnels = {{"https://t.example", TunnelRecord{}},
                       {"https://n.example", TunnelRecord{}},
                       {"https://s.example/", TunnelRecord{}}};
  return prefs;
}

TEST_F(Construction, TheDesktopRunTakesEveryStepInOrderAndLeavesTheAccountsToATask) {
  ASSERT_TRUE(write_prefs(dir_ / "prefs.json", prefs_with_providers_and_tunnels()));
  auto log = std::make_shared<StepLog>();
  const auto state = create_with(recording_services(log, std::size_t{2}));
  ASSERT_TRUE(state) << state.error();
  EXPECT_NE((*state)->chat_db, nullptr);
  // The last two steps come from the detached account task and may still be missing when create
  // returns, so the test polls until all seven are there.
  ASSERT_TRUE(eventually([&] { return log->get().size() == 7; })) << log->get().size();
  EXPECT_EQ(log->get(), (std::vector<std::string>{"chat db local.db", "pause", "provider p1", "provider p2",
                                                  "tunnel https://t.example", "migrate", "sync"}));
}

TEST_F(Construction, TheHeadlessRunAwaitsTheMigrationAndSyncsNoAccountLists) {
  auto log = std::make_shared<StepLog>();
  auto services = recording_services(log, fail(ShellError::internal("no identity")));
  // An empty slot is skipped, so no "chat db" step may appear in the log.
  services.open_chat_db = nullptr;
  const auto state = create_with(services, /*headless=*/true);
  ASSERT_TRUE(state) << state.error();  // a failed migration does not stop the start
  // Compared without polling, since a headless start has finished its migration when it returns.
  // There are no saved settings here, hence no providers or tunnels.
  EXPECT_EQ(log->get(), (std::vector<std::string>{"pause", "migrate"}));
}

TEST_F(Construction, NimbrelTunnelOffKeepsTheTunnelsDown) {
  ASSERT_TRUE(write_prefs(dir_ / "prefs.json", prefs_with_providers_and_tunnels()));
  // "OFF" is not the exact word, so the tunnel must start with it.
  for (const auto& [value, started] : {std::pair{"off", false}, std::pair{"OFF", true}}) {
    auto log = std::make_shared<StepLog>();
    auto services = recording_services(log, std::size_t{0});
    // Set in the services directly, so the process environment plays no part.
    services.environment.tunnel = value;
    services.migrate_accounts_to_profiles = nullptr;
    services.sync_account_lists = nullptr;
    ASSERT_TRUE(create_with(services, /*headless=*/true));
    const auto steps = log->get();
    EXPECT_EQ(std::find(steps.begin(), steps.end(), "tunnel https://t.example") != steps.end(), started) << value;
  }
}

// In both passes the entry has no tunnel object and so never shows a handshake. With a route the
// wait ends on its first look; without one it ends after the 50 ms handshake limit, and the start
// succeeds either way.
TEST_F(Construction, AHeadlessRunWaitsForTunnelRoutesOnlyWhileTunnelsRun) {
  ASSERT_TRUE(write_prefs(dir_ / "prefs.json", prefs_with_providers_and_tunnels()));
  for (const bool routed : {true, false}) {
    StartupServices services;
    services.tunnel_wait = {.handshake_wait = 50ms, .route_wait = 50ms, .poll = 5ms};
    services.start_app_tunnel = [routed](SharedState state, ServerRecord server) -> runtime::asio::awaitable<void> {
      (*state->tunnels.tunnels.lock())->emplace(server.url, TunnelEntry{});
      if (routed) (*state->tunnels.routes->write())->emplace(server.url, "http://10.9.0.1");
      co_return;
    };
    const auto state = create_with(services, /*headless=*/true);
    ASSERT_TRUE(state) << state.error();  // running out of time is no error
    EXPECT_EQ(has_route(*(*state)->tunnels.routes, "https://t.example"), routed);
  }
}

TEST_F(Construction, AHeadlessRunDoesNotWaitOnATunnelWithoutAHandshake) {
  ASSERT_TRUE(write_prefs(dir_ / "prefs.json", prefs_with_providers_and_tunnels()));
  StartupServices services;
  // Were the route wait entered for a tunnel that never answered, the start would take an hour.
  services.tunnel_wait = {.handshake_wait = 20ms, .route_wait = std::chrono::hours(1), .poll = 5ms};
  // Adds an entry without a tunnel object, which counts as no handshake, so the 20 ms limit
  // applies and not the hour.
  services.start_app_tunnel = [](SharedState state, ServerRecord server) -> runtime::asio::awaitable<void> {
    (*state->tunnels.tunnels.lock())->emplace(server.url, TunnelEntry{});
    co_return;
  };
  const auto state = create_with(services, /*headless=*/true);
  ASSERT_TRUE(state) << state.error();
  EXPECT_FALSE(has_route(*(*state)->tunnels.routes, "https://t.example"));
}

TEST_F(Construction, AChatDatabaseThatCannotBeOpenedStopsTheStart) {
  StartupServices services;
  services.open_chat_db = [](stdfs::path) -> runtime::asio::awaitable<Result<std::shared_ptr<ChatDb>, ShellError>> {
    co_return fail(ShellError::internal("database: disk I/O error"));
  };
  // The error must reach the caller unchanged, with nothing put before its message.
  EXPECT_EQ(create_with(services), fail(ShellError::internal("database: disk I/O error")));
}

}  // namespace
}  // namespace nimbrel::app
