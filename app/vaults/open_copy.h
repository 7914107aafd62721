#pragma once
// One open vault copy, opening it, its per-copy tasks, and closing it. A copy is open from
// the moment it is in the state's map of open copies until close_copy or drop_copy takes it
// out; both end its tasks through `wake` and `stop`.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/state/app_state.h"
#include "app/errors/shell_error.h"
#include "app/settings/vault_record.h"
#include "app/vaults/copy_sync_hooks.h"
#include "app/vaults/device_session.h"
#include "app/vaults/search_follower.h"
#include "libs/search/search_index.h"
#include "libs/syncclient/client/sync_client.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/guarded.h"
#include "platform/runtime/task.h"
#include "platform/runtime/watch.h"

namespace nimbrel::app {

inline constexpr std::string_view vaults_log_target = "nimbrel_lib::vaults";

class OpenCopy {
 public:
  OpenCopy(std::filesystem::path root, codec::Ulid vault, std::string server, bool paused,
           search::SearchIndexHandle search, runtime::WatchReceiver<bool> pause, std::shared_ptr<CopySync> sync,
           std::shared_ptr<DeviceSession> session = {})
      : root(std::move(root)),
        vault(vault),
        server(std::move(server)),
        paused(paused),
        search(std::move(search)),
        pause(std::move(pause)),
        sync(std::move(sync)),
        session(std::move(session)) {}

  const std::filesystem::path root;
  const codec::Ulid vault;
  const std::string server;  // the server record's url as stored
  const bool paused;         // as the record said when the copy was opened
  const search::SearchIndexHandle search;
  runtime::WatchReceiver<bool> pause;  // the state's sync pause
  const std::shared_ptr<CopySync> sync;  // none while the sync areas supply no engine
  const std::shared_ptr<DeviceSession> session;  // the device token of the copy's server
  // Latched once: ends the search catch-up, the events socket and the deletion guard.
  runtime::WatchSender<bool> wake{false};
  // Set true on close: ends the background sync loop.
  runtime::WatchSender<bool> stop{false};
  runtime::Guarded<std::optional<runtime::TaskHandle<void>>> loop_task;
  runtime::Guarded<std::optional<runtime::TaskHandle<void>>> catch_up_task;  // the search follower
  runtime::Guarded<std::optional<syncclient::SyncStatus>> guard_status;  // the deletion guard's last look

  // Signals wake and stop; both stay set.
  void end_tasks() {
    stop.send(true);
    wake.send(true);
  }
};

// Opens the record's copy: folders, store (unless already open), sync slot, access entry,
// search index, then publishes it and starts its tasks. Opens are serialised; an open that
// finds the vault's copy already open answers that copy.
runtime::asio::awaitable<Result<std::shared_ptr<OpenCopy>, ShellError>> open_copy(SharedState state,
                                                                                   VaultRecord record);

// Why a registered copy is not open when its folder is gone (moved, a drive not mounted),
// as the unavailable "the copy is paused: {} is missing" a cycle gives; none otherwise. Such
// a copy stays closed, its folder never made again, until the user answers.
runtime::asio::awaitable<std::optional<ShellError>> closed_copy_error(AppState& state, codec::Ulid vault);

// Registers every record's access entry and opens every copy with a folder, one after
// another, logging "copy opened" or "copy not opened".
runtime::asio::awaitable<void> open_all_copies(SharedState state);
// Closes every open copy and waits for its tasks, so that none outlives the state's last user.
runtime::asio::awaitable<void> close_all_copies(SharedState state);

// Starts the search catch-up and, through the sync hooks, the copy's other tasks.
void spawn_copy_tasks(const runtime::asio::any_io_executor& executor, const SharedState& state,
                      const std::shared_ptr<OpenCopy>& copy);

// Takes the copy out of the open copies, ends its tasks, closes its store and search handle.
// Answers the copy that was open, if any. Neither the access entry nor the registry changes.
std::shared_ptr<OpenCopy> close_copy(AppState& state, const codec::Ulid& vault);

// close_copy, but the store and the search handle are let go only once the copy's search
// follower has ended (a catch-up in flight finishes its batch first), so that when this
// returns no task of the copy reads its store or holds its index.
runtime::asio::awaitable<std::shared_ptr<OpenCopy>> close_copy_and_wait(AppState& state, codec::Ulid vault);

// Waits until the copy's tasks have let go of its databases: the search follower has ended
// and no other holder keeps the copy or its index; at most `limit`. Answers whether they did.
runtime::asio::awaitable<bool> copy_released(std::weak_ptr<OpenCopy> copy, std::weak_ptr<search::SearchIndex> index,
                                             std::chrono::milliseconds limit);

// Rescans every open copy's store, one after another; one pass at a time, one queued.
runtime::asio::awaitable<void> rescan_open_copies(SharedState state);

}  // namespace nimbrel::app
