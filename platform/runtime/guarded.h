#pragma once
// A value behind a lock that remembers a failed holder ("poisoning").
//
// When an exception leaves the scope of a lock's holder, the lock is marked
// poisoned. Later holders still get the lock, but as the error side of the
// answer, so each caller decides: give its empty answer, report the failure,
// or use the value anyway through PoisonError::guard(). clear_poison() resets
// the mark. Guarded uses a plain mutex; RwGuarded a reader-writer lock, where
// only a writer's failure poisons (a reader cannot have changed the value).
// These are thread locks: never hold one across a co_await.
#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "platform/base/result.h"

namespace nimbrel::runtime {

// A lock handed out although the lock is poisoned.
template <class Lock>
class PoisonError {
 public:
  explicit PoisonError(Lock lock) : lock_(std::move(lock)) {}
  Lock& guard() & { return lock_; }
  Lock&& guard() && { return std::move(lock_); }

 private:
  Lock lock_;
};

namespace detail {
// Marks `poisoned` when the holder's scope is left by an exception.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(std::atomic<bool>* poisoned)
      : poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}
  PoisonOnUnwind(PoisonOnUnwind&& other) noexcept
      : poisoned_(std::exchange(other.poisoned_, nullptr)), exceptions_(other.exceptions_) {}
  PoisonOnUnwind& operator=(PoisonOnUnwind&&) = delete;
  ~PoisonOnUnwind() {
    if (poisoned_ != nullptr && std::uncaught_exceptions() > exceptions_) poisoned_->store(true);
  }

 private:
  std::atomic<bool>* poisoned_;
  int exceptions_;
};
}  // namespace detail

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&&) noexcept = default;
    Lock& operator=(Lock&&) = delete;
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Guarded;
    Lock(std::mutex& mutex, T* value, std::atomic<bool>* poisoned)
        : lock_(mutex), value_(value), unwind_(poisoned) {}
    // Members are destroyed in reverse: the poison mark is set before the mutex is released.
    std::unique_lock<std::mutex> lock_;
    T* value_;
    detail::PoisonOnUnwind unwind_;
  };

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Result<Lock, PoisonError<Lock>> lock() {
    Lock lock(mutex_, &value_, &poisoned_);
    if (poisoned_.load()) return fail(PoisonError<Lock>(std::move(lock)));
    return lock;
  }

  bool is_poisoned() const { return poisoned_.load(); }
  void clear_poison() { poisoned_.store(false); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

template <class T>
class RwGuarded {
 public:
  class ReadLock {
   public:
    ReadLock(ReadLock&&) noexcept = default;
    ReadLock& operator=(ReadLock&&) = delete;
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class RwGuarded;
    ReadLock(std::shared_mutex& mutex, const T* value) : lock_(mutex), value_(value) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };

  class WriteLock {
   public:
    WriteLock(WriteLock&&) noexcept = default;
    WriteLock& operator=(WriteLock&&) = delete;
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class RwGuarded;
    WriteLock(std::shared_mutex& mutex, T* value, std::atomic<bool>* poisoned)
        : lock_(mutex), value_(value), unwind_(poisoned) {}
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
    detail::PoisonOnUnwind unwind_;
  };

  template <class... Args>
  explicit RwGuarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  RwGuarded(const RwGuarded&) = delete;
  RwGuarded& operator=(const RwGuarded&) = delete;

  Result<ReadLock, PoisonError<ReadLock>> read() {
    ReadLock lock(mutex_, &value_);
    if (poisoned_.load()) return fail(PoisonError<ReadLock>(std::move(lock)));
    return lock;
  }
  Result<WriteLock, PoisonError<WriteLock>> write() {
    WriteLock lock(mutex_, &value_, &poisoned_);
    if (poisoned_.load()) return fail(PoisonError<WriteLock>(std::move(lock)));
    return lock;
  }

  bool is_poisoned() const { return poisoned_.load(); }
  void clear_poison() { poisoned_.store(false); }

 private:
  std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace nimbrel::runtime
