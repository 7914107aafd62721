#pragma once
// Spawning coroutines: detached, or with a handle that can abort the task and
// await its end.
//
// Every task runs on a strand of its own, so its awaits never run at the same
// time as each other, and aborting it (a terminal cancellation, delivered on
// that strand) is safe from any thread. The cancellation reaches the await the
// task is suspended in (the runtime's waits answer WaitError::cancelled) and
// every later await of the task throws, which ends it. An exception that
// leaves a task is caught and becomes its outcome.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/exception_text.h"
#include "platform/runtime/wait_queue.h"

namespace nimbrel::runtime {

struct TaskError {
  enum class Kind {
    aborted,    // abort() ended the task, or it never got to finish
    failed,     // an exception left the task; `text` is its text
    cancelled,  // the wait in join() was cancelled; the task goes on
  };
  Kind kind;
  std::string text;

  std::string message() const { return text; }
};

namespace detail {
template <class T>
struct TaskState {
  explicit TaskState(asio::strand<asio::any_io_executor> strand) : strand(std::move(strand)) {}

  void finish(std::exception_ptr e) {
    std::lock_guard lock(mutex);
    finished = true;
    if (!outcome) {
      if (e && !abort_requested.load()) {
        outcome.emplace(fail(TaskError{TaskError::Kind::failed, describe_exception(e)}));
      } else {
        outcome.emplace(fail(TaskError{TaskError::Kind::aborted, "task was aborted"}));
      }
    }
    joiners.grant_all();
    done.notify_all();
  }

  // With the mutex held, once finished.
  Result<T, TaskError> take_locked() {
    if (!outcome) return fail(TaskError{TaskError::Kind::aborted, "the outcome was already taken"});
    auto result = std::move(*outcome);
    outcome.reset();
    return result;
  }

  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;  // emitted on the strand only
  std::atomic<bool> abort_requested{false};
  std::mutex mutex;
  bool finished = false;
  std::optional<Result<T, TaskError>> outcome;
  WaitQueue joiners;
  std::condition_variable done;
};

// An abort that came before the task's first step would find nothing to cancel yet.
template <class T>
asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> state, asio::awaitable<T> body) {
  if (state->abort_requested.load()) co_return;
  if constexpr (std::is_void_v<T>) {
    co_await std::move(body);
    std::lock_guard lock(state->mutex);
    state->outcome.emplace();
  } else {
    T value = co_await std::move(body);
    std::lock_guard lock(state->mutex);
    state->outcome.emplace(std::move(value));
  }
}
}  // namespace detail

template <class T>
class TaskHandle {
 public:
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&&) noexcept = default;
  TaskHandle(const TaskHandle&) = delete;
  TaskHandle& operator=(const TaskHandle&) = delete;
  // Dropping the handle leaves the task running.
  ~TaskHandle() = default;

  // Asks the task to end; no effect once it has finished.
  void abort() {
    state_->abort_requested.store(true);
    asio::post(state_->strand, [state = state_] {
      bool finished;
      {
        std::lock_guard lock(state->mutex);
        finished = state->finished;
      }
      if (!finished) state->signal.emit(asio::cancellation_type::terminal);
    });
  }

  bool is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
  }

  // Waits for the end and takes the outcome (once).
  asio::awaitable<Result<T, TaskError>> join() {
    const auto executor = co_await asio::this_coro::executor;
    detail::WaitNode node(executor, state_->mutex, state_->joiners);
    {
      std::lock_guard lock(state_->mutex);
      if (state_->finished) co_return state_->take_locked();
      state_->joiners.push_back(node);
    }
    const bool woken = co_await node.wait();
    std::lock_guard lock(state_->mutex);
    if (!node.settle(woken)) {
      co_return fail(TaskError{TaskError::Kind::cancelled, "the wait for the task was cancelled"});
    }
    co_return state_->take_locked();
  }

  // The outcome when the task has finished; takes it.
  std::optional<Result<T, TaskError>> try_join() {
    std::lock_guard lock(state_->mutex);
    if (!state_->finished) return std::nullopt;
    return state_->take_locked();
  }

  // Blocks the calling thread until the task ends; never from the task's own executor.
  Result<T, TaskError> join_blocking() {
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->finished; });
    return state_->take_locked();
  }

 private:
  template <class U>
  friend TaskHandle<U> spawn_task(const asio::any_io_executor&, asio::awaitable<U>);
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts `body` on a strand of `executor` and answers its handle.
template <class T>
TaskHandle<T> spawn_task(const asio::any_io_executor& executor, asio::awaitable<T> body) {
  auto state = std::make_shared<detail::TaskState<T>>(asio::make_strand(executor));
  asio::co_spawn(state->strand, detail::run_task<T>(state, std::move(body)),
                 asio::bind_cancellation_slot(state->signal.slot(),
                                              [state](std::exception_ptr e) { state->finish(e); }));
  return TaskHandle<T>(std::move(state));
}

// Starts `body` on a strand of `executor` with nobody to await it; an
// exception that leaves it is dropped rather than thrown out of the runner.
void spawn_detached(const asio::any_io_executor& executor, asio::awaitable<void> body);

}  // namespace nimbrel::runtime
