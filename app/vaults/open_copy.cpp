#include "app/vaults/open_copy.h"

#include <algorithm>
#include <deque>
#include <system_error>
#include <vector>

#include "app/settings/data_paths.h"
#include "app/errors/store_errors.h"
#include "app/vaults/copy_keeping.h"
#include "app/vaults/vault_lookup.h"
#include "libs/search/catch_up.h"
#include "libs/syncclient/client/sync_client.h"
#include "libs/vaultstore/open_store.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/fs/private_folder.h"
#include "platform/log/log.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/select.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::app {
namespace {

namespace stdfs = std::filesystem;
namespace asio = runtime::asio;

Result<void, ShellError> make_folder(const stdfs::path& folder) {
  std::error_code failed;
  stdfs::create_directories(folder, failed);
  if (failed) return fail(ShellError::from_io_error(failed));
  return {};
}

// A copy that synced before and whose folder is gone (moved, a drive not mounted) stays
// closed until the user answers: making the folder again, or opening the store in an empty
// mount point, would write into a place that is not the copy. The reason, or none.
// `kept`, when given, receives the sync state the check opened, for the open that follows.
asio::awaitable<Result<std::optional<std::string>, ShellError>> folder_gone(
    AppState& state, codec::Ulid vault, stdfs::path root, std::shared_ptr<syncclient::SyncState>* kept) {
  std::error_code failed;
  // The common case costs two stats: the folder holds its marker.
  if (stdfs::symlink_status(root / ".nimbrel" / "vault.yaml", failed).type() == stdfs::file_type::regular)
    co_return std::optional<std::string>();
  const stdfs::path db = sync_db_path(state.data_dir, vault);
  if (!stdfs::exists(db, failed)) co_return std::optional<std::string>();
  auto opened = co_await syncclient::SyncState::open(*state.blocking, db);
  if (!opened) co_return fail(ShellError::from_sync_error(opened.error()));
  auto gone = co_await syncclient::copy_folder_gone(*opened, root);
  if (!gone) co_return fail(ShellError::from_sync_error(gone.error()));
  if (kept && !*gone) *kept = std::make_shared<syncclient::SyncState>(std::move(*opened));
  co_return std::move(*gone);
}

// What opening a store reports in its "local copy opened" line.
struct StoreOpened {
  std::size_t files = 0;
  bool rebuilt = false;
};

constexpr std::string_view store_log_target = "syncclient::client";

void log_store_opened(const codec::Ulid& vault, const StoreOpened& opened) {
  const std::string id = vault.to_string();
  log::info(store_log_target, "local copy opened",
            {{"vault", id}, {"files", opened.files}, {"rebuilt", opened.rebuilt}});
}

// Opens the store of the vault unless the registry holds it already; answers what it opened.
asio::awaitable<Result<std::optional<StoreOpened>, ShellError>> ensure_store(AppState& state,
                                                                             const codec::Ulid& vault,
                                                                             const stdfs::path& root) {
  for (const codec::Ulid& open : state.stores->open_ids()) {
    if (open == vault) co_return std::optional<StoreOpened>();
  }
  auto settings = state.stores->store_settings();
  // The count reads every file's row, for the log line alone: where that line is not
  // written, nothing shows it.
  const bool count = log::enabled(log::Level::info, store_log_target);
  auto job = [root, vault, count, data = state.data_dir, settings = std::move(settings)]() mutable {
    // The copy records which data folder keeps it, and refuses another.
    auto keeper = data_folder_keeper(data);
    if (!keeper) {
      return Result<std::pair<vaultstore::OpenedStore, std::size_t>, contracts::StoreError>(
          fail(contracts::StoreError::io(keeper.error())));
    }
    settings.keeper = std::move(*keeper);
    auto store = vaultstore::open_store(root, vault, std::move(settings));
    std::size_t files = 0;
    if (store && count) {
      auto counted = store->store->index->count_files();
      if (!counted) return Result<std::pair<vaultstore::OpenedStore, std::size_t>, contracts::StoreError>(
                          fail(std::move(counted.error())));
      files = *counted;
    }
    if (store) {
      if (auto head = store->store->index->head_rev(); !head) {
        return Result<std::pair<vaultstore::OpenedStore, std::size_t>, contracts::StoreError>(
            fail(std::move(head.error())));
      }
    }
    if (!store) {
      return Result<std::pair<vaultstore::OpenedStore, std::size_t>, contracts::StoreError>(
          fail(std::move(store.error())));
    }
    return Result<std::pair<vaultstore::OpenedStore, std::size_t>, contracts::StoreError>(
        std::pair{std::move(*store), files});
  };
  // Named first: the co_await rule of docs/architecture.md.
  auto opened = co_await state.blocking->run(std::move(job));
  if (!opened) co_return fail(ShellError::internal("io: open task: " + opened.error().message()));
  if (!*opened) co_return fail(from_store_error(std::move(opened->error())));
  auto& [store, files] = **opened;
  if (auto inserted = state.stores->insert(vault, store.store); !inserted) {
    co_return fail(from_store_error(std::move(inserted.error())));
  }
  co_return std::optional<StoreOpened>(StoreOpened{files, store.built_afresh});
}

}  // namespace

