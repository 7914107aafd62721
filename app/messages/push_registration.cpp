#include "app/messages/push_registration.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/server_access/server_api.h"
#include "app/state/keychain_task.h"
#include "platform/http/reason_phrase.h"
#include "platform/json/reader.h"
#include "platform/log/log.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app::messages {
namespace {

using Json = nlohmann::json;

// A poisoned table records nothing.
void record_outcome(AppState& state, const std::string& server, std::optional<std::string> outcome) {
  auto table = state.messaging.push_registrations.lock();
  if (!table) return;
  (**table)[server] = std::move(outcome);
}

std::optional<std::string> stored_relay_token(std::string_view text, std::string_view device_token) {
  const auto value = json::parse_or_discard(text);
  std::string token, relay;
  if (value.is_object()) {
    const auto t = value.find("deviceToken");
    const auto r = value.find("relayToken");
    if (t == value.end() || r == value.end() || !t->is_string() || !r->is_string()) return std::nullopt;
    token = t->get<std::string>();
    relay = r->get<std::string>();
  } else if (value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_string()) {
    token = value[0].get<std::string>();
    relay = value[1].get<std::string>();
  } else {
    return std::nullopt;
  }
  if (token != device_token) return std::nullopt;
  return relay;
}

runtime::asio::awaitable<Result<std::string, ShellError>> relay_token_for(SharedState state,
                                                                          const std::string& device_token) {
  auto stored = co_await keychain_get(*state->blocking, state->keychain, std::string(push_relay_entry));
  if (!stored) co_return fail(std::move(stored.error()));
  if (*stored) {
    if (auto token = stored_relay_token(**stored, device_token)) co_return std::move(*token);
  }
  auto request = http::Request::make("POST", relay_address(state->environment) + "/v1/register");
  request.header("Content-Type", "application/json");
  request.set_body(Json{{"deviceToken", device_token}, {"platform", "fcm"}}.dump());
  auto answer = co_await state->http.send(std::move(request));
  if (!answer) co_return fail(ShellError::unavailable("push relay: " + answer.error().message()));
  if (answer->status < 200 || answer->status > 299) {
    const auto phrase = http::reason_phrase(answer->status);
    co_return fail(ShellError::unavailable("push relay: " + std::to_string(answer->status) + " " +
                                           std::string(phrase.value_or("<unknown status code>"))));
  }
  const auto body = json::parse_or_discard(answer->body);
  if (body.is_discarded()) co_return fail(ShellError::unavailable("push relay: the answer is not JSON"));
  const auto relay = body.is_object() ? body.find("relayToken") : body.end();
  if (!body.is_object() || relay == body.end() || !relay->is_string() || relay->get<std::string>().empty()) {
    co_return fail(ShellError::unavailable("push relay: no relayToken"));
  }
  std::string token = relay->get<std::string>();
  const std::string record = nlohmann::ordered_json{{"deviceToken", device_token}, {"relayToken", token}}.dump();
  auto set = co_await keychain_set(*state->blocking, state->keychain, std::string(push_relay_entry), record);
  if (!set) co_return fail(std::move(set.error()));
  co_return token;
}

runtime::asio::awaitable<Result<void, ShellError>> register_with_server(SharedState state, PushService& service,
                                                                        const PushStatus& status,
                                                                        const ServerRecord& server,
                                                                        const PushKeys& keys,
                                                                        std::optional<std::string>& endpoint_cache) {
  if (status.transport == "fcm") {
    if (!endpoint_cache) {
      auto token = co_await service.device_token();
      if (!token) co_return fail(std::move(token.error()));
      auto relay = co_await relay_token_for(state, *token);
      if (!relay) co_return fail(std::move(relay.error()));
      endpoint_cache = relay_address(state->environment) + "/v1/push/" + *relay;
    }
    co_return co_await put_push_registration(state, server.url, "fcm", *endpoint_cache, keys);
  }
  if (status.transport == "unifiedpush") {
    auto vapid = co_await api_send(state, server.url, "GET", "/devices/me/push/vapid");
    if (!vapid) co_return fail(std::move(vapid.error()));
    const auto key = vapid->is_object() ? vapid->find("publicKey") : vapid->end();
    if (!vapid->is_object() || key == vapid->end() || !key->is_string()) {
      co_return fail(ShellError::internal("no VAPID key from the server"));
    }
    auto endpoint = co_await service.unifiedpush_endpoint(server.url, key->get<std::string>(), server.name);
    if (!endpoint) co_return fail(std::move(endpoint.error()));
    co_return co_await put_push_registration(state, server.url, "unifiedpush", std::move(*endpoint), keys);
  }
  auto removed = co_await api_send(state, server.url, "DELETE", "/devices/me/push");
  if (!removed) co_return fail(std::move(removed.error()));
  co_return Result<void, ShellError>{};
}

}  // namespace

PushRegistrations push_registrations(AppState& state) {
  auto table = state.messaging.push_registrations.lock();
  if (!table) return {};
  return **table;
}

std::string relay_address(const ProcessEnvironment& environment) {
  std::string relay(default_push_relay);
  if (const auto value = ProcessEnvironment::text(environment.push_relay); value && !value->empty()) {
    relay = *value;
  }
  while (relay.ends_with('/')) relay.pop_back();
  return relay;
}

runtime::asio::awaitable<Result<void, ShellError>> put_push_registration(SharedState state, std::string server,
                                                                         std::string transport, std::string endpoint,
                                                                         const PushKeys& keys) {
  Json body = {{"transport", std::move(transport)},
               {"endpoint", std::move(endpoint)},
               {"keys", {{"p256dh", keys.p256dh()}, {"auth", keys.auth_text()}}}};
  auto answer = co_await api_send(state, std::move(server), "POST", "/devices/me/push", std::move(body));
  if (!answer) co_return fail(std::move(answer.error()));
  co_return Result<void, ShellError>{};
}

runtime::asio::awaitable<Result<PushStatus, ShellError>> register_push(SharedState state, SharedPushService service) {
  auto status = co_await service->status();
  if (!status) co_return fail(std::move(status.error()));
  auto keys = co_await load_or_create_push_keys(state);
  if (!keys) co_return fail(std::move(keys.error()));
  const Prefs prefs = state->prefs();
  std::optional<std::string> endpoint_cache;
  for (const ServerRecord& server : prefs.servers) {
    if (!co_await session_token(state, server.url)) continue;
    auto done = co_await register_with_server(state, *service, *status, server, *keys, endpoint_cache);
    if (done) {
      log::info("nimbrel_lib::push", "push registered", {{"server", server.url}, {"transport", status->transport}});
      record_outcome(*state, server.url, std::nullopt);
    } else {
      log::warn("nimbrel_lib::push", "push registration failed",
                {{"server", server.url}, {"transport", status->transport}, {"error", done.error().message()}});
      record_outcome(*state, server.url, done.error().message());
    }
  }
  co_return std::move(*status);
}

}  // namespace nimbrel::app::messages
