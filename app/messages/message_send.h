#pragma once
// Sending a message, new or edited, and storing it in the account's engine under one hold of
// the engine, so that no other user sees the sent message before it is kept.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "app/messages/message_views.h"
#include "app/messages/messaging_frame.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::messages {

struct OutgoingMessage {
  std::string conversation;  // canonical id
  std::optional<std::string> edits;  // the canonical id of the message an edit replaces
  std::string text;
  // The caller's references (reduced by ref_for_message); an edit without them keeps the
  // stored message's references.
  std::optional<std::vector<nlohmann::json>> refs;
  std::optional<std::string> client_id;  // a new message's only
};

// Checks the body, sends it, stores what the server answered and answers the stored message's
// view. A new message whose answer names no id fails (transport) before anything is stored.
runtime::asio::awaitable<Result<MessageView, ShellError>> send_and_store(SharedState state, VaultMessagesBase base,
                                                                        OutgoingMessage message);

}  // namespace nimbrel::app::messages