namespace {

asio::awaitable<std::optional<ShellError>> closed_copy_error_keeping(AppState& state, codec::Ulid vault,
                                                                    std::shared_ptr<syncclient::SyncState>* kept) {
  if (state.vault(vault)) co_return std::nullopt;
  auto record = vault_record(state, vault);
  if (!record || !record->local_path) co_return std::nullopt;
  auto gone = co_await folder_gone(state, vault, stdfs::path(*record->local_path), kept);
  if (!gone) co_return std::move(gone.error());
  if (!*gone) co_return std::nullopt;
  co_return ShellError::from_sync_error(syncclient::SyncError::folder_missing(std::move(**gone)));
}

}  // namespace

asio::awaitable<std::optional<ShellError>> closed_copy_error(AppState& state, codec::Ulid vault) {
  co_return co_await closed_copy_error_keeping(state, vault, nullptr);
}

CopySyncHooks copy_sync_hooks(const AppState& state) { return state.copy_sync ? *state.copy_sync : CopySyncHooks{}; }

namespace {

// One copy's open, its "local copy opened" line held for the caller to log.
struct HeldOpen {
  Result<std::shared_ptr<OpenCopy>, ShellError> copy;
  std::optional<StoreOpened> store;
};

// open_copy with the turn of state->copy_opens already held by the caller; `at_hand` is the
// copy's sync state when the caller opened it already.
asio::awaitable<HeldOpen> open_copy_held(SharedState state, VaultRecord record,
                                         std::shared_ptr<syncclient::SyncState> at_hand = nullptr) {
  HeldOpen held{fail(ShellError::internal("copy open did not finish")), std::nullopt};
  if (auto open = state->vault(record.id)) {
    held.copy = std::move(open);
    co_return held;
  }

  const auto failed = [&](ShellError error) {
    held.copy = fail(std::move(error));
    return std::move(held);
  };
  const stdfs::path root(*record.local_path);
  const auto server = server_record_for(state->prefs(), record.server);
  if (!server) co_return failed(ShellError::not_found("no session on " + record.server));
  if (auto made = make_folder(root); !made) co_return failed(std::move(made.error()));
  // The copy's own data (its index, its sync state) is for this user alone.
  for (const auto& own : {state->data_dir / vaults_dir_name, vault_data_dir(state->data_dir, record.id)}) {
    if (auto made = nimbrel::fs::make_private_folder(own); !made) co_return failed(ShellError::from_io_error(made.error()));
  }
  auto session = co_await open_device_session(state, *server);
  if (!session) co_return failed(std::move(session.error()));
  if (!state->stores) co_return failed(ShellError::internal("no vault store"));
  auto store = co_await ensure_store(*state, record.id, root);
  if (!store) co_return failed(std::move(store.error()));
  held.store = *store;

  const CopySyncHooks hooks = copy_sync_hooks(*state);
  std::shared_ptr<CopySync> sync;
  if (hooks.open_sync) {
    auto opened = co_await hooks.open_sync(state, record, *server, *session, std::move(at_hand));
    if (!opened) co_return failed(std::move(opened.error()));
    sync = std::move(*opened);
  }

  register_vault_access(*state, record);

  // Blocking work, and with copies opening side by side the pool's threads share it.
  auto open_index = [file = vault_index_path(state->data_dir, record.id)] { return search::open_search_index(file); };
  auto index = co_await state->blocking->run(std::move(open_index));
  if (!index) co_return failed(ShellError::internal("io: open task: " + index.error().message()));
  if (!*index) co_return failed(from_search_error(std::move(index->error())));
  register_search_index(*state->search_indexes, record.id, **index);

  auto copy = std::make_shared<OpenCopy>(root, record.id, server->url, record.paused, **index,
                                         state->pause.paused.subscribe(), std::move(sync), std::move(*session));
  {
    auto copies = state->copies.write();
    if (copies) (**copies)[record.id] = copy;
  }
  if (state->copy_open.tasks) spawn_copy_tasks(co_await asio::this_coro::executor, state, copy);
  held.copy = std::move(copy);
  co_return held;
}

// A start-up open: a copy whose folder is gone is left closed (closed_copy_error).
asio::awaitable<HeldOpen> open_existing_copy(SharedState state, VaultRecord record) {
  std::shared_ptr<syncclient::SyncState> kept;
  if (auto why = co_await closed_copy_error_keeping(*state, record.id, &kept)) {
    co_return HeldOpen{fail(std::move(*why)), std::nullopt};
  }
  co_return co_await open_copy_held(std::move(state), std::move(record), std::move(kept));
}

// Keeps why the copy is not open for the commands that reach it (command_vault), or forgets
// it once the copy opened.
void note_open(AppState& state, const codec::Ulid& vault, const Result<std::shared_ptr<OpenCopy>, ShellError>& copy) {
  auto failures = state.copy_open_failures.lock();
  if (!failures) return;
  if (copy) {
    (*failures)->erase(vault);
  } else {
    (**failures)[vault] = copy.error();
  }
}

// How many copies open side by side at start: each open waits in turn on the blocking pool
// and between its jobs works on the runtime, so twice the pool's threads keep both busy.
constexpr std::size_t copies_opened_together = 8;

}  // namespace

