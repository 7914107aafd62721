#pragma once
// A copy's background sync loop (desktop runs only): waits while background sync is paused,
// runs active phases (run_until_stopped) while it is not, ends when the copy is closed, and
// drops the copy after the server's wipe order was carried out.
#include <functional>
#include <memory>

#include "app/background/event_slot.h"
#include "libs/syncclient/client/run_until_stopped.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/task_clock.h"
#include "platform/runtime/watch.h"

namespace nimbrel::app {
class AppState;
}

namespace nimbrel::app::background {

struct SyncLoopInputs {
  // The copy's vault-event callback: re-sends "detached" and "removed" to the front end.
  std::function<void(syncclient::events::VaultEventKind)> callback;
  runtime::WatchReceiver<bool> pause;  // the state's background pause
  runtime::WatchReceiver<bool> close;  // the copy's close flag (`stop`)
  std::shared_ptr<syncclient::SyncClient> client;
  std::shared_ptr<EventSlot> slot;
  std::shared_ptr<AppState> state;
  codec::Ulid vault;
  // A copy paused on its own runs no background cycle: the loop only waits for the close.
  bool paused_on_its_own = false;
  std::shared_ptr<runtime::TaskClock> clock = runtime::steady_task_clock();
  // In place of the engine's cycle and wipe when set (tests).
  std::function<runtime::asio::awaitable<void>()> cycle;
  std::function<syncclient::SyncTask<void>()> wipe;
};

runtime::asio::awaitable<void> background_sync_loop(SyncLoopInputs inputs);

}  // namespace nimbrel::app::background
