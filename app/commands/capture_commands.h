#pragma once
// The rows of capture_source, capture_save, capture_chat and import_run.
#include <nlohmann/json.hpp>

#include "app/capture/capture_args.h"
#include "app/commands/command_table.h"
#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// capture_chat: a conversation about the item, titled after it, whose first message (the note
// and the item) has been sent; answers the conversation's summary. It goes through
// endpoints_list, chat_start and chat_send and adds only the choice of endpoint and the wording.
asio::awaitable<Result<nlohmann::json, ShellError>> capture_chat(SharedState state, capture::capture_args::ChatArgs args);

// The endpoint a capture chat uses: the first of this device in the list, else the first one.
// unavailable "no model endpoint is configured" for an empty list or a chosen entry without a
// text id.
Result<std::string, ShellError> capture_chat_endpoint(const nlohmann::json& endpoints);

CommandRows capture_command_rows() noexcept;

}  // namespace nimbrel::app::commands
