#pragma once
// What the desktop run needs of areas that are built apart from it: intake of links and
// files, sign-in sessions, the vault copies, sync control and updates. The program fills
// the slots it has; an empty slot is a step that does not exist yet and is skipped.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/errors/shell_error.h"
#include "app/startup/state_construction.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::desktop {

// One open copy's sync status, as the tray status line reads it.
struct CopySyncSnapshot {
  enum class Activity { synced, syncing, offline, conflict };
  Activity activity = Activity::synced;
  std::uint64_t pending = 0;
  bool folder_missing = false;
  bool holds_outgoing_deletes = false;
  bool holds_incoming_deletes = false;
  std::uint64_t conflicts = 0;
  // A view-only copy's own edits and new files, which stay on this device.
  std::uint64_t changes_held = 0;
  // Paths that do not sync: server files not placed here, local names left out.
  std::uint64_t skipped = 0;
};

struct DesktopHooks {
  // Intake: a nimbrel:// link, and a file handed to the program.
  std::function<void(SharedState, std::string link)> handle_deep_link;
  std::function<void(SharedState, std::string path)> copy_to_intake;
  // Closes every open provider sign-in session.
  std::function<void()> close_all_signin_sessions;
  // Registers every vault's access entry and opens the local copies, one after another.
  std::function<runtime::asio::awaitable<void>(SharedState)> open_all_copies;
  // Starts the update-check task and returns.
  std::function<void(SharedState)> spawn_update_checks;
  // Rescans every open copy's vault store, one after another; outcomes are dropped.
  std::function<runtime::asio::awaitable<void>(SharedState)> rescan_open_copies;

  // Sync control.
  // The snapshots of the open copies that are not paused on their own.
  std::function<std::vector<CopySyncSnapshot>(SharedState)> sync_snapshots;
  // Pauses background sync for that many minutes, or until resumed.
  std::function<Result<void, ShellError>(SharedState, std::optional<std::uint32_t> minutes)> pause_sync;
  std::function<Result<void, ShellError>(SharedState)> resume_sync;
  // Wakes the background loop of every open copy that is not paused on its own.
  std::function<void(SharedState)> wake_copies;
  // Quitting: raises every copy's close signal and waits for the running cycles, at most
  // 60 s; answers whether every cycle finished in time.
  std::function<runtime::asio::awaitable<bool>(SharedState)> finish_sync_cycles;
  // Installs an update that is ready; answers whether the program is to be relaunched.
  std::function<runtime::asio::awaitable<bool>(SharedState)> install_pending_update;
};

}  // namespace nimbrel::app::desktop
