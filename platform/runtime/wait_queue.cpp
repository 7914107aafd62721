#include "platform/runtime/wait_queue.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nimbrel::runtime::detail {

// A channel of one slot: a wake that comes before the wait starts is kept.
struct Waiter::Channel {
  explicit Channel(const asio::any_io_executor& executor) : channel(executor, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

Waiter::Waiter(const asio::any_io_executor& executor)
    : channel_(std::make_unique<Channel>(executor)) {}

Waiter::~Waiter() = default;

void Waiter::wake() noexcept { channel_->channel.try_send(boost::system::error_code{}); }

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
