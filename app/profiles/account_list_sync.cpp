/*
 * Takes the lock, collects a seed and its profiles for each list, then syncs the lists one after
 * another. What passes from run to run is the settings entry under the list's key: its hash tells
 * whether the content changed, its version orders the copies. Within a list the order matters:
 * remote marks and a newer version are taken over first, because the fresh list is built from the
 * local marks and numbered from the recorded version.
 */
#include "app/profiles/account_list_sync.h"

#include <chrono>

#include "app/settings/data_paths.h"
#include "app/state/keychain_task.h"
#include "app/profiles/account_list_build.h"
#include "app/profiles/account_list_store.h"
#include "app/profiles/profiles.h"
#include "app/server_access/server_api.h"
#include "app/servers/account_keys.h"
#include "app/startup/state_construction.h"
#include "libs/e2e/verification_marks.h"
#include "libs/rendezvous_client/list_store.h"
#include "platform/json/record.h"
#include "platform/codec/base64.h"
#include "platform/crypto/secret.h"
#include "platform/log/log.h"
#include "platform/runtime/task.h"

namespace nimbrel::app {
namespace asio = runtime::asio;

namespace {

// What a server keeps of the account list: the sealed list and its version.
struct AccountListPut {
  std::uint64_t version = 0;
  std::string blob;
};
constexpr auto json_record(json::tag_t<AccountListPut>) {
  return json::record("AccountListPut", json::required("version", &AccountListPut::version),
                      json::required("blob", &AccountListPut::blob));
}

constexpr std::size_t seed_size = 32;

// One list to sync: its key in the settings, the profiles it covers and the seed it is sealed
// with. An own phrase covers exactly one profile; the main phrase may cover none.
struct ListSeed {
  std::string key;
  std::vector<ProfileRecord> profiles;
  crypto::SecretBuffer seed;
};

// A missing seed only leaves its list out, but a keychain error or a malformed seed fails the
// whole gathering, so no list is synced in that run.
asio::awaitable<Result<std::vector<ListSeed>, ShellError>> gather_list_seeds(std::shared_ptr<AppState> state) {
  const Prefs prefs = state->prefs();
  std::vector<ListSeed> seeds;
  auto main_seed = co_await read_main_seed(keychain_of(*state));
  if (!main_seed) co_return fail(std::move(main_seed.error()));
  if (*main_seed) {
    if ((*main_seed)->size() != seed_size) co_return fail(ShellError::internal("seed size"));
    ListSeed list{std::string(main_list_key), {}, std::move(**main_seed)};
    for (const auto& profile : prefs.profiles) {
      if (profile.phrase == PhraseKind::main) list.profiles.push_back(profile);
    }
    seeds.push_back(std::move(list));
  }
  for (const auto& profile : prefs.profiles) {
    if (profile.phrase != PhraseKind::own) continue;
    auto text = co_await keychain_get(*state->blocking, state->keychain, profile_seed_entry(profile.id));
    if (!text) co_return fail(std::move(text.error()));
    if (!*text) continue;
    auto own_seed = decode_seed(**text);
    // Wiped before the decode result is checked, so the text form of the seed is cleared on the
    // failing path too.
    crypto::wipe((*text)->data(), (*text)->size());
    if (!own_seed) co_return fail(std::move(own_seed.error()));
    if (own_seed->size() != seed_size) co_return fail(ShellError::internal("seed size"));
    seeds.push_back(ListSeed{own_list_key(profile.id), {profile}, std::move(*own_seed)});
  }
  co_return seeds;
}

std::vector<Mark> marks_of(const std::vector<e2e::VerifiedMark>& marks) {
  std::vector<Mark> out;
  out.reserve(marks.size());
  for (const auto& m : marks) out.push_back(Mark{m.user, m.identity_pub, m.verified, m.at});
  return out;
}

std::vector<e2e::VerifiedMark> verified_marks_of(const std::vector<Mark>& marks) {
  std::vector<e2e::VerifiedMark> out;
  out.reserve(marks.size());
  for (const auto& m : marks) out.push_back(e2e::VerifiedMark{m.user, m.identity_pub, m.verified, m.at});
  return out;
}

// Uses find rather than operator[], so a list without a record reads as a default state and no
// entry is added.
AccountListState entry_of(const Prefs& prefs, const std::string& key) {
  const auto found = prefs.account_lists.find(key);
  return found == prefs.account_lists.end() ? AccountListState{} : found->second;
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives 0; without the test, -5 would turn into 18446744073709551611 and
  // outrank every real version.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A server that answered the read. The version is 0 when it has no copy or gave no usable number.
struct WriteTarget {
  std::string url;
  std::uint64_t remote_version = 0;
};

// Steps 4 to 9 for one list. Only failures of this device end it.
asio::awaitable<Result<void, ShellError>> sync_one_list(std::shared_ptr<AppState> state, const ListSeed& list) {
  // The servers' copies.
  const Prefs current = state->prefs();
  std::vector<std::string> accounts;
  for (const auto& server : current.servers) {
    if (!server.profile) continue;
    const bool covered = std::any_of(list.profiles.begin(), list.profiles.end(),
                                     [&](const ProfileRecord& p) { return p.id == *server.profile; });
    // These URLs choose both the servers to read and the accounts whose verification marks are
    // merged and read below.
    if (covered) accounts.push_back(server.url);
  }
  std::vector<WriteTarget> targets;
  std::optional<AccountList> newest;
  for (const auto& url : accounts) {
    auto token = co_await session_token(state, url);
    // A server without a session, or one whose read fails below, never becomes a target and so
    // gets no write in this run.
    if (!token) continue;
    auto copy = co_await fetch_server_list(state->http, api_base(*state->tunnels.routes, url), std::move(*token),
                                           list.seed);
    if (!copy) {
      log::debug(profiles_log_target, "account list not read", {{"server", url}, {"error", to_string(copy.error())}});
      continue;
    }
    if (!*copy) {
      targets.push_back({url, 0});
      continue;
    }
    targets.push_back({url, (*copy)->version});
    // Compares the version inside the sealed list, not the number the server reports. Ties keep
    // the first: copies at 5, 7 and 7 leave the first 7.
    if ((*copy)->list && (!newest || (*copy)->list->version > newest->version)) newest = std::move((*copy)->list);
  }

  // What a newer copy brings.
  const std::filesystem::path local_db = chat_db_path(state->data_dir);
  if (newest) {
    // Runs for any copy that opened, even one no newer than the record; only the take-over below
    // depends on the version. It must finish before the marks are read back for the fresh list, or
    // the merged ones would be missing from it.
    auto merge = [&, marks = verified_marks_of(newest->verified)] { e2e::merge_verified_marks(local_db, accounts, marks); };
    if (auto merged = co_await state->blocking->run(std::move(merge)); !merged) {
      co_return fail(task_error(merged.error().message()));
    }
    if (entry_of(current, list.key).version < newest->version) {
      auto take = [&](Prefs& prefs) {
        auto& entry = prefs.account_lists[list.key];
        // Raises the base for the next number: with 5 recorded and a copy at 8, a changed list is
        // numbered from 8. The recorded hash stays as it was.
        entry.version = newest->version;
        entry.cached = newest->serialize();
      };
      auto taken = co_await change_prefs_on_pool(state, std::move(take));
      if (!taken) co_return fail(std::move(taken.error()));
    }
  }

  // The fresh list, its version and its blob.
  const auto registry = vault_records(state->registry);
  // Reads the settings anew, since `current` was taken before the take-over.
  AccountList fresh = build_account_list(state->prefs(), registry, state->data_dir, list.key, list.profiles);
  auto read_marks = [&] { return e2e::read_verified_marks(local_db, accounts); };
  auto marks = co_await state->blocking->run(std::move(read_marks));
  if (!marks) co_return fail(task_error(marks.error().message()));
  fresh.verified = marks_of(*marks);
  // Taken once the marks are in and before a version is assigned, so the number chosen below
  // cannot influence it.
  const std::string hash = account_list_hash(fresh);
  const AccountListState recorded = entry_of(state->prefs(), list.key);
  const bool changed = hash != recorded.hash;
  // An unchanged list keeps its recorded version but never goes out as 0, which stands for a
  // server without a copy.
  fresh.version = changed ? next_list_version(recorded.version, now_ms()) : std::max<std::uint64_t>(recorded.version, 1);
  const std::string plaintext = fresh.stored_form();
  auto blob = seal_account_list(list.seed, crypto::as_bytes(plaintext));
  if (!blob) co_return fail(std::move(blob.error()));
  // Too large counts as success, so the remaining lists still get their turn. Nothing is sent, and
  // the hash is not updated.
  if (blob->size() > rendezvous_client::max_list_size) {
    log::warn(profiles_log_target, "account list above 64 KB; not written", {{"seed", list.key}});
    co_return Result<void, ShellError>{};
  }
  const std::string blob_text = codec::encode_base64url(*blob);

  // The copies.
  for (const auto& target : targets) {
    // With an unchanged list at version 8, a server at 8 is skipped and one at 6 is written. A
    // changed list goes to every target.
    if (!changed && target.remote_version >= fresh.version) continue;
    nlohmann::json body = *json::to_value(AccountListPut{.version = fresh.version, .blob = blob_text});
    auto put = co_await api_send(state, target.url, "PUT", "/account-list", std::move(body));
    // A conflict is passed over without a log line; other failures are logged. Neither stops the
    // loop.
    if (!put && put.error().code != ErrorCode::conflict) {
      log::debug(profiles_log_target, "account list not written",
                 {{"server", target.url}, {"error", to_string(put.error())}});
    }
  }
  const auto signing_key = list_signing_key(list.seed);
  // Rendezvous copies are not read first, so each address gets a put in every run that reaches
  // this point, changed or not.
  for (const auto& address : rendezvous_addresses(*state)) {
    auto put = co_await rendezvous_put(*state, address, signing_key, fresh.version, *blob);
    if (!put) {
      log::debug(profiles_log_target, "account list not written", {{"rendezvous", address}, {"error", to_string(put.error())}});
    }
  }

  // The record.
  auto recorded_now = co_await change_prefs_on_pool(state, [&](Prefs& prefs) {
    auto& entry = prefs.account_lists[list.key];
    entry.version = fresh.version;
    // Recorded even when some writes failed. A server missed now is picked up by a later run
    // through its lower version, not through the hash.
    entry.hash = hash;
    entry.cached = fresh.serialize();
  });
  if (!recorded_now) co_return fail(std::move(recorded_now.error()));
  co_return Result<void, ShellError>{};
}

}  // namespace

asio::awaitable<Result<void, ShellError>> sync_account_lists(std::shared_ptr<AppState> state) {
  // The guard lives until the function returns, so gathering the seeds and updating the records
  // happen under one lock.
  auto guard = co_await state->list_sync_lock.lock();
  if (!guard) co_return fail(ShellError::internal("account lists: the sync was cancelled"));
  auto seeds = co_await gather_list_seeds(state);
  if (!seeds) co_return fail(std::move(seeds.error()));
  for (const auto& list : *seeds) {
    // A main seed may be stored while no profile uses it; such a list has no accounts to sync.
    if (list.profiles.empty()) continue;
    auto done = co_await sync_one_list(state, list);
    // The first list that fails ends the run; the lists after it wait for the next one.
    if (!done) co_return done;
  }
  co_return Result<void, ShellError>{};
}

asio::awaitable<void> spawn_account_list_sync(std::shared_ptr<AppState> state) {
  // The state is a parameter, not a capture: parameters are kept in the coroutine's frame, while
  // captures live in the lambda object, which is gone once this function returns and the detached
  // run goes on.
  auto run = [](std::shared_ptr<AppState> state) -> asio::awaitable<void> {
    auto synced = co_await sync_account_lists(std::move(state));
    if (!synced) log::debug(profiles_log_target, "account lists not synced", {{"error", to_string(synced.error())}});
  };
  if (state->headless) {
    co_await run(std::move(state));
    co_return;
  }
  runtime::spawn_detached(co_await asio::this_coro::executor, run(std::move(state)));
}

}  // namespace nimbrel::app
