/*
 * These are the timer waits and the random start index behind select(). Because as_tuple returns
 * the timer's error code as a value, a cancelled wait completes normally instead of throwing, and
 * select_rounds() then checks the cancellation state itself.
 */
#include "platform/runtime/select.h"

#include <random>

namespace nimbrel::runtime {

namespace source {
asio::awaitable<void> wait_until_cancelled() {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer never(executor, Clock::time_point::max());
  co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
}

namespace {
asio::awaitable<void> timer_until(Clock::time_point when) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, when);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}
}  // namespace

asio::awaitable<void> Deadline::ready() const {
  if (!when) return wait_until_cancelled();
  return timer_until(*when);
}
}  // namespace source

namespace detail {
std::size_t random_index(std::size_t count) {
  // One engine per thread, so concurrent selects need no lock.
  thread_local std::minstd_rand engine{std::random_device{}()};
  // Both bounds are inclusive: count 3 yields 0 to 2. count must be at least 1, since 0 - 1 would
  // wrap around.
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(engine);
}
}  // namespace detail

}  // namespace nimbrel::runtime
