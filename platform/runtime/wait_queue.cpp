#include "platform/runtime/wait_queue.h"

#include <atomic>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nimbrel::runtime::detail {

namespace {

// Whether the context's shutdown has begun. The channels' own service, shutting down, takes
// every parked wait out of its channel, then destroys them one by one; a frame destroyed
// among them may wake a wait already taken, and that channel, still marked as having a
// receiver, would complete one that is gone. This service is made after the channels' own
// (at the first wait), so it shuts down before it and stops every wake from then on.
class ShutdownMark final : public asio::execution_context::service {
 public:
  using key_type = ShutdownMark;
  static inline asio::execution_context::id id;
  explicit ShutdownMark(asio::execution_context& context) : service(context) {}
  bool begun() const noexcept { return begun_.load(std::memory_order_acquire); }

 private:
  void shutdown() override { begun_.store(true, std::memory_order_release); }
  std::atomic<bool> begun_{false};
};

}  // namespace

// A channel of one slot: a wake that comes before the wait starts is kept.
struct Waiter::Channel {
  explicit Channel(const asio::any_io_executor& executor)
      : channel(executor, 1),
        shutdown(asio::use_service<ShutdownMark>(asio::query(executor, asio::execution::context))) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
  const ShutdownMark& shutdown;
};

Waiter::Waiter(const asio::any_io_executor& executor)
    : channel_(std::make_unique<Channel>(executor)) {}

Waiter::~Waiter() = default;

void Waiter::wake() noexcept {
  if (channel_->shutdown.begun()) return;  // nothing will run again: the wait is being destroyed
  channel_->channel.try_send(boost::system::error_code{});
}

asio::awaitable<bool> Waiter::wait() {
  auto [ec] = co_await channel_->channel.async_receive(asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

WaitNode::WaitNode(const asio::any_io_executor& executor, std::mutex& owner_mutex,
                   WaitQueue& queue, int tag, OnLeave on_leave, void* owner)
    : waiter_(executor),
      owner_mutex_(&owner_mutex),
      queue_(&queue),
      on_leave_(on_leave),
      owner_(owner),
      tag_(tag) {}

WaitNode::~WaitNode() {
  std::lock_guard lock(*owner_mutex_);
  if (linked_) {
    leave();
  } else if (granted_ && !kept_ && on_leave_ != nullptr) {
    on_leave_(owner_, tag_, true);
  }
}

void WaitNode::leave() {
  queue_->remove(*this);
  if (on_leave_ != nullptr) on_leave_(owner_, tag_, false);
}

bool WaitNode::settle(bool woken) {
  if (linked_) {
    leave();
    return false;
  }
  if (!woken) return false;
  kept_ = true;
  return true;
}

void WaitQueue::push_back(WaitNode& node) {
  node.prev_ = tail_;
  node.next_ = nullptr;
  if (tail_ != nullptr) {
    tail_->next_ = &node;
  } else {
    head_ = &node;
  }
  tail_ = &node;
  node.linked_ = true;
}

void WaitQueue::remove(WaitNode& node) {
  if (!node.linked_) return;
  if (node.prev_ != nullptr) {
    node.prev_->next_ = node.next_;
  } else {
    head_ = node.next_;
  }
  if (node.next_ != nullptr) {
    node.next_->prev_ = node.prev_;
  } else {
    tail_ = node.prev_;
  }
  node.prev_ = node.next_ = nullptr;
  node.linked_ = false;
}

void WaitQueue::grant(WaitNode& node) {
  remove(node);
  node.granted_ = true;
  node.waiter_.wake();
}

void WaitQueue::grant_all() {
  while (head_ != nullptr) grant(*head_);
}

}  // namespace nimbrel::runtime::detail
