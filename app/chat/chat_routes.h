#pragma once
// The assistant routes a server offers for the conversations it keeps, one typed call each.
// Each names its method and route once and hands back the server's answer, or its error as
// api_send describes it. A conversation id goes into the route as one segment
// (conversation_path); one that names nothing fails there, before anything is sent. Server
// addresses are the URLs of their records, used as given.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::chat {

using ServerAnswer = runtime::asio::awaitable<Result<nlohmann::json, ShellError>>;

// The call bounded by `limit`; running out is unavailable "the server did not answer in time".
ServerAnswer in_time(std::chrono::milliseconds limit, ServerAnswer call);

// "/chat/conversations/{id}" with the id as one segment, every byte but the unreserved ones
// percent-encoded. "", "." and ".." name nothing: not_found "no conversation {id}".
Result<std::string, ShellError> conversation_path(std::string_view conversation);

// ---- the conversations ----

// POST /chat/conversations {title?, vault?}: the server's new conversation.
ServerAnswer start_server_conversation(SharedState state, std::string server, std::optional<std::string> title,
                                       std::optional<std::string> vault);
ServerAnswer server_conversations(SharedState state, std::string server);  // GET /chat/conversations
// POST /chat/conversations/import, with the body already written: a device conversation copied.
ServerAnswer import_server_conversation(SharedState state, std::string server, std::string body);

// ---- one conversation: /chat/conversations/{id}… ----

ServerAnswer server_conversation(SharedState state, std::string server, std::string conversation);         // GET
ServerAnswer delete_server_conversation(SharedState state, std::string server, std::string conversation);  // DELETE
// POST …/messages with the turn's body.
ServerAnswer post_server_message(SharedState state, std::string server, std::string conversation,
                                 nlohmann::json turn);
// POST …/confirm {allow, confirm}.
ServerAnswer confirm_server_question(SharedState state, std::string server, std::string conversation,
                                     std::string confirm, bool allow);
// POST …/uploads, the file as a multipart form of one part "file". The answer is read as
// request_json reads it; the outcome is not recorded as the server's status.
ServerAnswer upload_to_server(SharedState state, std::string server, std::string conversation, std::string name,
                              std::string mime, std::vector<std::uint8_t> bytes);
// PUT …/endpoint {endpoint}: the server's provider that the conversation continues on.
ServerAnswer set_server_endpoint(SharedState state, std::string server, std::string conversation,
                                 std::string provider);
// POST …/file {asPage, vault}: the server files the conversation's answer as a page.
ServerAnswer file_on_server(SharedState state, std::string server, std::string conversation, std::string as_page,
                            std::string vault);
// POST …/import, with the body already written: more of a mirrored conversation.
ServerAnswer import_into_server_conversation(SharedState state, std::string server, std::string conversation,
                                             std::string body);

// ---- the form of an upload ----

// The name or media type for a multipart header: CR, LF and '"' each become "_".
std::string sanitize_header_text(std::string_view text);

}  // namespace nimbrel::app::chat
