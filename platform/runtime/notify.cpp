/*
 * One mutex guards the permit and both queues. A wake-up that finds waiters_ empty becomes the
 * permit and releases the watchers, which then compete for it through try_notified().
 */
#include "platform/runtime/notify.h"

namespace nimbrel::runtime {

void Notify::notify_one() {
  std::lock_guard lock(mutex_);
  notify_locked();
}

void Notify::notify_locked() {
  if (!waiters_.empty()) {
    // permit_ stays untouched here, so one notify cannot satisfy both this waiter and a later
    // try_notified().
    waiters_.grant(*waiters_.front());
    return;
  }
  permit_ = true;
  // Watchers consume nothing, so all can be released for one permit: of three that wake and call
  // try_notified(), one gets true.
  watchers_.grant_all();
}

asio::awaitable<Result<void, WaitError>> Notify::notified() {
  const auto executor = co_await asio::this_coro::executor;
  detail::WaitNode node(executor, mutex_, waiters_, 0, &Notify::on_leave, this);
  {
    // Checking and queueing share one lock; otherwise a notify in between would store a permit
    // while this waiter slept.
    std::lock_guard lock(mutex_);
    if (permit_) {
      permit_ = false;
      co_return Result<void, WaitError>{};
    }
    waiters_.push_back(node);
  }
  const bool woken = co_await node.wait();
  std::lock_guard lock(mutex_);
  if (!node.settle(woken)) co_return fail(WaitError::cancelled);
  co_return Result<void, WaitError>{};
}

bool Notify::try_notified() {
  std::lock_guard lock(mutex_);
  return std::exchange(permit_, false);
}

asio::awaitable<void> Notify::wait_ready() {
  const auto executor = co_await asio::this_coro::executor;
  detail::WaitNode node(executor, mutex_, watchers_);
  {
    std::lock_guard lock(mutex_);
    if (permit_) co_return;
    watchers_.push_back(node);
  }
  const bool woken = co_await node.wait();
  std::lock_guard lock(mutex_);
  node.settle(woken);
}

void Notify::on_leave(void* self, int, bool granted) {
  // Calls the locked variant because mutex_ must already be held here; notify_one() would lock it
  // a second time.
  if (granted) static_cast<Notify*>(self)->notify_locked();
}

}  // namespace nimbrel::runtime
