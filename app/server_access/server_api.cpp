/*
 * Sends requests with the session token to a server and turns what comes back into a JSON value or
 * a ShellError. The api_send calls meet in send_text, which builds the request with api_request,
 * reads the answer, may try once more by the server's own address, and records the server's state
 * from the outcome. request_json takes a ready request and does neither of the last two. The route
 * table decides the base address, so the same call goes through a tunnel or straight to the
 * server. The remaining functions describe a server for display and pass its base and token on to
 * the endpoints.
 */
#include "app/server_access/server_api.h"

#include "app/state/keychain_task.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/log/log.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app {
namespace {

// The answer's body as a JSON value. JSON nested past the reader's limit is refused, not
// taken for text: it is no answer a server of ours gives.
Result<nlohmann::json, ShellError> answer_value(const std::string& text) {
  // A successful answer need not be an object: a blank body gives null, {"a":1} gives an object,
  // and a body such as hello, which does not parse, gives the string "hello". Callers check the
  // shape themselves.
  if (unicode::trim(text).empty()) return nullptr;
  auto value = json::parse_text(text);
  if (value) return std::move(*value);
  if (value.error().reason == json::too_deep) return fail(ShellError::unavailable(std::string(answer_too_deep)));
  return text;
}

}  // namespace

ServerSummary server_summary_of(AppState& state, const ServerRecord& record) {
  std::optional<bool> allow;
  // `allow` stays empty both when the table cannot be read and when it does not hold the server,
  // so "not known" is kept apart from false.
  if (auto known = state.user_providers.read()) {
    if (const auto it = (*known)->find(record.url); it != (*known)->end()) allow = it->second;
  }
  return server_summary_of(record, state.server_state(record.url), allow);
}

nlohmann::json server_summary(AppState& state, const ServerRecord& record) {
  return *json::to_value(server_summary_of(state, record));
}

// Routes are looked up by the normalised address. Without a route, or with a table that cannot be
// read, that address is itself the base, so the request goes straight to the server.
std::string api_base(RouteTable& routes, std::string_view url) {
  const std::string normalized(normalize_server_url(url));
  auto table = routes.read();
  if (!table) return normalized;
  const auto it = (*table)->find(normalized);
  return it == (*table)->end() ? normalized : it->second;
}

bool has_route(RouteTable& routes, std::string_view url) {
  auto table = routes.read();
  // A table that cannot be read counts as no route, in line with what api_base does then.
  if (!table) return false;
  return (*table)->contains(std::string(normalize_server_url(url)));
}

runtime::asio::awaitable<Result<std::string, ShellError>> session_token(std::shared_ptr<AppState> state,
                                                                        std::string url) {
  auto token = co_await keychain_get(*state->blocking, state->keychain, token_entry(url));
  if (!token) co_return fail(std::move(token.error()));
  // A keychain that fails and a keychain without the entry are different errors: the first is
  // passed on, the second is unauthorized.
  if (!*token) co_return fail(ShellError::make(ErrorCode::unauthorized, "no session on " + url));
  co_return std::move(**token);
}

runtime::asio::awaitable<Result<http::Request, ShellError>> api_request(std::shared_ptr<AppState> state,
                                                                        std::string url, std::string method,
                                                                        std::string path) {
  auto token = co_await session_token(state, url);
  if (!token) co_return fail(std::move(token.error()));
  // The three parts are joined as they are, with no separator added. send_text builds the server's
  // own address from the same parts and compares the two, so a change here must be made there as
  // well.
  std::string target = api_base(*state->tunnels.routes, url);
  target += api_root;
  target += path;
  auto request = http::Request::make(std::move(method), std::move(target));
  request.header("Authorization", "Bearer " + *token, /*sensitive=*/true);
  // A redirect comes back as its 3xx status, which answer_json turns into an error; the request
  // and its token are not carried on to the address it names.
  request.follow_redirects = false;
  co_return request;
}

namespace {

struct Answer {
  int status = 0;
  std::string body;
};

// The whole answer, or the transport's failure.
runtime::asio::awaitable<Result<Answer, http::Error>> read_answer(http::Client client, http::Request request) {
  // A status such as 404 is no failure here: it is returned with its body, and answer_json judges
  // it.
  auto stream = co_await client.open(std::move(request));
  if (!stream) co_return fail(std::move(stream.error()));
  Answer answer;
  while (true) {
    auto piece = co_await stream->next();
    if (!piece) co_return fail(std::move(piece.error()));
    if (!*piece) break;
    // A server cannot make the program hold an answer of any size in memory.
    if (answer.body.size() + (*piece)->size() > max_answer_bytes) {
      co_return fail(http::Error{http::ErrorKind::io, http::Stage::body, "the answer is too large"});
    }
    answer.body += **piece;
  }
  answer.status = stream->status();
  co_return answer;
}

constexpr std::string_view tunnel_log_target = "nimbrel_lib::tunnel";

// Methods whose request may be sent twice with the effect of once.
bool idempotent(std::string_view method) {
  // The match is exact and in upper case; other methods, POST among them, count as not repeatable.
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS";
}

}  // namespace

runtime::asio::awaitable<Result<nlohmann::json, ShellError>> request_json(http::Client client,
                                                                          http::Request request) {
  auto answer = co_await read_answer(std::move(client), std::move(request));
  // This error means that no full answer came; an answer with an error status gets its error from
  // answer_json.
  if (!answer) co_return fail(server_unreachable(answer.error()));
  co_return answer_json(answer->status, answer->body);
}

