#include "platform/runtime/async_rw_lock.h"

namespace nimbrel::runtime {

namespace {
constexpr int tag_of(AsyncRwLock::Mode mode) { return mode == AsyncRwLock::Mode::write ? 1 : 0; }
constexpr AsyncRwLock::Mode mode_of(int tag) {
  return tag == 1 ? AsyncRwLock::Mode::write : AsyncRwLock::Mode::read;
}
}  // namespace

AsyncRwLock::Guard& AsyncRwLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    unlock();
    lock_ = std::exchange(other.lock_, nullptr);
    mode_ = other.mode_;
  }
  return *this;
}

void AsyncRwLock::Guard::unlock() {
  if (lock_ != nullptr) std::exchange(lock_, nullptr)->release(mode_);
}

asio::awaitable<Result<AsyncRwLock::Guard, WaitError>> AsyncRwLock::read() {
  return acquire(Mode::read);
}

asio::awaitable<Result<AsyncRwLock::Guard, WaitError>> AsyncRwLock::write() {
  return acquire(Mode::write);
}

asio::awaitable<Result<AsyncRwLock::Guard, WaitError>> AsyncRwLock::acquire(Mode mode) {
  const auto executor = co_await asio::this_coro::executor;
  detail::WaitNode node(executor, mutex_, waiters_, tag_of(mode), &AsyncRwLock::on_leave, this);
  {
    std::lock_guard lock(mutex_);
    if (can_enter_locked(mode)) {
      if (mode == Mode::write) {
        writer_ = true;
      } else {
        ++readers_;
      }
      co_return Guard(this, mode);
    }
    waiters_.push_back(node);
  }
  const bool woken = co_await node.wait();
  std::lock_guard lock(mutex_);
  if (!node.settle(woken)) co_return fail(WaitError::cancelled);
  co_return Guard(this, mode);
}

// Nobody may pass a waiter: entering at once needs an empty queue.
bool AsyncRwLock::can_enter_locked(Mode mode) const {
  if (!waiters_.empty() || writer_) return false;
  return mode == Mode::read || readers_ == 0;
}

std::optional<AsyncRwLock::Guard> AsyncRwLock::try_read() {
  std::lock_guard lock(mutex_);
  if (!can_enter_locked(Mode::read)) return std::nullopt;
  ++readers_;
  return Guard(this, Mode::read);
}

std::optional<AsyncRwLock::Guard> AsyncRwLock::try_write() {
  std::lock_guard lock(mutex_);
  if (!can_enter_locked(Mode::write)) return std::nullopt;
  writer_ = true;
  return Guard(this, Mode::write);
}

std::size_t AsyncRwLock::readers() const {
  std::lock_guard lock(mutex_);
  return readers_;
}

bool AsyncRwLock::is_write_locked() const {
  std::lock_guard lock(mutex_);
  return writer_;
}

void AsyncRwLock::release(Mode mode) {
  std::lock_guard lock(mutex_);
  release_locked(mode);
}

void AsyncRwLock::release_locked(Mode mode) {
  if (mode == Mode::write) {
    writer_ = false;
  } else {
    --readers_;
  }
  admit_locked();
}

// Admits waiters from the head of the queue: one writer once the lock is
// empty, or every reader up to the first writer while no writer holds it.
void AsyncRwLock::admit_locked() {
  while (detail::WaitNode* head = waiters_.front()) {
    if (writer_) return;
    if (mode_of(head->tag()) == Mode::write) {
      if (readers_ != 0) return;
      writer_ = true;
      waiters_.grant(*head);
      return;
    }
    ++readers_;
    waiters_.grant(*head);
  }
}

// A writer that leaves the queue may have been all that held back the readers behind it.
void AsyncRwLock::on_leave(void* self, int tag, bool granted) {
  auto* lock = static_cast<AsyncRwLock*>(self);
  if (granted) {
    lock->release_locked(mode_of(tag));
  } else {
    lock->admit_locked();
  }
}

}  // namespace nimbrel::runtime
