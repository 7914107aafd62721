/*
 * Exercises the pause state, the application state and the adapters through which the assistant
 * asks for vault names, access and indexes. A fixture builds the state from given settings and
 * vault records, and keeps its files in a folder the tests read back, so that memory and disk can
 * be compared. Several tests poison a lock to check the fallback: readers give an empty or default
 * answer, while writers of settings and registry return an error.
 */
#include "app/state/app_state.h"

#include <gtest/gtest.h>

#include "app/state/tests/state_test_support.h"
#include "libs/search/search_index.h"
#include "libs/vaultstore/store_registry.h"

namespace nimbrel::app {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The server ids double as vault ids that no table knows: other_server is looked up as a vault
// below wherever a missing entry is wanted.
const codec::Ulid vault_a = ulid("01ARZ3NDEKTSV4RRFFQ69G5FAV");
const codec::Ulid vault_b = ulid("01BX5ZZKBKACTAV9WEVGEMMVRZ");
const codec::Ulid home_server = ulid("01H0000000000000000000000S");
const codec::Ulid other_server = ulid("01H0000000000000000000000T");

// Equal arguments give equal records, so tests can compare whole vectors with freshly built ones.
// local_path is left unset, which is what the tests of set_local_path start from.
VaultRecord record(codec::Ulid id, nlohmann::json summary = nullptr) {
  VaultRecord r;
  r.id = id;
  r.server = "https://home.example";
  r.summary = std::move(summary);
  return r;
}

// The end of a pause is exclusive: with an end equal to now it has already run out, while one an
// hour ahead still holds. A stored pause without an end holds at any time.
TEST(PauseState, StartsFromTheStoredPause) {
  const auto now = utc_now();
  struct Case {
    const char* name;
    std::optional<SyncPause> stored;
    bool paused;
  };
  const Case cases[] = {
      {"no pause stored", std::nullopt, false},
      {"a pause without end", SyncPause{std::nullopt}, true},
      {"a pause that has run out", SyncPause{now - 1s}, false},
      {"a pause ending now", SyncPause{now}, false},
      {"a pause still running", SyncPause{now + 1h}, true},
  };
  for (const auto& c : cases) {
    const auto start = pause_start(c.stored, now);
    EXPECT_EQ(start.paused, c.paused) << c.name;
    // A pause that has run out must lose its end as well as its flag. The stored value is
    // dereferenced only in the paused cases, and each of those has one.
    EXPECT_EQ(start.until, c.paused ? c.stored->until : std::nullopt) << c.name;
  }
}

// set returns the new value of the generation counter, so the calls here answer 1, 2, 3 and 4,
// whichever way the flag moves.
TEST(PauseState, SetCountsEveryChangeAndStoresTheEndOnlyWhilePaused) {
  const auto until = utc_now() + 1h;
  PauseState pause(PauseStart{});
  // Subscribed before the first set, so that change is still unseen when has_changed is asked.
  auto receiver = pause.paused.subscribe();

  EXPECT_EQ(pause.set(true, until), 1u);
  EXPECT_TRUE(receiver.has_changed());
  EXPECT_TRUE(receiver.get_and_update());
  EXPECT_EQ(sync_pause_state(pause), until);

  // The end passed along with false is discarded: a time is given here, yet the stored end must be
  // none.
  EXPECT_EQ(pause.set(false, until), 2u);
  EXPECT_EQ(**pause.until.lock(), std::nullopt);
  EXPECT_FALSE(pause.paused.get());

  // A poisoned end keeps what it held, and the flag and the count still move.
  EXPECT_EQ(pause.set(true, until), 3u);
  poison(pause.until);
  EXPECT_EQ(pause.set(false, std::nullopt), 4u);
  EXPECT_FALSE(pause.paused.get());
  EXPECT_EQ(pause.generation.load(), 4u);
}

// None can mean not paused, paused without an end, or an end that cannot be read. A caller that
// must tell these apart has to look at the paused flag too.
TEST(PauseState, SyncPauseStateAnswersTheEndWhilePaused) {
  const auto until = utc_now() + 1h;
  PauseState running(PauseStart{true, until});
  EXPECT_EQ(sync_pause_state(running), until);

  // Moves the flag alone and leaves the end in place, unlike set. The answer must still be none,
  // so the flag decides before the end is looked at.
  running.paused.send(false);
  EXPECT_EQ(sync_pause_state(running), std::nullopt);

  PauseState endless(PauseStart{true, std::nullopt});
  EXPECT_EQ(sync_pause_state(endless), std::nullopt);

  PauseState poisoned(PauseStart{true, until});
  poison(poisoned.until);
  EXPECT_EQ(sync_pause_state(poisoned), std::nullopt);
}

TEST(AppState, StartsWithItsTablesEmptyAndThePauseFromTheSettings) {
  StateFixture f;
  Prefs prefs;
  prefs.sync_pause = SyncPause{utc_now() + 1h};
  auto state = f.make(prefs, {record(vault_a)}, /*headless=*/true);
  EXPECT_TRUE(state->headless);
  EXPECT_FALSE(state->intake.ready());
  EXPECT_TRUE(state->pause.paused.get());
  EXPECT_EQ(sync_pause_state(state->pause), prefs.sync_pause->until);
  EXPECT_EQ(state->prefs(), prefs);
  EXPECT_EQ(vault_records(state->registry).size(), 1u);
  // A registry record does not open anything: the vault is listed, but it has no open copy until
  // one is put into the table.
  EXPECT_EQ(state->vault(vault_a), nullptr);
  EXPECT_EQ(state->chat_db, nullptr);
  // One store registry, which the assistant shares.
  ASSERT_NE(state->stores, nullptr);
  // Compares the pointers, not the contents: the assistant must work on the very same registry as
  // the state, not on a second one.
  EXPECT_EQ(state->agent->store, state->stores);
  EXPECT_TRUE(state->agent->http_client.has_value());
  EXPECT_EQ(state->agent->endpoints, state->endpoints);
}

TEST(AppState, PoisonedReadersGiveTheirEmptyAnswers) {
  StateFixture f;
  Prefs prefs;
  prefs.device_name = "desk";
  auto state = f.make(prefs, {record(vault_a)});
  // The test only compares this handle, so it needs no working copy behind it.
  const auto copy = opaque_handle<OpenCopy>();
  (*state->copies.write())->emplace(vault_a, copy);
  EXPECT_EQ(state->vault(vault_a), copy);
  EXPECT_EQ(state->vault(vault_b), nullptr);
  EXPECT_EQ(state->open_copies(), std::vector{copy});

  // From here the tables still hold the entry, the device name and the record stored above. Empty
  // answers therefore come from the broken locks and not from missing data.
  poison(state->copies);
  poison(state->prefs_lock);
  poison(state->registry);
  EXPECT_EQ(state->vault(vault_a), nullptr);
  EXPECT_TRUE(state->open_copies().empty());
  EXPECT_EQ(state->prefs(), Prefs{});
  EXPECT_TRUE(vault_records(state->registry).empty());
}

// The returned settings, those in memory and those on disk must agree as soon as the call returns,
// with no separate save step.
TEST(AppState, SetDeviceNameStoresTheSettingsAtOnce) {
  StateFixture f;
  auto state = f.make();
  const auto changed = set_device_name(*state, "laptop");
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(changed->device_name, "laptop");
  EXPECT_EQ(state->prefs().device_name, "laptop");
  const auto stored = Prefs::deserialize(read_file(f.dir / "prefs.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, *changed);
}

// The change reaches memory before the file is written and is not rolled back. After an error the
// caller therefore sees the new name in the state, while the disk does not have it.
TEST(AppState, AFailedWriteKeepsTheChangeInMemory) {
  StateFixture f;
  auto state = f.make();
  stdfs::create_directory(f.dir / "prefs.json");  // the rename cannot replace a folder
  const auto changed = set_device_name(*state, "laptop");
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, ErrorCode::internal);
  EXPECT_TRUE(changed.error().message().starts_with("io: ")) << changed.error();
  EXPECT_EQ(state->prefs().device_name, "laptop");
}

TEST(AppState, PoisonedWritersFailAndChangeNothing) {
  StateFixture f;
  auto state = f.make({}, {record(vault_a)});
  poison(state->prefs_lock);
  poison(state->registry);
  EXPECT_EQ(set_device_name(*state, "x"), fail(ShellError::internal("prefs lock")));
  EXPECT_EQ(record_account_list(*state, "main", 1, 1), fail(ShellError::internal("prefs lock")));
  EXPECT_EQ(set_local_path(*state, vault_a, "/x"), fail(ShellError::internal("registry lock")));
  // The lock has to be taken before any file is touched, so a refused change leaves neither file
  // behind.
  EXPECT_FALSE(stdfs::exists(f.dir / "prefs.json"));
  EXPECT_FALSE(stdfs::exists(f.dir / "vaults.json"));

  // Clearing the poison uncovers the values underneath. Without this step the readers would give
  // their empty answers, and a half-made change could go unnoticed.
  state->prefs_lock.clear_poison();
  state->registry.clear_poison();
  EXPECT_EQ(state->prefs(), Prefs{});
  EXPECT_EQ(vault_records(state->registry), std::vector<VaultRecord>{record(vault_a)});
}

TEST(AppState, RecordAccountListOnlyRaisesTheVersionAndReplacesTheCache) {
  StateFixture f;
  auto state = f.make();
  auto first = record_account_list(*state, "main", 7, {{"schema", 1}});
  ASSERT_TRUE(first) << first.error();
  AccountListState expected;
  expected.version = 7;
  expected.cached = {{"schema", 1}};
  EXPECT_EQ(first->account_lists.at("main"), expected);

  // An older version arrives: 3 after 7. The stored version stays at 7, the larger of the two, but
  // the cached document is still replaced by the newer call's.
  auto second = record_account_list(*state, "main", 3, {{"schema", 2}});
  ASSERT_TRUE(second) << second.error();
  expected.cached = {{"schema", 2}};
  EXPECT_EQ(second->account_lists.at("main"), expected);
  EXPECT_EQ(Prefs::deserialize(read_file(f.dir / "prefs.json")), *second);
}

// The registry holds vault_a twice, at positions 0 and 2, to show that a change stops at the first
// match.
TEST(AppState, SetLocalPathChangesTheFirstRecordAndAlwaysWrites) {
  StateFixture f;
  auto state = f.make({}, {record(vault_a), record(vault_b), record(vault_a)});

  // An unknown id is not an error: the list comes back unchanged, and vaults.json, which did not
  // exist before, is written all the same.
  auto unknown = set_local_path(*state, ulid("01H0000000000000000000000Z"), "/nowhere");
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(*unknown, (std::vector<VaultRecord>{record(vault_a), record(vault_b), record(vault_a)}));
  EXPECT_EQ(read_registry_text(read_file(f.dir / "vaults.json")), *unknown);

  auto changed = set_local_path(*state, vault_a, "/home/ada/Notes");
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ((*changed)[0].local_path, "/home/ada/Notes");
  EXPECT_EQ((*changed)[2].local_path, std::nullopt);
  EXPECT_EQ(vault_records(state->registry), *changed);
  EXPECT_EQ(read_registry_text(read_file(f.dir / "vaults.json")), *changed);
}

// Two different keys are at work. The status is stored under the text exactly as passed, while the
// server named in the event is found by that text without its trailing slashes.
TEST(AppState, ServerStatusIsRecordedByTheUrlAsPassedAndAnnouncedOnChange) {
  StateFixture f;
  Prefs prefs;
  auto home = server_record("https://home.example", "01H0000000000000000000000S");
  home.tag = "HOME";
  // The first record's url ends in "/", so a stripped text never equals it. The event must
  // therefore name the second record, whose url has no slash.
  prefs.servers = {server_record("https://home.example/", "01H0000000000000000000000T"), home};
  auto state = f.make(prefs);
  (*state->user_providers.write())->emplace("https://home.example", true);

  struct Step {
    std::string_view url;
    ServerStatus status;
    std::optional<std::string_view> announced;  // the status text of the event, if one
  };
  // A step is announced only if its own entry is new or changes. The fourth repeats "expired" but
  // uses a text without the slash, so it is a first record and is announced. The last one finds no
  // server to describe, so it sends nothing, though its status is kept, as the lookups below show.
  const Step steps[] = {
      {"https://home.example/", ServerStatus::ok, "ok"},  // first record
      {"https://home.example/", ServerStatus::ok, std::nullopt},
      {"https://home.example/", ServerStatus::expired, "expired"},
      {"https://home.example", ServerStatus::expired, "expired"},  // another text, another entry
      {"https://home.example//", ServerStatus::unreachable, "unreachable"},
      {"https://elsewhere.example", ServerStatus::unreachable, std::nullopt},  // no such server
  };
  for (const auto& step : steps) {
    state->set_server_state(step.url, step.status);
    const auto events = f.sink->take();
    if (!step.announced) {
      EXPECT_TRUE(events.empty()) << step.url;
      continue;
    }
    ASSERT_EQ(events.size(), 1u) << step.url;
    // The first record whose url is the text without its trailing "/".
    const nlohmann::json summary = {{"url", "https://home.example"},
                                    {"serverId", "01H0000000000000000000000S"},
                                    {"name", "home"},
                                    {"username", "ada"},
                                    {"status", *step.announced},
                                    {"tag", "HOME"},
                                    {"allowUserProviders", true},
                                    {"profile", nullptr}};
    EXPECT_EQ(events[0], (nlohmann::json{{"type", "server"}, {"server", summary}})) << step.url;
  }
  EXPECT_EQ(state->server_state("https://home.example/"), ServerStatus::expired);
  EXPECT_EQ(state->server_state("https://home.example//"), ServerStatus::unreachable);
  EXPECT_EQ(state->server_state("https://elsewhere.example"), ServerStatus::unreachable);
  // A url that was never recorded counts as ok, so a caller cannot tell it from one that was found
  // to be ok.
  EXPECT_EQ(state->server_state("https://never.example"), ServerStatus::ok);

  poison(state->server_states);
  state->set_server_state("https://home.example", ServerStatus::ok);
  EXPECT_TRUE(f.sink->take().empty());
  // This text last held "expired", so ok is the fallback for an unreadable table and not a stored
  // answer.
  EXPECT_EQ(state->server_state("https://home.example/"), ServerStatus::ok);
}

TEST(AppState, ServerSummaryNamesAllowUserProvidersOnlyWhenKnown) {
  auto server = server_record("https://home.example", "01H0000000000000000000000S");
  server.profile = "p1";
  const auto unknown = server_summary(server, ServerStatus::unreachable, std::nullopt);
  // An unknown permission leaves the key out altogether, whereas a missing tag or profile is
  // present as null. Code that reads the summary has to treat the two differently.
  EXPECT_FALSE(unknown.contains("allowUserProviders"));
  EXPECT_EQ(unknown.at("status"), "unreachable");
  EXPECT_EQ(unknown.at("profile"), "p1");
  EXPECT_EQ(unknown.at("tag"), nullptr);
  EXPECT_EQ(server_summary(server, ServerStatus::ok, false).at("allowUserProviders"), false);
}

// The summaries cover the shapes a name can be missing from: null, a name that is a number, and an
// array instead of an object. vault_c appears twice, and its first record, "Notes", wins.
TEST(AgentAdapters, VaultNamesReadTheSummaryWhileTheStateLives) {
  StateFixture f;
  const auto vault_c = ulid("01H00000000000000000000001");
  const auto vault_d = ulid("01H00000000000000000000002");
  auto state = f.make({}, {record(vault_a, nullptr), record(vault_b, {{"name", 5}}),
                           record(vault_c, {{"name", "Notes"}}), record(vault_c, {{"name", "Later"}}),
                           record(vault_d, nlohmann::json::array({"name"}))});
  RegistryVaultNames names(state->shared_registry);
  EXPECT_EQ(names.vault_name(vault_a), std::nullopt);
  EXPECT_EQ(names.vault_name(vault_b), std::nullopt);
  EXPECT_EQ(names.vault_name(vault_c), "Notes");
  EXPECT_EQ(names.vault_name(vault_d), std::nullopt);
  EXPECT_EQ(names.vault_name(other_server), std::nullopt);
  // The adapter must not keep the registry alive or rely on it: once the state is gone it answers
  // none, even for a vault it could name before.
  state.reset();
  EXPECT_EQ(names.vault_name(vault_c), std::nullopt);
}

TEST(AgentAdapters, PathPolicyAddsTheRoleForWrites) {
  auto access = std::make_shared<VaultAccessTable>();
  const auto edit_vault = ulid("01H00000000000000000000003");
  // The fields after the prefixes are allow_my_server, allow_device, role and via. The empty
  // prefix covers the whole vault, apart from .trash, which is refused below even to an editor.
  VaultAccess view{home_server, {""}, false, true, VaultRole::view, VaultVia::member};
  VaultAccess edit = view;
  edit.role = VaultRole::edit;
  VaultAccess work = view;
  work.role = VaultRole::owner;
  work.readable_prefixes = {"Work"};
  access->put(vault_a, view);
  access->put(edit_vault, edit);
  access->put(vault_b, work);
  AccessPolicy policy(access);

  struct Case {
    codec::Ulid vault;
    std::string_view path;
    bool read, write;
  };
  // Writing needs a readable path and also a role above view. vault_a can read notes/a.md but not
  // write it; vault_b, as owner, can write under Work and can do nothing under Home. other_server
  // has no entry, so both are refused.
  const Case cases[] = {
      {vault_a, "notes/a.md", true, false},      {edit_vault, "notes/a.md", true, true},
      {edit_vault, ".trash/a.md", false, false}, {vault_b, "Work/a.md", true, true},
      {vault_b, "Home/a.md", false, false},      {other_server, "a.md", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy.allows(c.vault, c.path, false), c.read) << c.path;
    EXPECT_EQ(policy.allows(c.vault, c.path, true), c.write) << c.path;
  }
  EXPECT_EQ(policy.readable_prefixes(vault_b), std::vector<std::string>{"Work"});
  EXPECT_TRUE(policy.readable_prefixes(other_server).empty());
}

TEST(AgentAdapters, EndpointPolicyFollowsViaFlagsAndHomeServer) {
  auto access = std::make_shared<VaultAccessTable>();
  AccessPolicy policy(access);
  const EndpointRef device{EndpointRef::Device{"local"}};
  const EndpointRef own{EndpointRef::UserServer{other_server, "p"}};
  const EndpointRef at_home{EndpointRef::OwnerModel{home_server, "p"}};
  const EndpointRef elsewhere{EndpointRef::OwnerModel{other_server, "p"}};

  // No entry: the vault is this device's alone.
  EXPECT_TRUE(policy.endpoint_allowed(vault_a, device));
  // Without an entry every server endpoint is refused, the home server's included; only the
  // device's own model is left.
  for (const auto* ref : {&own, &at_home, &elsewhere}) EXPECT_FALSE(policy.endpoint_allowed(vault_a, *ref));

  struct Case {
    VaultVia via;
    bool allow_my_server, allow_device;
    bool device, own;
  };
  // A member gets its own server only through allow_my_server, and a peer gets the device through
  // allow_device. An owner gets both with the two flags off.
  const Case cases[] = {
      {VaultVia::member, false, false, false, false},
      {VaultVia::member, true, false, false, true},
      {VaultVia::peer, false, true, true, false},
      {VaultVia::owner, false, false, true, true},
  };
  for (const auto& c : cases) {
    access->put(vault_a, VaultAccess{home_server, {""}, c.allow_my_server, c.allow_device, VaultRole::edit, c.via});
    EXPECT_EQ(policy.endpoint_allowed(vault_a, device), c.device);
    EXPECT_EQ(policy.endpoint_allowed(vault_a, own), c.own);
    // A named server is judged by the home server alone.
    EXPECT_TRUE(policy.endpoint_allowed(vault_a, at_home));
    EXPECT_FALSE(policy.endpoint_allowed(vault_a, elsewhere));
  }
}

// The state holds the store and the indexes by handle; the handles must take the real ones
// (the searcher test below puts real index handles into the table).
static_assert(std::is_same_v<decltype(AppState::stores), std::shared_ptr<vaultstore::StoreRegistry>>);
// Both sides must have the same handle type for the assistant to share the state's registry by
// copying the pointer.
static_assert(std::is_same_v<decltype(AgentServices::store), decltype(AppState::stores)>);

TEST(AgentAdapters, SearcherCollectsTheIndexesARequestReaches) {
  auto table = std::make_shared<SearchIndexTable>();
  const auto index_a = opaque_handle<search::SearchIndex>();
  const auto index_b = opaque_handle<search::SearchIndex>();
  (*table->write())->emplace(vault_a, index_a);
  (*table->write())->emplace(vault_b, index_b);
  IndexSearcher searcher(table);

  // other_server has no index in the table. It is skipped without an error, and the result holds
  // index_b alone.
  const codec::Ulid named[] = {vault_b, other_server};
  EXPECT_EQ(searcher.indexes_for(named), std::vector<std::shared_ptr<search::SearchIndex>>{index_b});
  // An empty request means every index, not none. Both sides are sorted by pointer because the
  // order in which the table yields them is not part of the contract.
  auto every = searcher.indexes_for({});
  std::sort(every.begin(), every.end());
  auto expected = std::vector<std::shared_ptr<search::SearchIndex>>{index_a, index_b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(every, expected);

  poison(*table);
  EXPECT_TRUE(searcher.indexes_for({}).empty());
}

}  // namespace
}  // namespace nimbrel::app
