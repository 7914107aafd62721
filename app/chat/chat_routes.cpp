/*
 * Turns each operation on a server's conversations into one HTTP request with its method, path and
 * body. Paths for a single conversation come from conversation_path, which refuses unusable ids
 * before anything is sent, and the plain JSON calls among them share send_on. Imports pass on
 * finished JSON text, while uploads assemble a multipart body by hand. No call here sets a time
 * limit of its own: a caller that wants one wraps the call in in_time.
 */
#include "app/chat/chat_routes.h"

#include <utility>

#include "app/server_access/server_api.h"
#include "platform/codec/percent.h"
#include "platform/codec/ulid.h"
#include "platform/json/record.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::app::chat {
namespace {

using Json = nlohmann::json;

// The collection's route, to which conversation_path and the first import add their own segments.
constexpr std::string_view conversations = "/chat/conversations";

// A conversation started on a server.
struct ServerConversationBody {
  std::optional<std::string> title;
  std::optional<std::string> vault;
};
constexpr auto json_record(json::tag_t<ServerConversationBody>) {
  return json::record("ServerConversationBody", json::optional("title", &ServerConversationBody::title),
                      json::optional("vault", &ServerConversationBody::vault));
}

// A server-kept conversation's answer filed as a page by its server.
struct FileAnswerBody {
  std::string as_page;
  std::string vault;
};
constexpr auto json_record(json::tag_t<FileAnswerBody>) {
  return json::record("FileAnswerBody", json::required("asPage", &FileAnswerBody::as_page),
                      json::required("vault", &FileAnswerBody::vault));
}

struct EndpointBody {
  std::string endpoint;
};
constexpr auto json_record(json::tag_t<EndpointBody>) {
  return json::record("EndpointBody", json::required("endpoint", &EndpointBody::endpoint));
}

// The conversation's route with `tail` after it, sent as JSON.
ServerAnswer send_on(SharedState state, std::string server, std::string method, std::string_view conversation,
                     std::string_view tail, std::optional<Json> body = std::nullopt) {
  // `conversation` and `tail` are views, which is sound because each caller awaits this at once
  // and keeps the string in its own frame. A call that outlived its caller would need copies.
  auto path = conversation_path(conversation);
  if (!path) co_return fail(std::move(path.error()));
  *path += tail;
  co_return co_await api_send(std::move(state), std::move(server), std::move(method), std::move(*path),
                              std::move(body));
}

}  // namespace

Result<std::string, ShellError> conversation_path(std::string_view conversation) {
  // An empty id would address the collection itself. Percent-encoding leaves dots alone, and URL
  // resolution removes dot segments, so "/chat/conversations/.." would end up at "/chat". The
  // error is the same not_found that a push takes to mean its copy is gone.
  if (conversation.empty() || conversation == "." || conversation == "..") {
    return fail(ShellError::not_found("no conversation " + std::string(conversation)));
  }
  return std::string(conversations) + "/" + codec::percent_encode(conversation);
}

// Only a timeout becomes `unavailable`. An error that the call itself returns within the limit
// passes through unchanged.
ServerAnswer in_time(std::chrono::milliseconds limit, ServerAnswer call) {
  auto answer = co_await runtime::with_timeout(limit, std::move(call));
  if (!answer) co_return fail(ShellError::unavailable("the server did not answer in time"));
  co_return std::move(*answer);
}

ServerAnswer start_server_conversation(SharedState state, std::string server, std::optional<std::string> title,
                                       std::optional<std::string> vault) {
  Json body = *json::to_value(ServerConversationBody{.title = std::move(title), .vault = std::move(vault)});
  co_return co_await api_send(std::move(state), std::move(server), "POST", std::string(conversations),
                              std::move(body));
}

ServerAnswer server_conversations(SharedState state, std::string server) {
  co_return co_await api_send(std::move(state), std::move(server), "GET", std::string(conversations));
}

// Posts to the collection's "/import", which makes a new copy, whereas
// import_into_server_conversation adds to an existing one. `body` must already be complete JSON
// text, such as import_text builds.
ServerAnswer import_server_conversation(SharedState state, std::string server, std::string body) {
  co_return co_await api_send_text(std::move(state), std::move(server), "POST",
                                   std::string(conversations) + "/import", std::move(body));
}

