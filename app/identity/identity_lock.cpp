/*
 * Waits on the mutex kept in AppState and hands the caller its guard, or an internal error.
 */
#include "app/identity/identity_lock.h"

namespace nimbrel::app::identity {

runtime::asio::awaitable<Result<runtime::AsyncMutex::Guard, ShellError>> lock_identity(AppState& state) {
  auto guard = co_await state.identity_lock.lock();
  if (!guard) co_return fail(ShellError::internal("identity lock"));
  co_return std::move(*guard);
}

}  // namespace nimbrel::app::identity
