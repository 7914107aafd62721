#include "app/background/sync_loop.h"

#include "app/state/app_state.h"
#include "app/settings/data_paths.h"
#include "app/vaults/drop_copy.h"
#include "platform/runtime/select.h"

namespace nimbrel::app::background {
namespace {

namespace asio = runtime::asio;
using runtime::source::IfClosed;

// A poisoned slot keeps no sender: the phase then gets no server events.
void publish(EventSlot& slot, std::optional<EventSender> sender) {
  auto held = slot.lock();
  if (!held) return;
  **held = std::move(sender);
}

}  // namespace

asio::awaitable<void> background_sync_loop(SyncLoopInputs in) {
  const auto is_set = [](bool flag) { return flag; };
  const auto is_clear = [](bool flag) { return !flag; };
  if (in.paused_on_its_own) {
    (void)co_await runtime::select(runtime::source::until(in.close, is_set, IfClosed::never));
    co_return;
  }
  for (;;) {
    // The close is tried first: a closed copy never starts another phase.
    auto go = co_await runtime::select_from(0, runtime::source::until(in.close, is_set, IfClosed::never),
                                            runtime::source::until(in.pause, is_clear, IfClosed::never));
    if (!go || go->index() == 0) co_return;

    auto [sender, receiver] = runtime::make_channel<syncclient::events::WsEvent>(event_channel_room);
    publish(*in.slot, std::move(sender));
    syncclient::ActivePhase phase{.close = in.close,
                                  .pause = in.pause,
                                  .events = std::move(receiver),
                                  .on_vault_event = in.callback,
                                  .clock = in.clock,
                                  .trash = trash_dir(in.state->data_dir),
                                  .cycle = in.cycle,
                                  .wipe = in.wipe};
    auto ended = co_await syncclient::run_until_stopped(*in.client, std::move(phase));
    publish(*in.slot, std::nullopt);

    // A failed wipe ends the loop; the copy stays open without it.
    if (!ended) co_return;
    if (*ended == syncclient::PhaseEnd::wiped) {
      co_await drop_copy(in.state, in.vault);
      co_return;
    }
    if (in.close.get()) co_return;
  }
}

}  // namespace nimbrel::app::background
