#pragma once
// The clock of tasks that wait on timers (back-off, debounce, ticks, pause ends). The
// program uses the steady clock; tests drive a manual clock and never wait for real time.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "platform/runtime/asio.h"
#include "platform/runtime/timeout.h"
#include "platform/runtime/watch.h"

namespace nimbrel::runtime {

class TaskClock {
 public:
  virtual ~TaskClock() = default;
  virtual Clock::time_point now() const = 0;
  // Completes once now() has reached `deadline`; fails only with WaitError::cancelled.
  virtual asio::awaitable<Result<void, WaitError>> sleep_until(Clock::time_point deadline) = 0;
  asio::awaitable<Result<void, WaitError>> sleep_for(Clock::duration duration) {
    return sleep_until(now() + duration);
  }
};

// The steady clock, shared.
std::shared_ptr<TaskClock> steady_task_clock();

// Time moves only when told. Waits complete on the executor they were made on.
class ManualTaskClock final : public TaskClock {
 public:
  explicit ManualTaskClock(Clock::time_point start = Clock::time_point{} + std::chrono::hours(24));

  Clock::time_point now() const override;
  asio::awaitable<Result<void, WaitError>> sleep_until(Clock::time_point deadline) override;

  void advance(Clock::duration by);
  void set(Clock::time_point to);
  // How many waits are in progress: lets a test step once a task sleeps.
  std::size_t waiting() const { return waiting_.load(); }

 private:
  mutable std::mutex mutex_;
  Clock::time_point now_;
  std::uint64_t moves_ = 0;
  WatchSender<std::uint64_t> moved_{0};
  std::atomic<std::size_t> waiting_{0};
};

namespace source {
// Ready once the clock has reached the time; never when there is no time. For select().
struct ClockDeadline {
  using value_type = std::monostate;
  TaskClock* clock;
  std::optional<Clock::time_point> when;
  std::optional<value_type> try_take() const {
    if (when && clock->now() >= *when) return value_type{};
    return std::nullopt;
  }
  asio::awaitable<void> ready() const;
};
inline ClockDeadline at(TaskClock& clock, std::optional<Clock::time_point> when) { return {&clock, when}; }
}  // namespace source

}  // namespace nimbrel::runtime
