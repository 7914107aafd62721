#pragma once
// Sleeping and running an awaitable against a deadline.
//
// with_deadline() runs the awaitable and a timer side by side: the first to
// end decides. When the timer wins, the awaitable is cancelled and awaited to
// its end (its result is dropped), and the answer is TimeoutError::timed_out.
// Both run on a strand: the caller's, or a new one of its executor.
#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/wait_error.h"

namespace nimbrel::runtime {

using Clock = std::chrono::steady_clock;

enum class TimeoutError {
  timed_out,  // the deadline passed first
  cancelled,  // the caller itself was cancelled
};

// Fails only with WaitError::cancelled.
asio::awaitable<Result<void, WaitError>> sleep_until(Clock::time_point deadline);
asio::awaitable<Result<void, WaitError>> sleep_for(Clock::duration duration);

namespace detail {
// Parallel groups need default-constructible results.
template <class T>
asio::awaitable<std::optional<T>> wrap_optional(asio::awaitable<T> op) {
  co_return std::optional<T>(co_await std::move(op));
}

// A parallel group's children complete, and cancel each other, on the group's executor: on
// one that several threads run at once, two of them could end the group's state together.
// So a group is made only on a strand, and a caller on any other executor is taken onto a
// strand of it for the group's time.
bool is_strand(const asio::any_io_executor& executor);
asio::any_io_executor strand_of(const asio::any_io_executor& executor);

// `op` run on a new strand of the caller's executor; the caller's cancellation reaches it
// there.
template <class T>
asio::awaitable<T> on_new_strand(const asio::any_io_executor& executor, asio::awaitable<T> op) {
  // Named: the co_await rule of docs/architecture.md.
  auto spawned = asio::co_spawn(strand_of(executor), wrap_optional(std::move(op)), asio::use_awaitable);
  std::optional<T> answer = co_await std::move(spawned);
  co_return std::move(*answer);
}
}  // namespace detail

template <class T>
asio::awaitable<Result<T, TimeoutError>> with_deadline(Clock::time_point deadline,
                                                       asio::awaitable<T> op) {
  const auto executor = co_await asio::this_coro::executor;
  if (!detail::is_strand(executor)) {
    auto on_strand = detail::on_new_strand(executor, with_deadline(deadline, std::move(op)));
    co_return co_await std::move(on_strand);
  }
  asio::steady_timer timer(executor, deadline);
  if constexpr (std::is_void_v<T>) {
    auto [order, error, timer_ec] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, std::move(op), asio::deferred),
            timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0) {
      if (error) std::rethrow_exception(error);
      co_return Result<void, TimeoutError>{};
    }
    co_return fail(timer_ec ? TimeoutError::cancelled : TimeoutError::timed_out);
  } else {
    auto [order, error, value, timer_ec] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, detail::wrap_optional(std::move(op)), asio::deferred),
            timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 0) {
      if (error) std::rethrow_exception(error);
      co_return std::move(*value);
    }
    co_return fail(timer_ec ? TimeoutError::cancelled : TimeoutError::timed_out);
  }
}

// The deadline is taken when the returned awaitable starts.
template <class T>
asio::awaitable<Result<T, TimeoutError>> with_timeout(Clock::duration timeout,
                                                      asio::awaitable<T> op) {
  co_return co_await with_deadline(Clock::now() + timeout, std::move(op));
}

}  // namespace nimbrel::runtime
