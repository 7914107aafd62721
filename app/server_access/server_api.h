#pragma once
// Calls to the HTTP API of the user's servers. A server is named by the URL of its record;
// the device's session token comes from the keychain entry "token:" and the URL without its
// trailing "/", the address from the tunnel's route when one is set, and every call's
// outcome is recorded as the server's status for the front end.
//
// The server endpoints of the assistant's endpoint table are filled from here as well: one
// entry per server whose token is on this device.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "app/settings/server_address.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "libs/syncclient/http/vault_routes.h"
#include "platform/codec/ulid.h"
#include "platform/http/client.h"
#include "platform/http/request.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

// The root of the API below a server's base, as the vault routes have it.
inline constexpr std::string_view api_root = syncclient::vault_routes::api_root;


// The route's base for the server, else its normalised URL; a poisoned table counts as empty.
std::string api_base(RouteTable& routes, std::string_view url);
// Whether a route is set for the server; false when the table is poisoned.
bool has_route(RouteTable& routes, std::string_view url);

// The server's summary for the front end with its recorded status and, when known, whether
// it lets users bring their own providers; and the same as JSON.
ServerSummary server_summary_of(AppState& state, const ServerRecord& record);
nlohmann::json server_summary(AppState& state, const ServerRecord& record);

// The device's session token on the server. No entry: unauthorized "no session on " and the
// URL as passed; a keychain failure as it comes.
runtime::asio::awaitable<Result<std::string, ShellError>> session_token(std::shared_ptr<AppState> state,
                                                                        std::string url);

// The request for `path` (beginning with "/", possibly with a query) below the API root,
// with the bearer token in a header kept out of every diagnostic. Nothing is checked here: a
// URL or token that cannot be sent fails when the request is sent. No redirect is followed:
// it could take the body, sent again, to another origin.
runtime::asio::awaitable<Result<http::Request, ShellError>> api_request(std::shared_ptr<AppState> state,
                                                                        std::string url, std::string method,
                                                                        std::string path);

// How long api_send waits for one whole JSON exchange.
inline constexpr std::chrono::seconds api_answer_limit{30};

// The most of an answer's body that request_json reads.
inline constexpr std::size_t max_answer_bytes = 64 * 1024 * 1024;

// What an answer nested deeper than JSON text may be fails with (unavailable).
inline constexpr std::string_view answer_too_deep = "the server's answer is nested too deeply";

// Sends the request and reads the answer as JSON: null for an empty or blank body, the text
// itself as a JSON string when it does not parse, unavailable answer_too_deep when it nests
// deeper than json::max_text_depth. A status outside 200-299 is the error the
// answer describes (error_from_response); a request that cannot be sent or an answer that
// cannot be read is server_unreachable, as is a body over max_answer_bytes ("the answer is too
// large").
runtime::asio::awaitable<Result<nlohmann::json, ShellError>> request_json(http::Client client,
                                                                          http::Request request);

// request_json's reading of an answer that has arrived.
Result<nlohmann::json, ShellError> answer_json(int status, std::string_view body);

// api_request, an optional JSON body, request_json within api_answer_limit, and the outcome
// recorded under `url` as
// passed: a success as ok, unauthorized as expired, unavailable as unreachable; other
// errors, and failures before sending, record nothing.
runtime::asio::awaitable<Result<nlohmann::json, ShellError>> api_send(std::shared_ptr<AppState> state,
                                                                      std::string url, std::string method,
                                                                      std::string path,
                                                                      std::optional<nlohmann::json> body = {});

// api_send with a limit on the whole exchange; running out of it is unavailable like any
// server out of reach, and is recorded so.
runtime::asio::awaitable<Result<nlohmann::json, ShellError>> api_send_within(
    std::shared_ptr<AppState> state, std::string url, std::string method, std::string path,
    std::optional<nlohmann::json> body, std::optional<std::chrono::milliseconds> timeout);
// api_send with a body already written (a large JSON body built as text, a form), sent with
// that content type; the outcome is recorded the same way.
runtime::asio::awaitable<Result<nlohmann::json, ShellError>> api_send_text(std::shared_ptr<AppState> state,
                                                                           std::string url, std::string method,
                                                                           std::string path,
                                                                           std::optional<std::string> body,
                                                                           std::string content_type = "application/json");

// Puts the server's entry into the endpoint table: its base as api_base gives it now and the
// token, replacing an earlier entry.
runtime::asio::awaitable<void> server_endpoints(std::shared_ptr<AppState> state, codec::Ulid server_id,
                                                std::string url, std::string token);

// server_endpoints for every server of the settings, one after the other, whose token is on
// this device; the others are skipped silently and keep what the table holds for them.
runtime::asio::awaitable<void> load_server_endpoints(std::shared_ptr<AppState> state);

}  // namespace nimbrel::app
