#pragma once
// Who a server is, the challenge log-in that proves this device's keys to it, and the log-out
// that ends the session. Nothing here stores anything: the callers keep what they need.
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/servers/account_keys.h"
#include "app/settings/prefs_records.h"
#include "app/state/app_state.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/http/client.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

struct ServerIdentity {
  codec::Ulid id;
  std::string name;  // "server" when the server gives none
};

struct LoginAnswer {
  std::string token;
  codec::Ulid device_id;
  nlohmann::json user;    // as the server sent it; null when absent
  nlohmann::json answer;  // the whole answer
};

// GET {base}/api/v1/server without credentials. unavailable "the server did not identify
// itself" unless the answer is an object whose `id` is a ULID; request_json's errors as they
// come.
runtime::asio::awaitable<Result<ServerIdentity, ShellError>> identify_server(http::Client client, std::string base);

// A server that gives the id of a server this device holds under another address could pass
// this device's log-in on to that server and act with the token it answers: the log-in text
// and the device certificate name no server, so a server's id is taken only from one address.
// conflict when a server of `prefs` other than `url` holds `id`.
Result<void, ShellError> check_server_id_free(const Prefs& prefs, std::string_view url, const codec::Ulid& id);

// identify_server at `base` (the live address of the server at `url`), then
// check_server_id_free against the state's settings.
runtime::asio::awaitable<Result<ServerIdentity, ShellError>> identify_server_at(std::shared_ptr<AppState> state,
                                                                                std::string base,
                                                                                std::string url);

// POST {base}/api/v1/auth/challenge, then POST {base}/api/v1/auth/login with the device
// certificate and the device key's signature over the log-in text. No request carries
// credentials and nothing is retried. unauthorized "no nonce in the challenge" and
// parse_login_answer's errors; request_json's as they come.
runtime::asio::awaitable<Result<LoginAnswer, ShellError>> challenge_login(http::Client client, std::string base,
                                                                          const AccountKeys& keys,
                                                                          std::string device_name);

// unauthorized "no token in the answer" or "no device id in the answer".
Result<LoginAnswer, ShellError> parse_login_answer(nlohmann::json answer);

// A JSON POST of `body` to `url`, read by request_json; no credentials.
runtime::asio::awaitable<Result<nlohmann::json, ShellError>> post_json(http::Client client, std::string url,
                                                                       const nlohmann::json& body);

// POST /auth/logout with the device's token for the server of the record at `url`: api_send's
// outcome, which a caller forgetting the server may pass over.
runtime::asio::awaitable<Result<void, ShellError>> end_session(std::shared_ptr<AppState> state, std::string url);

}  // namespace nimbrel::app
