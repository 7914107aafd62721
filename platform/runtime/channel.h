#pragma once
// A bounded channel from any number of senders to one receiver.
//
// send() waits while the buffer is full, in arrival order; try_send() answers
// full instead. When the last sender is gone the receiver still gets every
// value already sent (also those whose send was waiting for room) and then
// WaitError::closed. When the receiver is gone, sends fail with closed. A
// cancelled send has sent nothing; a cancelled receive has taken nothing.
//
// Built on the runtime's own wait queues rather than on Asio's channel: in
// Boost 1.81 a cancelled receive leaves a buffered Asio channel refusing
// try_send until the next receive waits, and its close() drops what is buffered.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/wait_error.h"
#include "platform/runtime/wait_queue.h"

namespace nimbrel::runtime {

namespace detail {
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t capacity) : capacity(std::max<std::size_t>(capacity, 1)) {}

  // Takes the oldest value and lets the oldest waiting send into the freed room.
  T pop_locked() {
    T value = std::move(buffer.front());
    buffer.pop_front();
    if (WaitNode* sender = senders_waiting.front()) {
      auto* pending = static_cast<std::optional<T>*>(sender->payload());
      buffer.push_back(std::move(**pending));
      pending->reset();
      senders_waiting.grant(*sender);
    }
    return value;
  }

  std::mutex mutex;
  const std::size_t capacity;
  std::deque<T> buffer;
  std::size_t senders = 1;
  bool receiver_gone = false;
  WaitQueue senders_waiting;  // each node's payload is the std::optional<T> it sends
  WaitQueue receivers_waiting;
};
}  // namespace detail

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity);

template <class T>
class ChannelSender {
 public:
  ChannelSender(const ChannelSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  ChannelSender& operator=(const ChannelSender& other) {
    if (this != &other) *this = ChannelSender(other);
    return *this;
  }
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    if (this != &other) {
      leave();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ChannelSender() { leave(); }

  // Waits for room. Fails with closed (receiver gone) or cancelled.
  asio::awaitable<Result<void, WaitError>> send(T value) {
    auto& s = *state_;
    {
      // Room now: no node to park, so nothing allocated.
      std::lock_guard lock(s.mutex);
      if (s.receiver_gone) co_return fail(WaitError::closed);
      if (s.buffer.size() < s.capacity && s.senders_waiting.empty()) {
        s.buffer.push_back(std::move(value));
        s.receivers_waiting.grant_all();
        co_return Result<void, WaitError>{};
      }
    }
    const auto executor = co_await asio::this_coro::executor;
    std::optional<T> pending(std::move(value));
    detail::WaitNode node(executor, s.mutex, s.senders_waiting);
    node.set_payload(&pending);
    {
      std::lock_guard lock(s.mutex);
      if (s.receiver_gone) co_return fail(WaitError::closed);
      if (s.buffer.size() < s.capacity && s.senders_waiting.empty()) {
        s.buffer.push_back(std::move(*pending));
        s.receivers_waiting.grant_all();
        co_return Result<void, WaitError>{};
      }
      s.senders_waiting.push_back(node);
    }
    co_await node.wait();
    std::lock_guard lock(s.mutex);
    if (node.linked()) {
      s.senders_waiting.remove(node);
      co_return fail(WaitError::cancelled);
    }
    // Unlinked with the value still here: the receiver went away.
    if (pending) co_return fail(WaitError::closed);
    co_return Result<void, WaitError>{};
  }

  Result<void, TrySendError> try_send(T value) {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (s.receiver_gone) return fail(TrySendError::closed);
    if (s.buffer.size() >= s.capacity || !s.senders_waiting.empty()) {
      return fail(TrySendError::full);
    }
    s.buffer.push_back(std::move(value));
    s.receivers_waiting.grant_all();
    return {};
  }

  // The receiver is gone.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel<T>(std::size_t);
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}

  void leave() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->receivers_waiting.grant_all();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      leave();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { leave(); }

  // The next value; closed once every sender is gone and all values were received.
  asio::awaitable<Result<T, WaitError>> receive() {
    auto& s = *state_;
    {
      // A value or the end is there: no node to park, so nothing allocated.
      std::lock_guard lock(s.mutex);
      if (!s.buffer.empty()) co_return s.pop_locked();
      if (s.senders == 0) co_return fail(WaitError::closed);
    }
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
      detail::WaitNode node(executor, s.mutex, s.receivers_waiting);
      {
        std::lock_guard lock(s.mutex);
        if (!s.buffer.empty()) co_return s.pop_locked();
        if (s.senders == 0) co_return fail(WaitError::closed);
        s.receivers_waiting.push_back(node);
      }
      const bool woken = co_await node.wait();
      std::lock_guard lock(s.mutex);
      if (!node.settle(woken)) co_return fail(WaitError::cancelled);
    }
  }

  // Like receive(), but takes every value buffered at that moment, up to `max` (at least
  // one), in order: a busy consumer pays one wake for many values. `out` is cleared first.
  asio::awaitable<Result<void, WaitError>> receive_batch(std::vector<T>& out, std::size_t max) {
    out.clear();
    max = std::max<std::size_t>(max, 1);
    auto& s = *state_;
    const auto take = [&] {
      while (!s.buffer.empty() && out.size() < max) out.push_back(s.pop_locked());
    };
    {
      std::lock_guard lock(s.mutex);
      take();
      if (!out.empty()) co_return Result<void, WaitError>{};
      if (s.senders == 0) co_return fail(WaitError::closed);
    }
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
      detail::WaitNode node(executor, s.mutex, s.receivers_waiting);
      {
        std::lock_guard lock(s.mutex);
        take();
        if (!out.empty()) co_return Result<void, WaitError>{};
        if (s.senders == 0) co_return fail(WaitError::closed);
        s.receivers_waiting.push_back(node);
      }
      const bool woken = co_await node.wait();
      std::lock_guard lock(s.mutex);
      if (!node.settle(woken)) co_return fail(WaitError::cancelled);
    }
  }

  Result<T, TryRecvError> try_receive() {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (!s.buffer.empty()) return s.pop_locked();
    if (s.senders == 0) return fail(TryRecvError::closed);
    return fail(TryRecvError::empty);
  }

  // Completes once try_receive() would not answer empty (or the wait is cancelled).
  asio::awaitable<void> wait_ready() {
    const auto executor = co_await asio::this_coro::executor;
    auto& s = *state_;
    detail::WaitNode node(executor, s.mutex, s.receivers_waiting);
    {
      std::lock_guard lock(s.mutex);
      if (!s.buffer.empty() || s.senders == 0) co_return;
      s.receivers_waiting.push_back(node);
    }
    const bool woken = co_await node.wait();
    std::lock_guard lock(s.mutex);
    node.settle(woken);
  }

 private:
  friend std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel<T>(std::size_t);
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}

  // Waiting sends wake with their value still in hand and answer closed.
  void leave() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->buffer.clear();
    state_->senders_waiting.grant_all();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace nimbrel::runtime
