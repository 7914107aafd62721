/*
 * Implements sleeping on a steady timer and the strand checks that with_deadline uses to choose
 * its executor.
 */
#include "platform/runtime/timeout.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace nimbrel::runtime {

namespace detail {

// target() matches the exact stored type, so a strand over any other inner executor answers false.
bool is_strand(const asio::any_io_executor& executor) {
  return executor.target<asio::strand<asio::any_io_executor>>() != nullptr ||
         executor.target<asio::strand<asio::io_context::executor_type>>() != nullptr;
}

asio::any_io_executor strand_of(const asio::any_io_executor& executor) { return asio::make_strand(executor); }

}  // namespace detail

asio::awaitable<Result<void, WaitError>> sleep_until(Clock::time_point deadline) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, deadline);
  // as_tuple delivers a cancelled wait as an error code instead of an exception.
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(WaitError::cancelled);
  co_return Result<void, WaitError>{};
}

asio::awaitable<Result<void, WaitError>> sleep_for(Clock::duration duration) {
  co_return co_await sleep_until(Clock::now() + duration);
}

}  // namespace nimbrel::runtime
