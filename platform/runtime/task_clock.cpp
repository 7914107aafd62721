/*
 * Provides a clock that forwards to real steady time and one that moves by hand. On the manual
 * clock, advance() and set() change now_ under the mutex and then publish a move number through
 * moved_, which wakes the sleepers to compare the time again.
 */
#include "platform/runtime/task_clock.h"

#include "platform/runtime/select.h"

namespace nimbrel::runtime {

namespace {
class SteadyTaskClock final : public TaskClock {
 public:
  Clock::time_point now() const override { return Clock::now(); }
  asio::awaitable<Result<void, WaitError>> sleep_until(Clock::time_point deadline) override {
    return runtime::sleep_until(deadline);
  }
};
}  // namespace

std::shared_ptr<TaskClock> steady_task_clock() {
  static const std::shared_ptr<TaskClock> clock = std::make_shared<SteadyTaskClock>();
  return clock;
}

ManualTaskClock::ManualTaskClock(Clock::time_point start) : now_(start) {}

Clock::time_point ManualTaskClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

asio::awaitable<Result<void, WaitError>> ManualTaskClock::sleep_until(Clock::time_point deadline) {
  struct Counted {
    std::atomic<std::size_t>& n;
    explicit Counted(std::atomic<std::size_t>& n) : n(n) { ++n; }
    // Counting down in the destructor covers every exit, including cancellation and a destroyed
    // coroutine frame.
    ~Counted() { --n; }
  } counted(waiting_);
  // Subscribed before the first look at now(), so a move between that look and the wait still
  // counts as a change.
  auto moved = moved_.subscribe();
  // A move may fall short: with a deadline 10 s ahead, advancing by 4 s loops again and a further
  // 6 s ends the wait.
  while (now() < deadline) {
    auto changed = co_await moved.changed();
    if (!changed) co_return fail(WaitError::cancelled);
  }
  co_return Result<void, WaitError>{};
}

void ManualTaskClock::advance(Clock::duration by) {
  std::uint64_t moves = 0;
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    moves = ++moves_;
  }
  // Sent after mutex_ is released, since woken sleepers call now(), which locks it.
  moved_.send(moves);
}

void ManualTaskClock::set(Clock::time_point to) {
  std::uint64_t moves = 0;
  {
    std::lock_guard lock(mutex_);
    now_ = to;
    moves = ++moves_;
  }
  moved_.send(moves);
}

namespace source {
asio::awaitable<void> ClockDeadline::ready() const {
  if (!when) co_return co_await wait_until_cancelled();
  (void)co_await clock->sleep_until(*when);
}
}  // namespace source

}  // namespace nimbrel::runtime
