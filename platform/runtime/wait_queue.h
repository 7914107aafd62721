#pragma once
// Where the runtime's primitives park coroutines.
//
// A primitive keeps its parked coroutines in a WaitQueue guarded by the
// primitive's own std::mutex, which is never held while a coroutine is
// suspended. The WaitNode lives in the parked coroutine's frame. A waker
// unlinks the node under that mutex, marks it granted and wakes it; a node
// that is destroyed or cancelled while still linked unlinks itself. A grant
// that its coroutine never took (the wait was cancelled in the same moment,
// or the frame was destroyed) is handed back to the primitive, so a lock or
// a permit is never lost to a cancelled waiter; a waiter that leaves the
// queue is reported too, as it may have held up others behind it.
#include <memory>
#include <mutex>

#include "platform/runtime/asio.h"

namespace nimbrel::runtime::detail {

// One suspended coroutine. wake() may be called from any thread, also under a lock:
// it never resumes the waiter inline.
class Waiter {
 public:
  explicit Waiter(const asio::any_io_executor& executor);
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  void wake() noexcept;
  // Suspends until wake(); false when the wait was cancelled instead.
  asio::awaitable<bool> wait();

 private:
  struct Channel;
  std::unique_ptr<Channel> channel_;
};

class WaitQueue;

// Called with the owner's mutex held when a node leaves without keeping what it
// waited for: granted is true when it hands a grant back, false when it left the queue.
using OnLeave = void (*)(void* owner, int tag, bool granted);

class WaitNode {
 public:
  WaitNode(const asio::any_io_executor& executor, std::mutex& owner_mutex, WaitQueue& queue,
           int tag = 0, OnLeave on_leave = nullptr, void* owner = nullptr);
  ~WaitNode();
  WaitNode(const WaitNode&) = delete;
  WaitNode& operator=(const WaitNode&) = delete;

  asio::awaitable<bool> wait() { return waiter_.wait(); }

  // What the parked coroutine hands over (say, a value to send); the owner decides.
  void set_payload(void* payload) { payload_ = payload; }

  // The rest with the owner's mutex held.
  int tag() const { return tag_; }
  void* payload() const { return payload_; }
  bool linked() const { return linked_; }
  // After wait(): true when the node holds a grant, which it now keeps; false when
  // the wait was cancelled (the node leaves the queue; a late grant goes back
  // when the node is destroyed).
  bool settle(bool woken);

 private:
  friend class WaitQueue;
  Waiter waiter_;
  std::mutex* owner_mutex_;
  WaitQueue* queue_;
  OnLeave on_leave_;
  void* owner_;
  int tag_;
  void* payload_ = nullptr;
  void leave();
  WaitNode* prev_ = nullptr;
  WaitNode* next_ = nullptr;
  bool linked_ = false;
  bool granted_ = false;
  bool kept_ = false;
};

// FIFO of parked nodes; every call with the owner's mutex held.
class WaitQueue {
 public:
  WaitQueue() = default;
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  bool empty() const { return head_ == nullptr; }
  WaitNode* front() const { return head_; }
  void push_back(WaitNode& node);
  void remove(WaitNode& node);
  // Unlinks the node, marks it granted and wakes it.
  void grant(WaitNode& node);
  void grant_all();

 private:
  WaitNode* head_ = nullptr;
  WaitNode* tail_ = nullptr;
};

}  // namespace nimbrel::runtime::detail
