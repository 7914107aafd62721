#pragma once
// The active phase of a copy's background sync loop: one cycle at once, then cycles when
// asked (800 ms after the last change here, on the server or a wake-up), at the latest 30 s
// after the last cycle, until the copy is closed or background sync is paused. It also
// carries out the server's order to wipe the copy.
#include <filesystem>
#include <functional>
#include <memory>

#include "libs/syncclient/client/sync_client.h"
#include "libs/syncclient/events/ws_event.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/task_clock.h"
#include "platform/runtime/watch.h"

namespace nimbrel::syncclient {

// How long the phase waits after the last change before it runs a cycle.
inline constexpr std::chrono::milliseconds cycle_debounce{800};
// At most this long between the end of one cycle and the start of the next.
inline constexpr std::chrono::seconds cycle_tick{30};

enum class PhaseEnd { stopped, wiped };

struct ActivePhase {
  // The phase ends once either flag is true; a flag whose writer is gone never ends it.
  runtime::WatchReceiver<bool> close;
  runtime::WatchReceiver<bool> pause;
  // Server events for this copy; once every sender is gone they are no longer read.
  runtime::ChannelReceiver<events::WsEvent> events;
  // Told of the server's "detached" and "removed" notices for this copy's vault; may be empty.
  std::function<void(events::VaultEventKind)> on_vault_event;
  std::shared_ptr<runtime::TaskClock> clock = runtime::steady_task_clock();
  // Where a wiped copy's folder goes.
  std::filesystem::path trash;
  // In place of run_sync_cycle and wipe_local_copy when set (tests).
  std::function<runtime::asio::awaitable<void>()> cycle;
  std::function<SyncTask<void>()> wipe;
};

// Runs until stopped (close or pause), wiped (the server's order was carried out, or the
// store went away under a wiped client), or a wipe failed (its error). While a cycle or the
// wipe runs nothing else is watched: events wait in their channel, changes in the store's.
SyncTask<PhaseEnd> run_until_stopped(SyncClient& client, ActivePhase phase);

}  // namespace nimbrel::syncclient
