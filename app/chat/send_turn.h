#pragma once
// One turn of a conversation, wherever it lives: a server-kept one is posted to its server,
// whose steps come back over the events socket (relay_server_turn); one on this device runs
// here (run_local_chat_turn), marked as running until its final step has gone out. Answers
// {} once the turn is under way (after it, when the state is headless).
#include <nlohmann/json.hpp>

#include "app/chat/chat_args.h"
#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::chat {

// Failures: locate_conversation's; bad_request "not a conversation id" for a server-kept one
// whose id is no ULID; the running mark's; the server's or the turn's start.
runtime::asio::awaitable<Result<nlohmann::json, ShellError>> send_turn(SharedState state, chat_args::SendArgs args);

}  // namespace nimbrel::app::chat
