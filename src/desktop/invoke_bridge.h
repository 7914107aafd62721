#pragma once
// Calls from the page into the command dispatcher, and the answers back to the page.
#include <string>

#include "app/state_construction.h"
#include "platform/runtime/asio.h"
#include "platform/shell/invoke_reply.h"

namespace nimbrel::program {

// Whether a command of that name exists; when it does, the command runs as a task on
// `executor` and answers through `reply`.
bool invoke_command(const runtime::asio::any_io_executor& executor, app::SharedState state, const std::string& name,
                    std::string payload, shell::InvokeReply reply);

}  // namespace nimbrel::program