asio::awaitable<Result<std::shared_ptr<OpenCopy>, ShellError>> open_copy(SharedState state, VaultRecord record) {
  if (!record.local_path) co_return fail(ShellError::bad_request("the vault has no local copy"));
  auto turn = co_await state->copy_opens.lock();
  if (!turn) co_return fail(ShellError::internal("copy open cancelled"));
  const codec::Ulid vault = record.id;
  const SharedState kept = state;
  HeldOpen held = co_await open_copy_held(std::move(state), std::move(record));
  note_open(*kept, vault, held.copy);
  if (held.store) log_store_opened(vault, *held.store);
  co_return std::move(held.copy);
}

asio::awaitable<void> open_all_copies(SharedState state) {
  std::vector<VaultRecord> with_copy;
  for (const VaultRecord& record : vault_records(state->registry)) {
    register_vault_access(*state, record);
    if (!record.local_path) continue;
    // One open per vault: a second record of the same id waits for the first, as opens do.
    const auto same = [&](const VaultRecord& r) { return r.id == record.id; };
    if (std::find_if(with_copy.begin(), with_copy.end(), same) == with_copy.end()) with_copy.push_back(record);
  }
  // The whole start-up holds the turn that every other open waits for, so copies of distinct
  // vaults open side by side without two opens of one vault ever meeting.
  auto turn = co_await state->copy_opens.lock();
  if (!turn) co_return;
  const auto executor = co_await asio::this_coro::executor;
  // A window of opens in flight: as the oldest ends the next starts, so one slow copy holds
  // up no more than the window behind it.
  std::deque<runtime::TaskHandle<HeldOpen>> opens;
  std::size_t started = 0;
  for (std::size_t i = 0; i < with_copy.size(); ++i) {
    while (started < with_copy.size() && opens.size() < copies_opened_together) {
      opens.push_back(runtime::spawn_task(executor, open_existing_copy(state, with_copy[started++])));
    }
    // Logged in registry order, whichever open ends first.
    const std::string id = with_copy[i].id.to_string();
    auto joined = co_await opens.front().join();
    opens.pop_front();
    if (!joined) {
      log::warn(vaults_log_target, "copy not opened", {{"vault", id}, {"error", "open task: " + joined.error().message()}});
      continue;
    }
    if (joined->store) log_store_opened(with_copy[i].id, *joined->store);
    note_open(*state, with_copy[i].id, joined->copy);
    if (joined->copy) {
      log::info(vaults_log_target, "copy opened", {{"vault", id}});
    } else {
      log::warn(vaults_log_target, "copy not opened", {{"vault", id}, {"error", joined->copy.error().message()}});
    }
  }
}

