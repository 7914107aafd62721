#pragma once
// Driving coroutines step by step on a single-threaded io_context.
#include <type_traits>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "platform/runtime/task.h"

namespace nimbrel::runtime::test_support {

namespace detail {
// The lambda is copied into this frame, so its captures live as long as the coroutine.
template <class F>
std::invoke_result_t<F&> keep_alive(F f) {
  co_return co_await f();
}
}  // namespace detail

// Spawns the coroutine lambda `f` on `context` and answers its handle.
template <class F>
auto start(asio::io_context& context, F f) {
  return spawn_task(context.get_executor(), detail::keep_alive(std::move(f)));
}

// Runs every handler that is ready, and those they make ready, until none is.
inline void settle(asio::io_context& context) {
  context.restart();
  context.poll();
}

// Runs the context until the task has finished and answers its outcome.
template <class T>
Result<T, TaskError> finish(asio::io_context& context, TaskHandle<T>& handle) {
  context.restart();
  while (!handle.is_finished() && context.run_one() > 0) {
  }
  auto outcome = handle.try_join();
  if (!outcome) return fail(TaskError{TaskError::Kind::aborted, "task did not finish"});
  return std::move(*outcome);
}

}  // namespace nimbrel::runtime::test_support
