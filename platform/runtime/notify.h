#pragma once
// A wake-up signal for one waiter, with one stored permit.
//
// notify_one() wakes the oldest waiter; with nobody waiting it stores a permit
// (at most one: further notifies while one is stored change nothing), which the
// next notified() takes at once. A waiter cancelled in the moment it was woken
// passes the wake-up on, so none is lost. The notify must outlive its waiters.
#include <mutex>

#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/wait_error.h"
#include "platform/runtime/wait_queue.h"

namespace nimbrel::runtime {

class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one();
  // Fails only with WaitError::cancelled.
  asio::awaitable<Result<void, WaitError>> notified();
  // Takes the stored permit, if there is one.
  bool try_notified();
  // Completes once a permit is stored (or the wait is cancelled); takes nothing.
  asio::awaitable<void> wait_ready();

 private:
  void notify_locked();
  static void on_leave(void* self, int tag, bool granted);

  std::mutex mutex_;
  bool permit_ = false;
  detail::WaitQueue waiters_;
  detail::WaitQueue watchers_;
};

}  // namespace nimbrel::runtime