void spawn_copy_tasks(const asio::any_io_executor& executor, const SharedState& state,
                      const std::shared_ptr<OpenCopy>& copy) {
  auto follower = runtime::spawn_task(executor, run_search_catch_up(state, copy->vault, copy->search, copy->wake.subscribe()));
  if (auto slot = copy->catch_up_task.lock()) **slot = std::move(follower);
  const CopySyncHooks hooks = copy_sync_hooks(*state);
  if (hooks.spawn_sync_tasks) hooks.spawn_sync_tasks(executor, state, copy);
}

namespace {

std::shared_ptr<OpenCopy> unpublish_copy(AppState& state, const codec::Ulid& vault) {
  std::shared_ptr<OpenCopy> closed;
  auto copies = state.copies.write();
  if (!copies) return closed;
  if (const auto it = (*copies)->find(vault); it != (*copies)->end()) {
    closed = std::move(it->second);
    (*copies)->erase(it);
  }
  return closed;
}

void let_go_of_store(AppState& state, const codec::Ulid& vault) {
  if (state.stores) (void)state.stores->close(vault);
  unregister_search_index(*state.search_indexes, vault);
}

}  // namespace

std::shared_ptr<OpenCopy> close_copy(AppState& state, const codec::Ulid& vault) {
  std::shared_ptr<OpenCopy> closed = unpublish_copy(state, vault);
  if (closed) closed->end_tasks();
  let_go_of_store(state, vault);
  return closed;
}

asio::awaitable<std::shared_ptr<OpenCopy>> close_copy_and_wait(AppState& state, codec::Ulid vault) {
  std::shared_ptr<OpenCopy> closed = unpublish_copy(state, vault);
  if (closed) {
    closed->end_tasks();
    std::optional<runtime::TaskHandle<void>> follower;
    if (auto slot = closed->catch_up_task.lock()) follower = std::exchange(**slot, std::nullopt);
    if (follower) (void)co_await follower->join();
  }
  let_go_of_store(state, vault);
  co_return closed;
}

asio::awaitable<void> close_all_copies(SharedState state) {
  std::vector<codec::Ulid> open;
  if (auto copies = state->copies.read()) {
    for (const auto& [vault, copy] : **copies) open.push_back(vault);
  }
  // Side by side: each close waits for its copy's search follower to end its batch, and
  // those waits then overlap instead of adding up.
  const auto executor = co_await asio::this_coro::executor;
  auto close = [](SharedState state, codec::Ulid vault) -> asio::awaitable<void> {
    (void)co_await close_copy_and_wait(*state, vault);
  };
  std::vector<runtime::TaskHandle<void>> closes;
  closes.reserve(open.size());
  for (const codec::Ulid& vault : open) closes.push_back(runtime::spawn_task(executor, close(state, vault)));
  for (auto& closing : closes) (void)co_await closing.join();
}

asio::awaitable<bool> copy_released(std::weak_ptr<OpenCopy> copy, std::weak_ptr<search::SearchIndex> index,
                                    std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!copy.expired() || !index.expired()) {
    if (std::chrono::steady_clock::now() >= until) co_return false;
    (void)co_await runtime::sleep_for(std::chrono::milliseconds(10));
  }
  co_return true;
}

asio::awaitable<void> rescan_open_copies(SharedState state) {
  // A pass that starts after a change still sees it, so more than one waiting pass is waste.
  if (state->rescans_waiting.fetch_add(1) >= 1) {
    state->rescans_waiting.fetch_sub(1);
    co_return;
  }
  auto turn = co_await state->rescans.lock();
  state->rescans_waiting.fetch_sub(1);
  if (!turn) co_return;
  if (!state->stores) co_return;
  for (const codec::Ulid& vault : state->stores->open_ids()) (void)co_await state->stores->rescan(vault);
}

}  // namespace nimbrel::app
