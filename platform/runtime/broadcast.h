#pragma once
// A broadcast channel with a bounded buffer: every receiver gets its own copy
// of every value sent after it subscribed, in sending order.
//
// The channel keeps the last `capacity` values. A receiver whose place has
// fallen out of that window gets, once, a lagged answer with the number of
// values it missed and then continues with the oldest value still held.
// Sending never waits; a value sent while no receiver exists is dropped.
// When the last sender is gone, each receiver gets what is still held for it
// and then the closed answer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/wait_queue.h"

namespace nimbrel::runtime {

struct BroadcastError {
  enum class Kind {
    lagged,     // `missed` values were lost; the next receive gives the oldest one held
    closed,     // every sender is gone and everything held was received
    empty,      // try_receive only: nothing new yet
    cancelled,  // receive only: the wait was cancelled
  };
  Kind kind;
  std::uint64_t missed = 0;
};

namespace detail {
template <class T>
struct BroadcastState {
  explicit BroadcastState(std::size_t capacity) : capacity(std::max<std::size_t>(capacity, 1)) {}
  std::mutex mutex;
  const std::size_t capacity;
  std::deque<T> buffer;    // the values numbered head .. tail-1
  std::uint64_t head = 0;  // number of buffer.front()
  std::uint64_t tail = 0;  // number the next value gets
  std::size_t senders = 1;
  std::size_t receivers = 0;
  WaitQueue waiters;
};
}  // namespace detail

template <class T>
class BroadcastSender;
template <class T>
class BroadcastReceiver;
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast(std::size_t capacity);

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(BroadcastReceiver&& other) noexcept
      : state_(std::move(other.state_)), next_(other.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
    if (this != &other) {
      leave();
      state_ = std::move(other.state_);
      next_ = other.next_;
    }
    return *this;
  }
  BroadcastReceiver(const BroadcastReceiver&) = delete;
  BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
  ~BroadcastReceiver() { leave(); }

  asio::awaitable<Result<T, BroadcastError>> receive() {
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
      detail::WaitNode node(executor, state_->mutex, state_->waiters);
      {
        std::lock_guard lock(state_->mutex);
        auto result = take_locked();
        if (result || result.error().kind != BroadcastError::Kind::empty) {
          co_return std::move(result);
        }
        state_->waiters.push_back(node);
      }
      const bool woken = co_await node.wait();
      std::lock_guard lock(state_->mutex);
      if (!node.settle(woken)) co_return fail(BroadcastError{BroadcastError::Kind::cancelled});
    }
  }

  Result<T, BroadcastError> try_receive() {
    std::lock_guard lock(state_->mutex);
    return take_locked();
  }

  // Completes once try_receive() would not answer empty (or the wait is cancelled).
  asio::awaitable<void> wait_ready() {
    const auto executor = co_await asio::this_coro::executor;
    detail::WaitNode node(executor, state_->mutex, state_->waiters);
    {
      std::lock_guard lock(state_->mutex);
      if (next_ < state_->tail || state_->senders == 0) co_return;
      state_->waiters.push_back(node);
    }
    const bool woken = co_await node.wait();
    std::lock_guard lock(state_->mutex);
    node.settle(woken);
  }

  // A new receiver of the same channel, starting at its current end.
  BroadcastReceiver resubscribe() const {
    std::lock_guard lock(state_->mutex);
    return BroadcastReceiver(state_);
  }

 private:
  friend class BroadcastSender<T>;
  friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast<T>(std::size_t);
  // With the state's mutex held.
  explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state)
      : state_(std::move(state)), next_(state_->tail) {
    ++state_->receivers;
  }

  Result<T, BroadcastError> take_locked() {
    auto& s = *state_;
    if (next_ < s.head) {
      const std::uint64_t missed = s.head - next_;
      next_ = s.head;
      return fail(BroadcastError{BroadcastError::Kind::lagged, missed});
    }
    if (next_ < s.tail) return s.buffer[static_cast<std::size_t>(next_++ - s.head)];
    if (s.senders == 0) return fail(BroadcastError{BroadcastError::Kind::closed});
    return fail(BroadcastError{BroadcastError::Kind::empty});
  }
  void leave() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
  std::uint64_t next_;
};

template <class T>
class BroadcastSender {
 public:
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  BroadcastSender& operator=(const BroadcastSender& other) {
    if (this != &other) *this = BroadcastSender(other);
    return *this;
  }
  BroadcastSender(BroadcastSender&& other) noexcept = default;
  BroadcastSender& operator=(BroadcastSender&& other) noexcept {
    if (this != &other) {
      leave();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~BroadcastSender() { leave(); }

  // Sends a copy to every receiver; answers how many there are (0: the value was dropped).
  std::size_t send(T value) {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (s.receivers == 0) return 0;
    s.buffer.push_back(std::move(value));
    ++s.tail;
    if (s.buffer.size() > s.capacity) {
      s.buffer.pop_front();
      ++s.head;
    }
    s.waiters.grant_all();
    return s.receivers;
  }
  // A receiver that gets the values sent from now on.
  BroadcastReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    return BroadcastReceiver<T>(state_);
  }
  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

 private:
  friend std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast<T>(std::size_t);
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state)
      : state_(std::move(state)) {}
  void leave() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->waiters.grant_all();
  }

  std::shared_ptr<detail::BroadcastState<T>> state_;
};

template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> make_broadcast(std::size_t capacity) {
  auto state = std::make_shared<detail::BroadcastState<T>>(capacity);
  std::lock_guard lock(state->mutex);
  BroadcastReceiver<T> receiver(state);
  return {BroadcastSender<T>(state), std::move(receiver)};
}

}  // namespace nimbrel::runtime
