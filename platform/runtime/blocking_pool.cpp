#include "platform/runtime/blocking_pool.h"

namespace nimbrel::runtime {

BlockingPool::BlockingPool(std::size_t threads) : pool_(threads == 0 ? 1 : threads) {}

BlockingPool::~BlockingPool() {
  stop();
  join();
}

void BlockingPool::stop() { pool_.stop(); }

void BlockingPool::join() { pool_.join(); }

}  // namespace nimbrel::runtime
