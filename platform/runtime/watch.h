#pragma once
// A watch cell: one sender holds the current value, any number of receivers
// read it and wait for changes.
//
// Every receiver remembers the last version it has seen. changed() waits for
// a version it has not seen; wait_for() waits until the value satisfies a
// predicate (at once when it already does). Dropping the sender closes the
// cell: waits that cannot be met any more end with WaitError::closed, while
// the last value stays readable.
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/wait_error.h"
#include "platform/runtime/wait_queue.h"

namespace nimbrel::runtime {

namespace detail {
template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  WaitQueue waiters;
};
}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  WatchReceiver(const WatchReceiver&) = default;
  WatchReceiver& operator=(const WatchReceiver&) = default;
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&&) noexcept = default;

  // The current value; it stays unseen.
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  // The current value, now seen.
  T get_and_update() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }
  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }

  // Waits for a value this receiver has not seen and marks it seen.
  asio::awaitable<Result<void, WaitError>> changed() {
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
      detail::WaitNode node(executor, state_->mutex, state_->waiters);
      {
        std::lock_guard lock(state_->mutex);
        if (state_->version != seen_) {
          seen_ = state_->version;
          co_return Result<void, WaitError>{};
        }
        if (state_->closed) co_return fail(WaitError::closed);
        state_->waiters.push_back(node);
      }
      const bool woken = co_await node.wait();
      std::lock_guard lock(state_->mutex);
      if (!node.settle(woken)) co_return fail(WaitError::cancelled);
    }
  }

  // Waits until pred(value) holds and answers that value (marked seen). The
  // current value is tested first, so a closed cell still answers it.
  template <class Pred>
  asio::awaitable<Result<T, WaitError>> wait_for(Pred pred) {
    for (;;) {
      T value = get_and_update();
      if (pred(std::as_const(value))) co_return value;
      auto changed_result = co_await changed();
      if (!changed_result) co_return fail(changed_result.error());
    }
  }

  // Completes once has_changed() or is_closed() holds (or the wait is
  // cancelled); marks nothing seen.
  asio::awaitable<void> wait_ready() {
    const auto executor = co_await asio::this_coro::executor;
    detail::WaitNode node(executor, state_->mutex, state_->waiters);
    {
      std::lock_guard lock(state_->mutex);
      if (state_->version != seen_ || state_->closed) co_return;
      state_->waiters.push_back(node);
    }
    const bool woken = co_await node.wait();
    std::lock_guard lock(state_->mutex);
    node.settle(woken);
  }

 private:
  template <class U>
  friend class WatchSender;
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(T initial)
      : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  WatchSender(WatchSender&& other) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { close(); }

  // Replaces the value and wakes every waiting receiver, also when nobody listens.
  void send(T value) {
    std::lock_guard lock(state_->mutex);
    state_->value = std::move(value);
    ++state_->version;
    state_->waiters.grant_all();
  }
  // Replaces the value; only when `changed` judges it a change from the stored one does the
  // version move and the receivers wake. Readers that simply read see the new value at once.
  template <class Changed>
  void store(T value, Changed changed) {
    std::lock_guard lock(state_->mutex);
    const bool moved = changed(std::as_const(state_->value), std::as_const(value));
    state_->value = std::move(value);
    if (!moved) return;
    ++state_->version;
    state_->waiters.grant_all();
  }
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }
  // A receiver that has seen the current value.
  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    return WatchReceiver<T>(state_, state_->version);
  }

 private:
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->waiters.grant_all();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  WatchSender<T> sender(std::move(initial));
  auto receiver = sender.subscribe();
  return {std::move(sender), std::move(receiver)};
}

}  // namespace nimbrel::runtime
