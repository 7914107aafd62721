#include "libs/syncclient/client/run_until_stopped.h"

#include <optional>
#include <variant>

#include "libs/syncclient/client/wipe.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/runtime/select.h"

namespace nimbrel::syncclient {
namespace {

namespace asio = runtime::asio;
using events::WsEvent;
using runtime::Clock;

// A select source that can be switched off for the rest of the phase: it then never fires,
// so a closed channel or store does not spin the loop.
template <class Inner>
struct Switchable {
  using value_type = typename Inner::value_type;
  Inner inner;
  const bool* on;
  std::optional<value_type> try_take() {
    if (!*on) return std::nullopt;
    return inner.try_take();
  }
  asio::awaitable<void> ready() {
    if (!*on) return runtime::source::wait_until_cancelled();
    return inner.ready();
  }
};

template <class Inner>
Switchable<Inner> switchable(Inner inner, const bool& on) {
  return {std::move(inner), &on};
}

asio::awaitable<void> run_cycle(SyncClient& client, const std::function<asio::awaitable<void>()>& cycle) {
  if (cycle) {
    co_await cycle();
    co_return;
  }
  // A failed cycle records its failure in the status and logs it; the tick brings the next.
  (void)co_await run_sync_cycle(client);
}

SyncTask<void> run_wipe(SyncClient& client, const ActivePhase& phase) {
  if (phase.wipe) co_return co_await phase.wipe();
  co_return co_await wipe_local_copy(client, phase.trash);
}

}  // namespace

SyncTask<PhaseEnd> run_until_stopped(SyncClient& client, ActivePhase phase) {
  runtime::TaskClock& clock = *phase.clock;
  auto changes = client.store->subscribe(client.vault);
  bool watching_events = true;
  bool watching_store = true;
  std::optional<Clock::time_point> deadline;
  const auto is_set = [](bool flag) { return flag; };

  co_await run_cycle(client, phase.cycle);
  // Counted from the end of the last cycle: wake-ups that ask for none must not put it off.
  Clock::time_point tick = clock.now() + cycle_tick;

  for (;;) {
    auto next = co_await runtime::select(
        runtime::source::until(phase.close, is_set, runtime::source::IfClosed::never),
        runtime::source::until(phase.pause, is_set, runtime::source::IfClosed::never),
        runtime::source::at(clock, tick), runtime::source::at(clock, deadline),
        runtime::source::notified(client.sync_request),
        switchable(runtime::source::receive(phase.events), watching_events),
        switchable(runtime::source::receive(changes), watching_store));
    if (!next) co_return PhaseEnd::stopped;  // the task itself is being ended

    bool due = false;
    switch (next->index()) {
      case 0:
      case 1:
        co_return PhaseEnd::stopped;
      case 2:
      case 3:
        due = true;
        break;
      case 4:
        deadline = clock.now() + cycle_debounce;
        break;
      case 5: {
        auto& event = std::get<5>(*next);
        if (!event) {
          watching_events = false;
          break;
        }
        if (const auto* change = std::get_if<WsEvent::Change>(&event->kind)) {
          // The server's echo of this copy's own push asks for nothing.
          if (change->vault == client.vault && !(change->change.origin == client.own_origin)) {
            deadline = clock.now() + cycle_debounce;
          }
        } else if (const auto* vault = std::get_if<WsEvent::Vault>(&event->kind)) {
          if (vault->vault != client.vault) break;
          if (vault->event == events::VaultEventKind::wipe) {
            auto wiped = co_await run_wipe(client, phase);
            if (!wiped) co_return fail(std::move(wiped.error()));
            co_return PhaseEnd::wiped;
          }
          if (phase.on_vault_event) phase.on_vault_event(vault->event);
        }
        break;
      }
      case 6: {
        auto& change = std::get<6>(*next);
        if (change) {
          // The engine's own writes while applying the server's changes.
          if (change->origin.kind() != contracts::ChangeOrigin::Kind::replica) {
            deadline = clock.now() + cycle_debounce;
          }
        } else if (change.error().kind == runtime::BroadcastError::Kind::lagged) {
          due = true;  // changes were lost: the cycle's rescan finds them
        } else if (client.wiped.load()) {
          co_return PhaseEnd::wiped;
        } else {
          changes = client.store->subscribe(client.vault);
          // A store that is not open any more answers closed at once, over and over.
          auto first = changes.try_receive();
          if (!first && first.error().kind == runtime::BroadcastError::Kind::closed) watching_store = false;
          else if (first && first->origin.kind() != contracts::ChangeOrigin::Kind::replica) {
            deadline = clock.now() + cycle_debounce;
          }
        }
        break;
      }
    }
    if (due) {
      deadline.reset();
      co_await run_cycle(client, phase.cycle);
      tick = clock.now() + cycle_tick;
    }
  }
}

}  // namespace nimbrel::syncclient
