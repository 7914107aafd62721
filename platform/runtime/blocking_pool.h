#pragma once
// The pool of threads for blocking work (database statements, hashing, big
// file copies), whose results coroutines await.
//
// run() hands a function to the pool and gives its result to the awaiting
// coroutine on that coroutine's own executor. A function that throws becomes
// a JoinError carrying the exception's message, and a job that never ran
// because the pool stopped becomes a JoinError too: nothing thrown in a job
// reaches the awaiting coroutine.
//
// The wait for a job is not interrupted by cancellation: the job may use what
// the awaiting coroutine owns, so the coroutine stays until the job is done
// and sees its cancellation at its next wait.
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/exception_text.h"

namespace nimbrel::runtime {

struct JoinError {
  enum class Kind {
    failed,     // the job threw
    cancelled,  // the pool stopped before the job ran
  };
  Kind kind;
  std::string text;

  std::string message() const { return text; }
};

namespace detail {
template <class F>
using JobResult = Result<std::invoke_result_t<F&>, JoinError>;

template <class F>
JobResult<F> run_job(F& fn) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      std::invoke(fn);
      return {};
    } else {
      return std::invoke(fn);
    }
  } catch (...) {
    return fail(JoinError{JoinError::Kind::failed, describe_current_exception()});
  }
}

// Delivers exactly once: the job's result, or cancelled when the job object
// is destroyed unrun (the pool stopped).
template <class F, class Handler>
class PoolJob {
 public:
  PoolJob(F fn, Handler handler)
      : fn_(std::move(fn)),
        handler_(std::move(handler)),
        work_(asio::get_associated_executor(*handler_)) {}
  PoolJob(PoolJob&& other) noexcept
      : fn_(std::exchange(other.fn_, std::nullopt)),
        handler_(std::exchange(other.handler_, std::nullopt)),
        work_(std::move(other.work_)) {}
  PoolJob& operator=(PoolJob&&) = delete;
  ~PoolJob() {
    if (handler_) deliver(fail(JoinError{JoinError::Kind::cancelled, "task was cancelled"}));
  }

  // The job's captures end before its result is handed over: an awaiter that drops what it
  // shared with the job (a copy's index, say) may count on holding the last reference.
  void operator()() {
    auto result = run_job(*fn_);
    fn_.reset();
    deliver(std::move(result));
  }

 private:
  // The work guard travels with the result and ends on the awaiting side: once the result
  // is posted, its runtime may be gone at any moment, so nothing on the pool thread may
  // touch it afterwards. That includes the last copy of a strand, whose end takes a lock of
  // the runtime: for a strand the result goes to the strand's inner executor (whose copies
  // own nothing) and enters the strand from there.
  void deliver(JobResult<F> result) {
    Arrival arrive{std::move(*handler_), std::move(result), std::move(work_)};
    handler_.reset();
    using Strand = asio::strand<asio::any_io_executor>;
    if constexpr (std::is_same_v<asio::associated_executor_t<Handler>, asio::any_io_executor>) {
      auto inner = [&]() -> std::optional<std::pair<asio::any_io_executor, Strand>> {
        const auto& executor = arrive.work.get_executor();
        if (const auto* strand = executor.template target<Strand>()) {
          return std::pair{strand->get_inner_executor(), *strand};
        }
        return std::nullopt;
      }();
      if (inner) {
        auto [plain, strand] = std::move(*inner);
        inner.reset();
        asio::post(plain, [strand = std::move(strand), arrive = std::move(arrive)]() mutable {
          asio::dispatch(strand, std::move(arrive));
        });
        return;
      }
    }
    asio::post(arrive.work.get_executor(), std::move(arrive));
  }

  struct Arrival {
    Handler handler;
    JobResult<F> result;
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
    void operator()() {
      std::move(handler)(std::move(result));
      work.reset();
    }
  };

  std::optional<F> fn_;
  std::optional<Handler> handler_;
  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
};
}  // namespace detail

// The threads start with the first job: a run that never blocks (a headless command that
// answers from its settings) starts none, and a process with fewer threads pays less for
// every change to its memory map.
class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  // Runs each job on the runtime of the coroutine that awaits it, as a handler of its own:
  // while it runs the runtime does nothing else. For a process that runs one command on one
  // thread and ends, where a thread of the pool costs more than the jobs; only where no job
  // waits for the runtime.
  struct OnAwaitingRuntime {};
  explicit BlockingPool(OnAwaitingRuntime);
  // Stops and joins; jobs not yet started end as cancelled.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  template <class F>
  asio::awaitable<detail::JobResult<F>> run(F fn) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(detail::JobResult<F>)>(
        [this](auto handler, F job) {
          using Job = detail::PoolJob<F, decltype(handler)>;
          auto awaiting = asio::get_associated_executor(handler);
          Job queued(std::move(job), std::move(handler));
          // Once stopped a job ends here, unrun, as cancelled.
          if (on_awaiting_runtime_) {
            if (!stopped()) asio::post(awaiting, std::move(queued));
          } else if (asio::thread_pool* pool = started()) {
            asio::post(*pool, std::move(queued));
          }
        },
        asio::use_awaitable, std::move(fn));
  }

  // Jobs handed in after stop() end as cancelled.
  void stop();
  void join();
  // The threads this pool has started: none before its first job, nor on the awaiting runtime.
  std::size_t threads_started();

 private:
  // The pool, its threads started at the first call; none after stop().
  asio::thread_pool* started();
  bool stopped();

  const std::size_t threads_;
  const bool on_awaiting_runtime_ = false;
  std::mutex mutex_;  // guards pool_ and stopped_
  bool stopped_ = false;
  std::optional<asio::thread_pool> pool_;
};

}  // namespace nimbrel::runtime
