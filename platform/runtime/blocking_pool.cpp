/*
 * Wraps an Asio thread pool that is created on the first started() call and no longer handed out
 * after stop(). The destructor stops before it joins, so work still queued is dropped, not run.
 */
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::runtime {

BlockingPool::BlockingPool(std::size_t threads) : threads_(threads == 0 ? 1 : threads) {}

BlockingPool::BlockingPool(OnAwaitingRuntime) : threads_(0), on_awaiting_runtime_(true) {}

BlockingPool::~BlockingPool() {
  stop();
  join();
}

asio::thread_pool* BlockingPool::started() {
  std::lock_guard lock(mutex_);
  if (stopped_) return nullptr;
  if (!pool_) pool_.emplace(threads_);
  return &*pool_;
}

std::size_t BlockingPool::threads_started() {
  std::lock_guard lock(mutex_);
  return pool_ ? threads_ : 0;
}

bool BlockingPool::stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void BlockingPool::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  if (pool_) pool_->stop();
}

void BlockingPool::join() {
  asio::thread_pool* pool = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (pool_) pool = &*pool_;
  }
  // Joined without holding mutex_, so a running task that calls stopped() or started() cannot
  // deadlock with the join.
  if (pool) pool->join();
}

}  // namespace nimbrel::runtime
