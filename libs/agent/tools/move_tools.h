#pragma once
// The confirmation step of the tools that delete or move a page.
#include "libs/agent/tools/tool.h"

namespace nimbrel::agent {

// Failed "{action} needs the user's confirmation and this client cannot ask; ..." without a
// confirmer, Failed "the user denied {action}; ..." on a no; nothing when allowed.
runtime::asio::awaitable<Result<void, ToolError>> confirm_change(ToolContext& context, const ConfirmRequest& request);

}  // namespace nimbrel::agent
