#pragma once
// The desktop notification of a new message, which the server-event dispatch starts once it
// has decided that one is due. With previews on, the message's first non-empty line is
// shown: from the local log when the message is there, else decrypted from the event's
// ciphertext (and then kept in the log when its body is sound).
#include <optional>
#include <string>
#include <string_view>

#include "app/background/background_slots.h"
#include "app/state/app_state.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::messages {

inline constexpr std::size_t preview_line_chars = 140;

// The first line that is not blank, trimmed, at most 140 characters and "…" after a longer
// one; none for a text of blank lines.
std::optional<std::string> preview_line(std::string_view text);

struct NotificationText {
  std::string text;
  std::string sender;  // the verified sender's user id
};

// The message's text and verified sender, or none for any failure (nothing is logged).
runtime::asio::awaitable<std::optional<NotificationText>> notification_text(SharedState state, std::string server,
                                                                       std::string conversation, std::string message,
                                                                       std::string sender, std::string at,
                                                                       std::string ciphertext);

// Shows "New message from {name}" (the verified sender's name) with the preview line, else "Nimbrel" / "New message",
// linked to nimbrel://messages?vault=…&conversation=…; a refused notification is the warning
// "message notification not shown".
runtime::asio::awaitable<void> notify_new_message(SharedState state, background::NewMessageNotice notice);

}  // namespace nimbrel::app::messages
