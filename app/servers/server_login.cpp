/*
 * Learns who a server is and logs this device in with two requests: one fetches a nonce, the other
 * returns it with a signature and the device certificate. The helpers text_member and ulid_member
 * accept a member only when it has the expected type, so a malformed answer becomes an error
 * result. Requests made before there is a token go to a full URL through request_json; end_session
 * instead passes the record's url to api_send. parse_login_answer also serves answers that did not
 * come from challenge_login.
 */
#include "app/servers/server_login.h"

#include "app/records/ids.h"
#include "app/server_access/server_api.h"
#include "app/settings/server_address.h"
#include "libs/contracts/key_labels.h"
#include "platform/codec/base64.h"
#include "platform/json/writer.h"

namespace nimbrel::app {

namespace asio = runtime::asio;

namespace {

std::string api_url(std::string_view base, std::string_view path) {
  std::string url(base);
  url += api_root;
  url += path;
  return url;
}

// Null when value is not an object or the member is missing or not a string. The pointer refers
// into value, so value has to outlive it and must not be moved from while it is in use.
const nlohmann::json* text_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it != value.end() && it->is_string() ? &*it : nullptr;
}

// None covers a missing member and a text that is no ULID alike; callers report both with one
// message.
std::optional<codec::Ulid> ulid_member(const nlohmann::json& value, const char* key) {
  const nlohmann::json* text = text_member(value, key);
  if (!text) return std::nullopt;
  auto id = ulid_from_text(text->get_ref<const std::string&>());
  if (!id) return std::nullopt;
  return *id;
}

}  // namespace

// body is read only once the awaitable runs, so it has to live until then; callers pass a named
// value, not a temporary.
asio::awaitable<Result<nlohmann::json, ShellError>> post_json(http::Client client, std::string url,
                                                              const nlohmann::json& body) {
  auto text = json::write_compact(body);
  if (!text) co_return fail(ShellError::from_json_error(text.error()));
  auto request = http::Request::make("POST", std::move(url));
  request.header("Content-Type", "application/json");
  request.set_body(std::move(*text));
  co_return co_await request_json(std::move(client), std::move(request));
}

asio::awaitable<Result<ServerIdentity, ShellError>> identify_server(http::Client client, std::string base) {
  auto answer = co_await request_json(std::move(client), http::Request::make("GET", api_url(base, "/server")));
  if (!answer) co_return fail(std::move(answer.error()));
  const auto id = ulid_member(*answer, "id");
  if (!id) co_return fail(ShellError::unavailable("the server did not identify itself"));
  const nlohmann::json* name = text_member(*answer, "name");
  // Only a missing or non-string name falls back to "server"; an empty string is kept as the name.
  ServerIdentity identity{*id, "server"};
  if (name) identity.name = name->get<std::string>();
  co_return identity;
}

Result<void, ShellError> check_server_id_free(const Prefs& prefs, std::string_view url, const codec::Ulid& id) {
  const std::string_view wanted = normalize_server_url(url);
  for (const ServerRecord& held : prefs.servers) {
    if (held.server_id != id || held.url == wanted) continue;
    return fail(ShellError::conflict("the server at " + std::string(wanted) + " gives the id of " + held.url +
                                     ", which this device already holds; refused"));
  }
  return {};
}

asio::awaitable<Result<ServerIdentity, ShellError>> identify_server_at(std::shared_ptr<AppState> state,
                                                                       std::string base, std::string url) {
  auto identity = co_await identify_server(state->http, std::move(base));
  if (!identity) co_return fail(std::move(identity.error()));
  // The settings are read after the answer has come, so a server recorded during the wait counts
  // too.
  if (auto free = check_server_id_free(state->prefs(), url, identity->id); !free) co_return fail(std::move(free.error()));
  co_return identity;
}

Result<LoginAnswer, ShellError> parse_login_answer(nlohmann::json answer) {
  const nlohmann::json* token = text_member(answer, "token");
  if (!token) return fail(ShellError::make(ErrorCode::unauthorized, "no token in the answer"));
  const auto device = ulid_member(answer, "deviceId");
  if (!device) return fail(ShellError::make(ErrorCode::unauthorized, "no device id in the answer"));
  LoginAnswer out{token->get<std::string>(), *device, nullptr, nullptr};
  if (const auto user = answer.find("user"); user != answer.end()) out.user = *user;
  // Moved last: token points into answer and user is found in it, and both have been copied out by
  // now.
  out.answer = std::move(answer);
  return out;
}

asio::awaitable<Result<LoginAnswer, ShellError>> challenge_login(http::Client client, std::string base,
                                                                 const AccountKeys& keys, std::string device_name) {
  // Encoded once, so the challenge and the log-in name the same key.
  const std::string device_pub = public_key_text(keys.device);
  // Named before the wait: the co_await rule of docs/architecture.md.
  const nlohmann::json challenge_body{{"devicePub", device_pub}};
  // client is copied here because the log-in below needs it again.
  auto challenge = co_await post_json(client, api_url(base, "/auth/challenge"), challenge_body);
  if (!challenge) co_return fail(std::move(challenge.error()));
  const nlohmann::json* nonce = text_member(*challenge, "nonce");
  if (!nonce) co_return fail(ShellError::make(ErrorCode::unauthorized, "no nonce in the challenge"));

  // What gets signed is login_text of the nonce, not the bare nonce, while the body returns the
  // nonce unchanged. nonce points into *challenge, which has to stay untouched until the body is
  // built. The device key signs here; the identity key's part is the certificate.
  const std::string signed_text = contracts::login_text(nonce->get_ref<const std::string&>());
  const nlohmann::json body{{"deviceCert", issue_device_cert(keys, device_name).serialize()},
                            {"deviceName", device_name},
                            {"devicePub", device_pub},
                            {"nonce", *nonce},
                            {"signature", codec::encode_base64url(keys.device.sign(crypto::as_bytes(signed_text)))}};
  auto answer = co_await post_json(std::move(client), api_url(base, "/auth/login"), body);
  if (!answer) co_return fail(std::move(answer.error()));
  co_return parse_login_answer(std::move(*answer));
}

// The answer's content is dropped: whatever api_send reports as success ends the session.
asio::awaitable<Result<void, ShellError>> end_session(std::shared_ptr<AppState> state, std::string url) {
  auto answer = co_await api_send(std::move(state), std::move(url), "POST", "/auth/logout");
  if (!answer) co_return fail(std::move(answer.error()));
  co_return Result<void, ShellError>();
}

}  // namespace nimbrel::app
