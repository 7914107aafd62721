#pragma once
// Calls from the page into the command dispatcher, and the answers back to the page.
#include <string>

#include "app/startup/state_construction.h"
#include "platform/runtime/asio.h"
#include "platform/shell/invoke_reply.h"
#include "platform/shell/window.h"

namespace nimbrel::program {

// Whether the call was taken: refused by the front-end permission set (answered at once),
// or a command of that name exists and runs as a task on `executor`, answering through
// `reply`.
bool invoke_command(const runtime::asio::any_io_executor& executor, app::SharedState state,
                    const shell::Caller& caller, const std::string& name, std::string payload,
                    shell::InvokeReply reply);

}  // namespace nimbrel::program
