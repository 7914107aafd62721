#include "app/vaults/search_follower.h"

#include <variant>

#include "app/errors/store_errors.h"
#include "libs/search/catch_up.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/log/log.h"
#include "platform/runtime/select.h"

namespace nimbrel::app {
namespace {

namespace asio = runtime::asio;

std::shared_ptr<runtime::AsyncMutex> catch_up_lock(AppState& state, const codec::Ulid& vault) {
  auto locks = state.catch_ups.lock();
  if (!locks) return std::make_shared<runtime::AsyncMutex>();
  auto& slot = (**locks)[vault];
  if (!slot) slot = std::make_shared<runtime::AsyncMutex>();
  return slot;
}

}  // namespace

void register_search_index(SearchIndexTable& table, const codec::Ulid& vault, search::SearchIndexHandle handle) {
  auto lock = table.write();
  if (!lock) return;
  (**lock)[vault] = std::move(handle);
}

void unregister_search_index(SearchIndexTable& table, const codec::Ulid& vault) {
  auto lock = table.write();
  if (!lock) return;
  (*lock)->erase(vault);
}

asio::awaitable<Result<std::uint64_t, ShellError>> catch_up_vault(AppState& state, codec::Ulid vault,
                                                                  search::SearchIndexHandle index) {
  const auto lock = catch_up_lock(state, vault);
  auto turn = co_await lock->lock();
  if (!turn) co_return fail(ShellError::internal("search catch-up cancelled"));
  auto pending = search::catch_up_search_index(*state.blocking, std::move(index), *state.stores, vault);
  auto reached = co_await std::move(pending);
  if (!reached) co_return fail(from_search_error(std::move(reached.error())));
  co_return *reached;
}

namespace {

asio::awaitable<void> logged_catch_up(AppState& state, codec::Ulid vault, search::SearchIndexHandle index) {
  auto reached = co_await catch_up_vault(state, vault, std::move(index));
  if (!reached) {
    const std::string id = vault.to_string();
    log::warn(search::journal_log_target, "search catch-up failed", {{"vault", id}, {"error", reached.error().message()}});
  }
}

}  // namespace

asio::awaitable<void> run_search_catch_up(SharedState state, codec::Ulid vault, search::SearchIndexHandle index,
                                          runtime::WatchReceiver<bool> wake) {
  // Taken before the first catch-up, so that a change made while it runs wakes the loop.
  auto changes = state->stores->subscribe(vault);
  const auto woken = [](bool set) { return set; };
  if (wake.get()) co_return;
  co_await logged_catch_up(*state, vault, index);
  for (;;) {
    auto next = co_await runtime::select(runtime::source::until(wake, woken),
                                         runtime::source::receive(changes));
    if (!next || next->index() == 0) co_return;
    const auto& message = std::get<1>(*next);
    if (!message && message.error().kind == runtime::BroadcastError::Kind::closed) co_return;
    // The journal is read by the catch-up itself: whatever else waits is only drained.
    for (;;) {
      auto more = changes.try_receive();
      if (!more && more.error().kind != runtime::BroadcastError::Kind::lagged) break;
    }
    if (wake.get()) co_return;
    co_await logged_catch_up(*state, vault, index);
  }
}

}  // namespace nimbrel::app