Result<nlohmann::json, ShellError> answer_json(int status, std::string_view body) {
  // Bytes that are not valid UTF-8 are replaced, not refused, so both the JSON reader and the
  // error's message get valid text.
  const std::string text = unicode::decode_utf8_lossy(body);
  if (status >= 200 && status <= 299) return answer_value(text);
  return fail(error_from_response(static_cast<std::uint16_t>(status), text));
}

runtime::asio::awaitable<Result<nlohmann::json, ShellError>> api_send(std::shared_ptr<AppState> state,
                                                                      std::string url, std::string method,
                                                                      std::string path,
                                                                      std::optional<nlohmann::json> body) {
  // No timeout given here means the api_answer_limit that send_text falls back on.
  co_return co_await api_send_within(std::move(state), std::move(url), std::move(method), std::move(path),
                                     std::move(body), std::nullopt);
}

namespace {

runtime::asio::awaitable<Result<nlohmann::json, ShellError>> send_text(
    std::shared_ptr<AppState> state, std::string url, std::string method, std::string path,
    std::optional<std::string> body, std::string content_type, std::optional<std::chrono::milliseconds> timeout) {
  // Taken before the next line moves `path` away; the second try needs it.
  const std::string below_base = std::string(api_root) + path;
  auto request = co_await api_request(state, url, std::move(method), std::move(path));
  // Nothing has been sent yet, so the server's state is left alone: a missing token answers
  // unauthorized but does not mark the server expired.
  if (!request) co_return fail(std::move(request.error()));
  if (body) {
    request->header("Content-Type", std::move(content_type));
    request->set_body(std::move(*body));
  }
  // Set before the copy below is made, so a second try gets the same limit afresh and the whole
  // call can last about twice as long.
  request->timeout = timeout ? *timeout : std::chrono::milliseconds(api_answer_limit);
  // A request the tunnel dropped (its forwarder gone as the tunnel was declared down) goes
  // again, once, by the server's own address, where the route now points: when sending it
  // twice does what sending it once does.
  const std::string own = std::string(normalize_server_url(url)) + below_base;
  std::optional<http::Request> again;
  // Without a route api_base gives the normalised address, the two strings are equal and no second
  // try is prepared.
  if (request->url != own && idempotent(request->method)) {
    // Copied now because the first try moves the request away; the copy keeps the method, headers,
    // token and body, and only its address changes.
    again = *request;
    again->url = own;
  }
  auto received = co_await read_answer(state->http, std::move(*request));
  // Only a failed transport leads to the second try. An error status is an answer and is not asked
  // for again.
  if (!received && again) {
    log::info(tunnel_log_target, "a request the tunnel dropped goes again by the server's address",
              {{"server", std::string(normalize_server_url(url))}, {"error", received.error().message()}});
    received = co_await read_answer(state->http, std::move(*again));
  }
  Result<nlohmann::json, ShellError> answer =
      received ? answer_json(received->status, received->body) : fail(server_unreachable(received.error()));
  // Success, unauthorized and unavailable each set a state; any other error leaves the recorded
  // one as it was. JSON nested too deep is answered as unavailable, so it marks the server
  // unreachable although it did answer.
  if (answer) {
    state->set_server_state(url, ServerStatus::ok);
  } else if (answer.error().code == ErrorCode::unauthorized) {
    state->set_server_state(url, ServerStatus::expired);
  } else if (answer.error().code == ErrorCode::unavailable) {
    state->set_server_state(url, ServerStatus::unreachable);
  }
  co_return answer;
}

}  // namespace

runtime::asio::awaitable<Result<nlohmann::json, ShellError>> api_send_within(
    std::shared_ptr<AppState> state, std::string url, std::string method, std::string path,
    std::optional<nlohmann::json> body, std::optional<std::chrono::milliseconds> timeout) {
  std::optional<std::string> text;
  if (body) {
    auto written = json::write_compact(*body);
    // A body that cannot be written as JSON ends the call before a request is built, and the
    // server's state does not change.
    if (!written) co_return fail(ShellError::from_json_error(written.error()));
    text = std::move(*written);
  }
  std::string json_type = "application/json";  // named: no temporary may cross the await
  co_return co_await send_text(std::move(state), std::move(url), std::move(method), std::move(path),
                               std::move(text), std::move(json_type), timeout);
}

runtime::asio::awaitable<Result<nlohmann::json, ShellError>> api_send_text(std::shared_ptr<AppState> state,
                                                                           std::string url, std::string method,
                                                                           std::string path,
                                                                           std::optional<std::string> body,
                                                                           std::string content_type) {
  // The body goes out as given, without a JSON check; `content_type` is used only when there is a
  // body.
  co_return co_await send_text(std::move(state), std::move(url), std::move(method), std::move(path),
                               std::move(body), std::move(content_type), std::nullopt);
}

runtime::asio::awaitable<void> server_endpoints(std::shared_ptr<AppState> state, codec::Ulid server_id,
                                                std::string url, std::string token) {
  ServerEndpointEntry entry;
  // The base is resolved now and stored as text, so the entry shows the route as it stands at this
  // call.
  entry.api_base = api_base(*state->tunnels.routes, url);
  entry.token = std::move(token);
  co_await state->endpoints->set_server_endpoint(server_id, std::move(entry));
}

runtime::asio::awaitable<void> load_server_endpoints(std::shared_ptr<AppState> state) {
  // A copy of the settings, so the loop's references stay valid across the awaits even if the
  // settings change meanwhile.
  const Prefs settings = state->prefs();
  for (const auto& server : settings.servers) {
    auto token = co_await keychain_get(*state->blocking, state->keychain, token_entry(server.url));
    // A server whose token is absent or cannot be read is passed over, and the ones after it are
    // still loaded.
    if (!token || !*token) continue;
    co_await server_endpoints(state, server.server_id, server.url, std::move(**token));
  }
}

}  // namespace nimbrel::app
