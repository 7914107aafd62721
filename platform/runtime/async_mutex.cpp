/*
 * Implements a lock that suspends the waiting coroutine instead of blocking its thread. The
 * std::mutex is held only briefly, to guard locked_ and the queue. On release locked_ stays true
 * if somebody waits, and the front waiter is granted the lock; on_leave passes on a grant its
 * waiter did not keep.
 */
#include "platform/runtime/async_mutex.h"

namespace nimbrel::runtime {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    mutex_ = std::exchange(other.mutex_, nullptr);
  }
  return *this;
}

void AsyncMutex::Guard::unlock() {
  // The pointer is cleared before the call, so a second unlock() or the destructor does nothing.
  if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
}

asio::awaitable<Result<AsyncMutex::Guard, WaitError>> AsyncMutex::lock() {
  const auto executor = co_await asio::this_coro::executor;
  detail::WaitNode node(executor, mutex_, waiters_, 0, &AsyncMutex::on_leave, this);
  {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    // Queued under the same hold of mutex_ as the check above; otherwise an unlock() in between
    // would see no waiter and this one could sleep on.
    waiters_.push_back(node);
  }
  const bool woken = co_await node.wait();
  std::lock_guard lock(mutex_);
  if (!node.settle(woken)) co_return fail(WaitError::cancelled);
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(mutex_);
  return locked_;
}

void AsyncMutex::unlock() {
  std::lock_guard lock(mutex_);
  release_locked();
}

// The lock passes to the oldest waiter without ever being free in between.
void AsyncMutex::release_locked() {
  if (waiters_.empty()) {
    locked_ = false;
  } else {
    waiters_.grant(*waiters_.front());
  }
}

void AsyncMutex::on_leave(void* self, int, bool granted) {
  if (granted) static_cast<AsyncMutex*>(self)->release_locked();
}

}  // namespace nimbrel::runtime
