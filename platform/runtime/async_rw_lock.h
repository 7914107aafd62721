#pragma once
// An asynchronous reader-writer lock, fair in arrival order.
//
// Readers and writers queue in one FIFO. A reader that arrives while a writer
// waits queues behind that writer, so a stream of readers cannot starve a
// writer; when the lock frees, the oldest waiter goes first, and a run of
// readers at the head of the queue goes in together. Cancelled waiters leave
// the queue; a grant handed to one in the same moment is passed on. The lock
// must outlive its guards and its waiters.
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/wait_error.h"
#include "platform/runtime/wait_queue.h"

namespace nimbrel::runtime {

class AsyncRwLock {
 public:
  enum class Mode { read, write };

  // Holds a read or a write share until destroyed or unlock() is called.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : lock_(std::exchange(other.lock_, nullptr)), mode_(other.mode_) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    void unlock();
    bool owns_lock() const { return lock_ != nullptr; }
    Mode mode() const { return mode_; }

   private:
    friend class AsyncRwLock;
    Guard(AsyncRwLock* lock, Mode mode) : lock_(lock), mode_(mode) {}
    AsyncRwLock* lock_;
    Mode mode_;
  };

  AsyncRwLock() = default;
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;

  // Both fail only with WaitError::cancelled.
  asio::awaitable<Result<Guard, WaitError>> read();
  asio::awaitable<Result<Guard, WaitError>> write();
  std::optional<Guard> try_read();
  std::optional<Guard> try_write();

  std::size_t readers() const;
  bool is_write_locked() const;

 private:
  asio::awaitable<Result<Guard, WaitError>> acquire(Mode mode);
  bool can_enter_locked(Mode mode) const;
  void release(Mode mode);
  void release_locked(Mode mode);
  void admit_locked();
  static void on_leave(void* self, int tag, bool granted);

  mutable std::mutex mutex_;
  std::size_t readers_ = 0;
  bool writer_ = false;
  detail::WaitQueue waiters_;
};

}  // namespace nimbrel::runtime
