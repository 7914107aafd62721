#pragma once
// A one-shot channel: one value from one sender to one receiver.
//
// A sender dropped without sending closes the channel: the receiver then gets
// WaitError::closed. A send to a receiver that is gone hands the value back.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/wait_error.h"
#include "platform/runtime/wait_queue.h"

namespace nimbrel::runtime {

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_done = false;  // sent or dropped
  bool receiver_gone = false;
  WaitQueue waiters;
};
}  // namespace detail

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot();

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&& other) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      finish();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { finish(); }

  // Sends the value; the sender is spent afterwards. Fails with the value when
  // the receiver is gone (or the sender was already spent).
  Result<void, T> send(T value) {
    if (!state_) return fail(std::move(value));
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->sender_done = true;
    state->waiters.grant_all();
    if (state->receiver_gone) return fail(std::move(value));
    state->value.emplace(std::move(value));
    return {};
  }
  // The receiver is gone: a send would fail.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot<T>();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}
  void finish() {
    if (!state_) return;
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->sender_done = true;
    state->waiters.grant_all();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&& other) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      leave();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { leave(); }

  // The value, WaitError::closed when the sender went without sending (or the
  // value was already taken), WaitError::cancelled when the wait was cancelled.
  asio::awaitable<Result<T, WaitError>> receive() {
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
      detail::WaitNode node(executor, state_->mutex, state_->waiters);
      {
        std::lock_guard lock(state_->mutex);
        if (auto taken = take_locked()) co_return std::move(*taken);
        state_->waiters.push_back(node);
      }
      const bool woken = co_await node.wait();
      std::lock_guard lock(state_->mutex);
      if (!node.settle(woken)) co_return fail(WaitError::cancelled);
    }
  }

  Result<T, TryRecvError> try_receive() {
    std::lock_guard lock(state_->mutex);
    if (auto taken = take_locked()) {
      if (*taken) return std::move(**taken);
      return fail(TryRecvError::closed);
    }
    return fail(TryRecvError::empty);
  }

  // Completes once receive() would not wait (or the wait is cancelled).
  asio::awaitable<void> wait_ready() {
    const auto executor = co_await asio::this_coro::executor;
    detail::WaitNode node(executor, state_->mutex, state_->waiters);
    {
      std::lock_guard lock(state_->mutex);
      if (state_->sender_done) co_return;
      state_->waiters.push_back(node);
    }
    const bool woken = co_await node.wait();
    std::lock_guard lock(state_->mutex);
    node.settle(woken);
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot<T>();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}

  // Empty while the sender may still send.
  std::optional<Result<T, WaitError>> take_locked() {
    if (state_->value) {
      T value = std::move(*state_->value);
      state_->value.reset();
      return Result<T, WaitError>(std::move(value));
    }
    if (state_->sender_done) return Result<T, WaitError>(fail(WaitError::closed));
    return std::nullopt;
  }
  void leave() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->value.reset();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace nimbrel::runtime