ServerAnswer server_conversation(SharedState state, std::string server, std::string conversation) {
  co_return co_await send_on(std::move(state), std::move(server), "GET", conversation, "");
}

ServerAnswer delete_server_conversation(SharedState state, std::string server, std::string conversation) {
  co_return co_await send_on(std::move(state), std::move(server), "DELETE", conversation, "");
}

ServerAnswer post_server_message(SharedState state, std::string server, std::string conversation, Json turn) {
  co_return co_await send_on(std::move(state), std::move(server), "POST", conversation, "/messages", std::move(turn));
}

ServerAnswer confirm_server_question(SharedState state, std::string server, std::string conversation,
                                     std::string confirm, bool allow) {
  Json body{{"allow", allow}, {"confirm", std::move(confirm)}};
  co_return co_await send_on(std::move(state), std::move(server), "POST", conversation, "/confirm", std::move(body));
}

ServerAnswer upload_to_server(SharedState state, std::string server, std::string conversation, std::string name,
                              std::string mime, std::vector<std::uint8_t> bytes) {
  // Checked first, so a refused id costs no copy of the file's bytes.
  auto path = conversation_path(conversation);
  if (!path) co_return fail(std::move(path.error()));
  // A line in the file equal to the boundary would end the part early. A new ULID for each upload
  // makes such a match very unlikely, and the bytes are not searched for one.
  const std::string boundary = "nimbrel" + codec::Ulid::generate().to_string();
  std::string body;
  // The extra 256 bytes are room for the boundary lines and part headers, and a long file name
  // only makes the string grow.
  body.reserve(bytes.size() + 256);
  body.append("--").append(boundary).append("\r\n");
  // The name sits inside a quoted header value, where a raw quote would end the value and a line
  // break would start a new header.
  body.append("Content-Disposition: form-data; name=\"file\"; filename=\"")
      .append(sanitize_header_text(name))
      .append("\"\r\n");
  // The blank line ends the part's headers. Without it the file's first bytes would be read as
  // headers.
  body.append("Content-Type: ").append(sanitize_header_text(mime)).append("\r\n\r\n");
  // The explicit length keeps zero bytes, at which a plain C string would stop.
  body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The leading line break belongs to the boundary and not to the file, and the two dashes after
  // the boundary mark the end of the whole body.
  body.append("\r\n--").append(boundary).append("--\r\n");
  // `state` is copied here, not moved, because its HTTP client is still needed to send the
  // request.
  auto request = co_await api_request(state, std::move(server), "POST", *path + "/uploads");
  if (!request) co_return fail(std::move(request.error()));
  // Names the boundary without the two leading dashes that the body puts before it. The two texts
  // must match or the server finds no parts.
  request->header("content-type", "multipart/form-data; boundary=" + boundary);
  request->set_body(std::move(body));
  co_return co_await request_json(state->http, std::move(*request));
}

ServerAnswer set_server_endpoint(SharedState state, std::string server, std::string conversation,
                                 std::string provider) {
  Json body = *json::to_value(EndpointBody{std::move(provider)});
  co_return co_await send_on(std::move(state), std::move(server), "PUT", conversation, "/endpoint", std::move(body));
}

ServerAnswer file_on_server(SharedState state, std::string server, std::string conversation, std::string as_page,
                            std::string vault) {
  Json body = *json::to_value(FileAnswerBody{.as_page = std::move(as_page), .vault = std::move(vault)});
  co_return co_await send_on(std::move(state), std::move(server), "POST", conversation, "/file", std::move(body));
}

// Here `conversation` is the id of the server's copy, not the device's id. A not_found from this
// call makes push_unlocked forget the copy.
ServerAnswer import_into_server_conversation(SharedState state, std::string server, std::string conversation,
                                             std::string body) {
  auto path = conversation_path(conversation);
  if (!path) co_return fail(std::move(path.error()));
  co_return co_await api_send_text(std::move(state), std::move(server), "POST", *path + "/import", std::move(body));
}

// Replaces one character with one underscore, so the length stays the same: a"b becomes a_b, and a
// CR LF pair becomes two underscores. Everything else, including non-ASCII bytes, is kept as it
// is.
std::string sanitize_header_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '"') c = '_';
  }
  return out;
}

}  // namespace nimbrel::app::chat
