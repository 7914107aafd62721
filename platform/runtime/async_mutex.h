#pragma once
// An asynchronous mutex that is handed over first come, first served.
//
// A waiter is never overtaken: unlock() hands the lock straight to the oldest
// waiter, and a lock() that arrives while anyone waits queues behind it. A
// waiter cancelled while it waits leaves the queue; a lock handed to it in the
// same moment goes on to the next one. The mutex must outlive its guards and
// its waiters.
#include <mutex>
#include <optional>

#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/wait_error.h"
#include "platform/runtime/wait_queue.h"

namespace nimbrel::runtime {

class AsyncMutex {
 public:
  // Holds the lock until destroyed or unlock() is called.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    void unlock();
    bool owns_lock() const { return mutex_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Fails only with WaitError::cancelled.
  asio::awaitable<Result<Guard, WaitError>> lock();
  // Succeeds only when the mutex is free and nobody waits.
  std::optional<Guard> try_lock();
  bool is_locked() const;

 private:
  void unlock();
  void release_locked();
  static void on_leave(void* self, int tag, bool granted);

  mutable std::mutex mutex_;
  bool locked_ = false;
  detail::WaitQueue waiters_;
};

}  // namespace nimbrel::runtime
