#include "app/background/copy_tasks.h"

#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>

#include "app/background/dispatch.h"
#include "app/background/sync_loop.h"
#include "app/guards/deletion_guard.h"
#include "app/startup/state_construction.h"
#include "app/sync/copy_sync.h"
#include "app/vaults/device_session.h"
#include "app/vaults/open_copy.h"
#include "libs/syncclient/events/events_socket.h"
#include "platform/runtime/task.h"

namespace nimbrel::app {
namespace {

namespace asio = runtime::asio;

// Re-sends the server's "detached" and "removed" notices for the copy's vault to the front end.
std::function<void(syncclient::events::VaultEventKind)> vault_notifier(SharedState state, codec::Ulid vault) {
  return [state = std::move(state), vault](syncclient::events::VaultEventKind kind) {
    if (!state->events) return;
    state->events->emit(syncclient::events::WsEvent{syncclient::events::WsEvent::Vault{vault, kind}}.serialize());
  };
}

// The copy's socket feeds `events` until the copy's `wake` is set. Without a client (it could
// not be built) the task ends at once, and with it the dispatch.
syncclient::events::EventsSocketInputs events_socket_inputs(AppState& state, const OpenCopy& copy,
                                                            runtime::ChannelSender<syncclient::events::WsEvent> events) {
  auto client = syncclient::events::build_events_client(state.environment.tls_checks_off());
  syncclient::events::EventsSocketInputs inputs{
      .client = client ? std::move(*client) : nullptr,
      .server_url = copy.server,
      .api_base = route_resolver(state.tunnels.routes),
      .current_token = [session = copy.session] { return session ? session->token() : std::string(); },
      .vault = copy.vault,
      .events = std::move(events),
      .stop = copy.wake.subscribe(),
      .on_connected = {},
      .clock = runtime::steady_task_clock()};
  // Whatever the server sent while the socket was down is pulled from the stored cursor.
  if (copy.sync) inputs.on_connected = [client = copy.sync->client] { client->sync_request.notify_one(); };
  return inputs;
}

}  // namespace

void spawn_sync_tasks(const CopyTaskServices& services, const asio::any_io_executor& executor, SharedState state,
                      std::shared_ptr<OpenCopy> copy) {
  auto [socket_end, dispatch_end] = runtime::make_channel<syncclient::events::WsEvent>(background::event_channel_room);
  auto wake_slot = std::make_shared<background::EventSlot>();
  // The socket and its dispatch run on one strand: an event handed over is then dispatched
  // on the thread that read it, where each frame would otherwise wake another runtime thread.
  // Spawned on it directly (spawn_detached would nest a strand of its own inside, a second
  // hand-over per step); an exception ends its task only, as there.
  const auto events_strand = asio::make_strand(executor);
  asio::co_spawn(events_strand,
                 syncclient::events::run_events_socket(events_socket_inputs(*state, *copy, std::move(socket_end))),
                 [](std::exception_ptr) {});
  asio::co_spawn(events_strand,
                 background::dispatch_server_events(std::move(dispatch_end), state, wake_slot, copy->server,
                                                    services.background),
                 [](std::exception_ptr) {});
  if (!state->headless && copy->sync) {
    background::SyncLoopInputs loop{.callback = vault_notifier(state, copy->vault),
                                    .pause = copy->pause,
                                    .close = copy->stop.subscribe(),
                                    .client = copy->sync->client,
                                    .slot = wake_slot,
                                    .state = state,
                                    .vault = copy->vault,
                                    .paused_on_its_own = copy->paused,
                                    .clock = runtime::steady_task_clock(),
                                    .cycle = {},
                                    .wipe = {}};
    auto handle = runtime::spawn_task(executor, background::background_sync_loop(std::move(loop)));
    // A poisoned slot keeps nothing: the loop runs on, and no one can wait for it.
    if (auto slot = copy->loop_task.lock()) **slot = std::move(handle);
  }
  spawn_deletion_guard(executor, state, copy, services.guard);
}

}  // namespace nimbrel::app
