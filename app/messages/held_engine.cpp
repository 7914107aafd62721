/*
 * Gets the account's engine from mls_engine, waits for its lock and returns both as one value,
 * whose lifetime is the length of the hold.
 */
#include "app/messages/held_engine.h"

#include <utility>

namespace nimbrel::app::messages {

runtime::asio::awaitable<Result<HeldEngine, ShellError>> hold_engine(SharedState state, std::string server) {
  auto engine = co_await mls_engine(std::move(state), std::move(server));
  if (!engine) co_return fail(std::move(engine.error()));
  auto guard = co_await (*engine)->lock.lock();
  if (!guard) co_return fail(ShellError::internal("engine lock"));
  // The lock lives inside the engine, so the two travel together; members are destroyed in reverse
  // order, the guard first.
  co_return HeldEngine{std::move(*engine), std::move(*guard)};
}

}  // namespace nimbrel::app::messages
