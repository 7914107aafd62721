#pragma once
// The sync side of an open copy, supplied by the sync areas. Each slot is optional: an empty
// slot is a step that does not exist yet and is skipped, so a copy then opens with its
// store, search index and access entry only, and nothing reports a sync that did not run.
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "app/settings/prefs_records.h"
#include "app/errors/shell_error.h"
#include "app/settings/vault_record.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

using SharedState = std::shared_ptr<AppState>;

// Whatever the sync areas keep per copy (server interface, sync state, engine); they define it.
struct CopySync;
class DeviceSession;
}  // namespace nimbrel::app
namespace nimbrel::syncclient {
class SyncState;
}  // namespace nimbrel::syncclient
namespace nimbrel::app {

struct CopySyncHooks {
  using Copy = std::shared_ptr<OpenCopy>;
  // Builds the copy's server interface (the session is its token source), sync state and
  // engine once its store is open; a failure ends the open with it. The sync state comes
  // along when the open has it at hand already (the check of a folder without its marker
  // opened it); otherwise the hook opens it.
  std::function<runtime::asio::awaitable<Result<std::shared_ptr<CopySync>, ShellError>>(
      SharedState, const VaultRecord&, const ServerRecord&, std::shared_ptr<DeviceSession>,
      std::shared_ptr<syncclient::SyncState>)>
      open_sync;
  // Starts the events socket, the server-event dispatch, the background loop (not in a
  // headless run) and the deletion guard of a copy just opened.
  std::function<void(const runtime::asio::any_io_executor&, SharedState, Copy)> spawn_sync_tasks;
  // The first sync cycle of a copy just added: run and awaited in a headless run, asked of
  // the background loop in the desktop run.
  std::function<runtime::asio::awaitable<Result<void, ShellError>>(SharedState, Copy)> first_cycle;
  // Deletes the copy's folder and sync state through its engine, after its tasks ended.
  std::function<runtime::asio::awaitable<Result<void, ShellError>>(SharedState, Copy)> wipe_local_copy;
  // The copy's last status for the front end's "sync" event; none: no event.
  std::function<std::optional<nlohmann::json>(const OpenCopy&)> sync_status;
  // Free/busy publishing after a shared vault's copy has synced: the guard's and the headless
  // sync_now's, one publisher so that their runs never overlap.
  std::function<runtime::asio::awaitable<void>(SharedState)> publish_free_busy;
};

// The hooks the state was built with; an empty record when it has none.
CopySyncHooks copy_sync_hooks(const AppState& state);

}  // namespace nimbrel::app
