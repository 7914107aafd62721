/*
 * Turns a stored record and key into a running tunnel, and takes tunnels down again.
 * start_app_tunnel builds a TunnelConfig from the prefs and the keychain, starts the tunnel, and
 * files it in the shared table together with its supervisor task. It returns no error: callers
 * learn the outcome from the table or the reason text.
 */
#include "app/tunnel/tunnel_start.h"

#include "app/state/keychain_task.h"
#include "app/tunnel/tunnel_supervisor.h"
#include "app/tunnel/tunnel_utils.h"
#include "platform/codec/base64.h"
#include "platform/log/log.h"
#include "platform/runtime/task.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::app {

namespace asio = runtime::asio;

namespace {

// A failed read, a missing entry, bad base64url and a wrong length all become nullopt, because the
// caller treats them alike.
std::optional<crypto::X25519Secret> stored_private_key(const Result<std::optional<std::string>, ShellError>& entry) {
  if (!entry || !*entry) return std::nullopt;
  auto decoded = codec::decode_base64url(**entry);
  if (!decoded || decoded->size() != 32) return std::nullopt;
  auto secret = crypto::X25519Secret::from(*decoded);
  if (!secret) return std::nullopt;
  return *secret;
}

}  // namespace

asio::awaitable<void> start_app_tunnel(SharedState state, ServerRecord server) {
  // Done before any check, so no early return below leaves a tunnel running on an outdated record.
  state->tunnels.remove_tunnel(server.url);
  const Prefs prefs = state->prefs();
  const auto found = prefs.app_tunnels.find(server.url);
  if (found == prefs.app_tunnels.end()) co_return;
  const TunnelRecord record = found->second;

  const auto entry = co_await keychain_get(*state->blocking, state->keychain, wireguard_entry(server.url));
  const auto private_key = stored_private_key(entry);
  const auto address = parse_ipv4(record.address);
  const auto server_key = decode_tunnel_key(record.server_public_key);
  if (!private_key || !address || !server_key) {
    state->tunnels.set_reason(server.url, "the tunnel's key or address is missing; log in again");
    co_return;
  }
  apptunnel::TunnelConfig config;
  // An empty text in the record means no endpoint is known, so the config's field is left unset.
  if (!record.endpoint.empty()) config.endpoint = record.endpoint;
  config.rendezvous = record.rendezvous;
  config.private_key = *private_key;
  std::copy(server_key->begin(), server_key->end(), config.server_key.begin());
  config.address = *address;
  if (record.api_url) {
    if (auto host = api_host_ipv4(*record.api_url)) config.server_ip = *host;
  }
  auto started = co_await apptunnel::AppTunnel::start(std::move(config));
  if (!started) {
    log::warn(tunnel_log_target, "in-app tunnel did not start", {{"server", server.url}, {"error", started.error()}});
    state->tunnels.set_reason(server.url, started.error());
    co_return;
  }
  const auto executor = co_await asio::this_coro::executor;
  // The supervisor gets a weak pointer because the state's own table holds its task; a shared one
  // would let the task keep the state alive.
  auto supervisor = runtime::spawn_task(
      executor, supervise_app_tunnel(std::weak_ptr<AppState>(state), server, record, *started));
  TunnelEntry filed{record, *started, runtime::ScopedTask(std::move(supervisor))};
  if (auto tunnels = state->tunnels.tunnels.lock()) {
    (**tunnels).insert_or_assign(server.url, std::move(filed));
  }
}

asio::awaitable<void> stop_all_app_tunnels(SharedState state) {
  std::map<std::string, TunnelEntry> taken;
  // The whole table is taken in one swap, and the lock is released before the awaits below.
  if (auto tunnels = state->tunnels.tunnels.lock()) taken.swap(**tunnels);
  if (taken.empty()) co_return;
  for (auto& [url, entry] : taken) {
    // The route goes first, so it no longer points at a tunnel that is being taken down.
    state->tunnels.set_route(url, std::nullopt);
    if (auto* supervisor = entry.supervisor.handle()) {
      supervisor->abort();
      (void)co_await supervisor->join();
    }
  }
  taken.clear();
  auto unwind = runtime::sleep_for(std::chrono::milliseconds(100));
  (void)co_await std::move(unwind);
}

// The stored record and key stay, so a later start_app_tunnel needs no new enrolment.
asio::awaitable<void> stop_app_tunnel(SharedState state, std::string url) {
  state->tunnels.remove_tunnel(url);
  state->tunnels.set_reason(url, std::nullopt);
  co_return;
}

}  // namespace nimbrel::app
