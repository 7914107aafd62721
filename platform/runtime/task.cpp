/*
 * Detached coroutines start on a fresh strand, and the empty completion handler swallows their
 * exceptions.
 */
#include "platform/runtime/task.h"

namespace nimbrel::runtime {

void spawn_detached(const asio::any_io_executor& executor, asio::awaitable<void> body) {
  asio::co_spawn(asio::make_strand(executor), std::move(body), [](std::exception_ptr) {});
}

}  // namespace nimbrel::runtime
