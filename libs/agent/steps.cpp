/*
 * Turns the outcome of one channel send into a plain bool for the caller.
 */
#include "libs/agent/steps.h"

namespace nimbrel::agent {

runtime::asio::awaitable<bool> send_step(std::optional<StepSender>& sender, ChatStep step) {
  if (!sender) co_return false;
  auto sent = co_await sender->send(std::move(step));
  co_return sent.has_value();
}

}  // namespace nimbrel::agent
