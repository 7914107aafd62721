#pragma once
// Tasks that end with their owner: a ScopedTask aborts its task when it is dropped, and a
// TaskSet aborts every task it still holds. Neither waits for the ends; an aborted task
// finishes at its current wait.
#include <optional>
#include <utility>
#include <vector>

#include "platform/runtime/task.h"

namespace nimbrel::runtime {

class ScopedTask {
 public:
  ScopedTask() = default;
  explicit ScopedTask(TaskHandle<void> handle) : handle_(std::move(handle)) {}
  ScopedTask(ScopedTask&& other) noexcept : handle_(std::move(other.handle_)) { other.handle_.reset(); }
  ScopedTask& operator=(ScopedTask&& other) noexcept {
    if (this != &other) {
      abort();
      handle_ = std::move(other.handle_);
      other.handle_.reset();
    }
    return *this;
  }
  ~ScopedTask() { abort(); }

  void abort() {
    if (handle_) handle_->abort();
  }
  bool is_finished() const { return !handle_ || handle_->is_finished(); }
  TaskHandle<void>* handle() { return handle_ ? &*handle_ : nullptr; }

 private:
  std::optional<TaskHandle<void>> handle_;
};

class TaskSet {
 public:
  TaskSet() = default;
  TaskSet(TaskSet&&) noexcept = default;
  TaskSet& operator=(TaskSet&&) noexcept = default;

  void spawn(const asio::any_io_executor& executor, asio::awaitable<void> body) {
    tasks_.emplace_back(spawn_task(executor, std::move(body)));
  }
  // Forgets the tasks that have ended, without waiting.
  void reap() {
    std::erase_if(tasks_, [](const ScopedTask& t) { return t.is_finished(); });
  }
  std::size_t size() const { return tasks_.size(); }

 private:
  std::vector<ScopedTask> tasks_;
};

}  // namespace nimbrel::runtime
