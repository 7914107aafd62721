#include "platform/runtime/io_runner.h"

namespace nimbrel::runtime {

IoRunner::IoRunner(std::size_t threads) {
  if (threads == 0) return;
  work_.emplace(context_.get_executor());
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      // A handler that throws must not take the whole runtime down with it.
      for (;;) {
        try {
          context_.run();
          return;
        } catch (...) {
        }
      }
    });
  }
}

IoRunner::~IoRunner() {
  stop();
  join();
}

void IoRunner::stop() {
  stopped_.store(true);
  work_.reset();
  context_.stop();
}

void IoRunner::join() {
  for (auto& thread : threads_) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
}

}  // namespace nimbrel::runtime
