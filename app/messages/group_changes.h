#pragma once
// The background group change that an "mls" event starts: after its delay the pair leaves
// the pending set, and the conversation's group is caught up with its waiting membership
// changes applied. The outcome goes to the debug log only.
#include <chrono>
#include <string>

#include "app/state/app_state.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::messages {

runtime::asio::awaitable<void> run_background_group_change(std::string server, std::string vault,
                                                           std::string conversation, SharedState state,
                                                           std::chrono::milliseconds delay);

}  // namespace nimbrel::app::messages
