#pragma once
// The io_context of the process and the threads that run it.
//
// With N threads the context runs in the background until stop(); with 0
// threads (a headless run) nothing runs it until block_on() drives it on the
// calling thread. stop() makes every run return promptly; join() waits for
// the threads. The destructor does both.
#include <atomic>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/task.h"

namespace nimbrel::runtime {

class IoRunner {
 public:
  explicit IoRunner(std::size_t threads);
  ~IoRunner();
  IoRunner(const IoRunner&) = delete;
  IoRunner& operator=(const IoRunner&) = delete;

  asio::io_context& context() { return context_; }
  asio::any_io_executor executor() { return context_.get_executor(); }
  std::size_t threads() const { return threads_.size(); }

  void stop();
  // Never from one of the runner's own threads.
  void join();

  // Runs `body` as a task and waits for its outcome. With threads, the calling
  // thread only waits (it must not be one of them); without, it runs the
  // context itself until the task ends. A task that can never end (the
  // context was stopped or has nothing left to run) answers aborted.
  template <class T>
  Result<T, TaskError> block_on(asio::awaitable<T> body) {
    if (stopped_.load()) return fail(TaskError{TaskError::Kind::aborted, "the runner was stopped"});
    auto handle = spawn_task(executor(), std::move(body));
    if (!threads_.empty()) {
      if (context_.get_executor().running_in_this_thread()) {
        return fail(TaskError{TaskError::Kind::aborted, "block_on from a runner thread"});
      }
      return handle.join_blocking();
    }
    if (context_.stopped()) context_.restart();
    while (!handle.is_finished() && context_.run_one() > 0) {
    }
    if (auto outcome = handle.try_join()) return std::move(*outcome);
    handle.abort();
    return fail(TaskError{TaskError::Kind::aborted, "task did not finish"});
  }

 private:
  asio::io_context context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopped_{false};
};

}  // namespace nimbrel::runtime
