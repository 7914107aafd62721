#pragma once
// The operations of the chat store on `local.db` (chat_db.h): conversation rows, messages,
// uploads, the mirror columns and the history reads. Each is one unit of work on the
// database's own thread; none opens a transaction, and none checks the form of an id (ids
// are looked up byte for byte). Failures: internal "local database: ...", "local.db lock",
// "task: ...", and not_found "no conversation {id}" where a row is needed.
//
// Times are UTC RFC 3339 texts with whole seconds and "Z", which sort in time order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/answer.h"

#include "app/chat/chat_db.h"
#include "app/errors/shell_error.h"
#include "app/records/conversation_summary.h"
#include "libs/agent/messages.h"
#include "libs/agent/run_request.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::chat {

namespace asio = runtime::asio;

// Now, as the chat store writes times.
std::string chat_time_text();

// ---- conversations ----

// "id, title, vault, space, endpoint, updated, mirror, server_conversation, mirror_server".
inline constexpr std::string_view conversation_columns =
    "id, title, vault, space, endpoint, updated, mirror, server_conversation, mirror_server";

// Writes id, title, vault, space, endpoint and updatedAt (as both created and updated); the
// mirror columns take their defaults.
asio::awaitable<Result<void, ShellError>> create_conversation(SharedChatDb db, ConversationSummary summary);
asio::awaitable<Result<ConversationSummary, ShellError>> load_conversation(SharedChatDb db, std::string id);
// Newest first (updated descending).
asio::awaitable<Result<std::vector<ConversationSummary>, ShellError>> list_conversations(SharedChatDb db);
// Also moves `updated` to now. No row: success, nothing changed.
asio::awaitable<Result<void, ShellError>> set_conversation_title(SharedChatDb db, std::string id, std::string title);
// Leaves `updated` alone. No row: not_found.
asio::awaitable<Result<void, ShellError>> set_conversation_endpoint(SharedChatDb db, std::string id,
                                                                    std::string endpoint);
// With its messages and uploads (the foreign keys cascade). No row: not_found.
asio::awaitable<Result<void, ShellError>> delete_conversation(SharedChatDb db, std::string id);

// ---- messages ----

// Arrays and objects deeper than this do not read back; appends refuse them.
inline constexpr int max_json_depth = 127;

// The message's stored form: {"role","content":[parts]}, compact, declared order.
Result<std::string, ShellError> raw_message_text(const agent::Message& message);

// Inserts the row (at = now) and moves the conversation's `updated` to the same time.
// `error`: the failure that ended the turn this answer closes (a cut-off or failed answer);
// `seen`: the conversation's pages seen (store_seen_pages), replaced in the same commit.
// A message that cannot be encoded, or nests over 127 levels, is internal "json: ..." and
// nothing is written.
asio::awaitable<Result<void, ShellError>> append_chat_message(SharedChatDb db, std::string conversation,
                                                              std::string role, std::string content,
                                                              nlohmann::json citations, nlohmann::json tool_calls,
                                                              const agent::Message& message,
                                                              std::optional<std::string> error = std::nullopt,
                                                              std::optional<std::vector<agent::SeenRevision>> seen = std::nullopt);
// append_chat_message for a message of a running turn: a failure does not end the turn; it
// is logged as warn "chat message not stored" (conversation, role, error; never the content).
asio::awaitable<bool> store_turn_message(SharedChatDb db, std::string conversation, std::string role,
                                         std::string content, nlohmann::json citations, nlohmann::json tool_calls,
                                         const agent::Message& message,
                                         std::optional<std::string> error = std::nullopt,
                                         std::optional<std::vector<agent::SeenRevision>> seen = std::nullopt);

// Every message in row order, for the model: a stored text that does not read as a message
// is left out, and so is a message with nothing in it (the mark of a turn that failed
// before its model said anything).
asio::awaitable<Result<std::vector<agent::Message>, ShellError>> load_raw_messages(SharedChatDb db,
                                                                                  std::string conversation);

struct ChatMessageRow {
  std::string role;
  std::string content;
  nlohmann::json citations;   // the stored text as JSON; [] when it does not read
  nlohmann::json tool_calls;  // likewise
  std::optional<std::string> at;  // only in chat_messages_from's rows
  std::optional<std::string> error;  // how the turn failed, on the answer that closes it
  friend bool operator==(const ChatMessageRow&, const ChatMessageRow&) = default;
};

// One JSON value with nothing but blanks after it and at most 127 levels; else [].
nlohmann::json stored_json(std::string_view text);

// Every message of the conversation, oldest first (no `at`).
asio::awaitable<Result<std::vector<ChatMessageRow>, ShellError>> load_chat_messages(SharedChatDb db,
                                                                                   std::string conversation);
// The same messages written to `out` as an array of {"citations", "content", "role",
// "toolCalls"}, the text the rows' values give, for a tool message "toolResults": its
// calls' ids, each with whether it failed and the failure's text, and for the answer of a
// turn that failed "error": the failure's text.
asio::awaitable<Result<void, ShellError>> write_chat_messages(SharedChatDb db, std::string conversation,
                                                              json::TextWriter& out);
// The messages after the first `from`, with `at`.
asio::awaitable<Result<std::vector<ChatMessageRow>, ShellError>> load_chat_messages_from(SharedChatDb db,
                                                                                        std::string conversation,
                                                                                        std::uint64_t from);

// ---- pages seen ----

// The pages the conversation's turns read or wrote, each at the revision last seen; a row
// whose vault id does not read is left out.
asio::awaitable<Result<std::vector<agent::SeenRevision>, ShellError>> load_seen_pages(SharedChatDb db,
                                                                                     std::string conversation);
// Replaces the conversation's list, in one transaction. No row: success, nothing stored.
asio::awaitable<Result<void, ShellError>> store_seen_pages(SharedChatDb db, std::string conversation,
                                                           std::vector<agent::SeenRevision> pages);

// ---- uploads ----

struct ChatUpload {
  std::string id;
  std::string name;
  std::string mime;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const ChatUpload&, const ChatUpload&) = default;
};

// at = now. An id that exists, or a conversation without a row, fails and stores nothing.
asio::awaitable<Result<void, ShellError>> store_upload(SharedChatDb db, std::string id, std::string conversation,
                                                       std::string name, std::string mime,
                                                       std::vector<std::uint8_t> bytes);
// In the order stored (by rowid, so a clock set back cannot put a new upload before an old
// one, which the mirror's count of sent uploads relies on).
asio::awaitable<Result<std::vector<ChatUpload>, ShellError>> load_uploads(SharedChatDb db, std::string conversation);

// ---- mirror state ----

struct MirrorState {
  bool mirror = false;
  std::optional<std::string> mirror_server;
  std::optional<std::string> server_conversation;
  std::uint64_t mirrored_messages = 0;
  std::uint64_t mirrored_uploads = 0;
  friend bool operator==(const MirrorState&, const MirrorState&) = default;
};

// No row: not_found.
asio::awaitable<Result<MirrorState, ShellError>> mirror_state(SharedChatDb db, std::string conversation);
// All five columns at once. No row: success, nothing stored.
asio::awaitable<Result<void, ShellError>> set_mirror_state(SharedChatDb db, std::string conversation,
                                                           MirrorState state);

}  // namespace nimbrel::app::chat
