/*
 * Carries a server's device token from the keychain to the requests that need it, and back again
 * on renewal. open_device_session loads the token and wires in the routes, the renewal and a
 * listener; request() then reads the token and the route afresh each time. renew() puts a new
 * token in the keychain, then in memory, then tells the listener, which refreshes the server's
 * endpoints in a detached task. Only token_ changes after construction, so it alone sits behind a
 * lock.
 */
#include "app/vaults/device_session.h"

#include "app/state/keychain_task.h"
#include "app/settings/server_address.h"
#include "app/server_access/server_api.h"
#include "app/vaults/vault_lookup.h"
#include "platform/runtime/task.h"

namespace nimbrel::app {

namespace asio = runtime::asio;

RouteResolver route_resolver(std::shared_ptr<RouteTable> routes) {
  // Shares ownership of the route table, not of the state, so a session holding this resolver
  // doesn't keep the state alive.
  return [routes = std::move(routes)](std::string_view url) { return api_base(*routes, url); };
}

RenewalListener renewal_listener(std::weak_ptr<AppState> state, asio::any_io_executor executor) {
  // The strong handle moves into the task, so the state outlives the refresh. The task takes url
  // and token by value, because these references may be gone by the time it runs.
  return [state = std::move(state), executor = std::move(executor)](const std::string& url, const std::string& token) {
    auto held = state.lock();
    if (!held) return;
    runtime::spawn_detached(executor, refresh_server_endpoints(std::move(held), url, token));
  };
}

asio::awaitable<void> refresh_server_endpoints(std::shared_ptr<AppState> state, std::string url, std::string token) {
  const Prefs settings = state->prefs();
  const std::string_view trimmed = normalize_server_url(url);
  for (const ServerRecord& server : settings.servers) {
    if (server.url != trimmed) continue;
    // Moving the token inside the loop is sound only because the function returns after the first
    // match.
    co_await server_endpoints(state, server.server_id, url, std::move(token));
    co_return;
  }
}

DeviceSession::DeviceSession(Parts parts)
    : server_id(parts.server_id),
      server(std::move(parts.server)),
      device_name(std::move(parts.device_name)),
      routes(std::move(parts.routes)),
      keychain(std::move(parts.keychain)),
      blocking(std::move(parts.blocking)),
      http(std::move(parts.http)),
      token_(std::move(parts.token)),
      on_renewed_(std::move(parts.on_renewed)),
      renewal_(std::move(parts.renewal)) {}

std::string DeviceSession::token() {
  auto held = token_.lock();
  if (!held) return {};
  return **held;
}

syncclient::SyncTask<std::optional<std::string>> DeviceSession::renew() {
  using Answer = Result<std::optional<std::string>, syncclient::SyncError>;
  if (!renewal_ || !renewal_->login) co_return Answer(std::nullopt);
  auto renewed = co_await renewal_->login(*this);
  // An error and a refusal both leave here unchanged, with the keychain and token_ still holding
  // the old token.
  if (!renewed || !*renewed) co_return std::move(renewed);
  const std::string fresh = **renewed;
  // Stored before token_ changes: if the keychain fails, the session goes on with the token that
  // the keychain was last known to hold.
  auto stored = co_await keychain_set(*blocking, keychain, token_entry(server), fresh);
  if (!stored) co_return fail(syncclient::SyncError::local_state("keychain: " + stored.error().message()));
  // Locked only after the last co_await, so the lock is never held across a suspension.
  if (auto held = token_.lock()) **held = fresh;
  if (on_renewed_) on_renewed_(server, fresh);
  co_return Answer(fresh);
}

std::string DeviceSession::api_url(std::string_view path) const {
  std::string url = routes ? routes(server) : std::string(normalize_server_url(server));
  url += api_root;
  url += path;
  return url;
}

http::Request DeviceSession::request(std::string method, std::string_view path) {
  auto request = http::Request::make(std::move(method), api_url(path));
  // One copy serves both the test and the header, so a renewal in between can't mix two tokens.
  if (std::string current = token(); !current.empty()) {
    request.header("Authorization", "Bearer " + current, /*sensitive=*/true);
  }
  return request;
}

asio::awaitable<Result<std::shared_ptr<DeviceSession>, ShellError>> open_device_session(std::shared_ptr<AppState> state,
                                                                                       ServerRecord server) {
  // Uses the same token_entry key that renew() writes. A missing entry still opens a session, with
  // an empty token.
  auto token = co_await keychain_get(*state->blocking, state->keychain, token_entry(server.url));
  if (!token) co_return fail(std::move(token.error()));
  // Awaited apart: the co_await rule of docs/architecture.md.
  const auto executor = co_await asio::this_coro::executor;
  DeviceSession::Parts parts{.token = token->value_or(""),
                             .server_id = server.server_id,
                             .server = server.url,
                             .device_name = device_name(*state),
                             .routes = route_resolver(state->tunnels.routes),
                             .on_renewed = renewal_listener(state, executor),
                             .renewal = device_renewal(state),
                             .keychain = state->keychain,
                             .blocking = state->blocking,
                             .http = state->http};
  co_return std::make_shared<DeviceSession>(std::move(parts));
}

std::shared_ptr<const DeviceRenewal> device_renewal(const std::shared_ptr<AppState>& state) {
  if (!state->device_renewal) return {};
  return state->device_renewal(state);
}

}  // namespace nimbrel::app
