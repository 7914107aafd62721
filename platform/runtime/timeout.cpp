#include "platform/runtime/timeout.h"

namespace nimbrel::runtime {

asio::awaitable<Result<void, WaitError>> sleep_until(Clock::time_point deadline) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, deadline);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(WaitError::cancelled);
  co_return Result<void, WaitError>{};
}

asio::awaitable<Result<void, WaitError>> sleep_for(Clock::duration duration) {
  co_return co_await sleep_until(Clock::now() + duration);
}

}  // namespace nimbrel::runtime
