/*
 * Builds the application state in two phases. read_state_parts collects what the state is made of,
 * and its first failure ends the start; start_state then works on the finished state and returns
 * nothing that could fail. AppState::create joins the two and keeps the services in its own
 * coroutine frame, which is why the helpers it awaits may take them by reference. The desktop's
 * account task is detached and therefore takes its own copies.
 */
#include "app/startup/state_construction.h"

#include <cstdlib>
#include <system_error>

#include "app/state/keychain_task.h"
#include "app/settings/prefs_file.h"
#include "app/server_access/server_api.h"
#include "app/settings/vault_record.h"
#include "libs/apptunnel/app_tunnel.h"
#include "platform/fs/private_folder.h"
#include "platform/log/log.h"
#include "platform/runtime/task.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::app {
namespace {

namespace asio = runtime::asio;

// The system clock's tick differs between platforms, so the time is brought to nanoseconds
// explicitly.
codec::UtcTime utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

asio::awaitable<void> register_device_endpoints(SharedState state, const StartupServices& services) {
  if (!services.register_device_provider) co_return;
  // A copy of the settings, so the loop does not depend on the live ones while a provider call is
  // suspended.
  const Prefs settings = state->prefs();
  for (const auto& provider : settings.providers) {
    // A provider that does not make an endpoint is left out silently.
    (void)co_await services.register_device_provider(state, provider);
  }
}

}  // namespace

Result<http::Client, ShellError> build_http_client(bool checks_off) {
  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.insecure = checks_off;
  if (options.insecure) {
    // Logged before the client is made, so the warning is there even if making it fails.
    log::warn(state_log_target, "certificate checks are off", {{"variable", "NIMBREL_INSECURE_TLS"}});
  }
  auto client = http::Client::create(std::move(options));
  if (!client) return fail(ShellError::internal("http client: " + client.error().message()));
  return std::move(*client);
}

// The new entry is written before the old one is deleted, so a failure between the two leaves the
// seed stored twice, never lost. If the delete fails this start stops; the next one finds
// "main-seed", returns at the first check and leaves the old entry where it is.
asio::awaitable<Result<void, ShellError>> migrate_identity_seed(runtime::BlockingPool& pool,
                                                                SharedKeychain keychain) {
  auto main_seed = co_await keychain_get(pool, keychain, "main-seed");
  if (!main_seed) co_return fail(std::move(main_seed.error()));
  // An existing "main-seed" wins, even beside an "identity-seed" with another value.
  if (*main_seed) co_return Result<void, ShellError>{};
  auto legacy = co_await keychain_get(pool, keychain, "identity-seed");
  if (!legacy) co_return fail(std::move(legacy.error()));
  if (!*legacy) co_return Result<void, ShellError>{};
  auto stored = co_await keychain_set(pool, keychain, "main-seed", std::move(**legacy));
  if (!stored) co_return fail(std::move(stored.error()));
  auto removed = co_await keychain_delete(pool, keychain, "identity-seed");
  if (!removed) co_return fail(std::move(removed.error()));
  log::info(profiles_log_target, "keychain: identity-seed moved to main-seed");
  co_return Result<void, ShellError>{};
}

asio::awaitable<void> start_app_tunnels(SharedState state, const StartupServices& services) {
  if (services.environment.tunnels_off() || !services.start_app_tunnel) co_return;
  const Prefs settings = state->prefs();
  for (const auto& server : settings.servers) {
    // The lookup is by exact text: an entry whose url has a trailing slash does not match a server
    // stored without one.
    if (!server.device_id || !settings.app_tunnels.contains(server.url)) continue;
    co_await services.start_app_tunnel(state, server);
  }
}

// Both limits count from the start of the wait, not from the handshake. With 500 and 1500 ms, a
// tunnel still without a handshake at 500 ms is given up, while one that completed it at 400 ms
// has until 1500 ms to get a route.
asio::awaitable<void> wait_for_tunnel_routes(SharedState state, TunnelWait limits) {
  // A command that needs the server goes by its own address at once rather than stall on a
  // tunnel that cannot come up; the wait holds only for a tunnel about to carry.
  const auto start = runtime::Clock::now();
  for (;;) {
    // The table is copied out under its lock, so the lock is free again before the route checks
    // and the sleep. Each pass takes a new copy and so sees tunnels added or removed meanwhile.
    std::vector<std::pair<std::string, bool>> running;  // url, whether a handshake completed
    if (auto tunnels = state->tunnels.tunnels.lock()) {
      for (const auto& [url, entry] : **tunnels) {
        running.emplace_back(url, entry.tunnel && entry.tunnel->snapshot().path.has_value());
      }
    }
    const auto waited = runtime::Clock::now() - start;
    bool worth_waiting = false;
    for (const auto& [url, handshaken] : running) {
      if (has_route(*state->tunnels.routes, url)) continue;
      worth_waiting = worth_waiting || waited < (handshaken ? limits.route_wait : limits.handshake_wait);
    }
    // With no tunnels running the list is empty and the first pass returns without sleeping.
    if (!worth_waiting) co_return;
    auto nap = runtime::sleep_for(limits.poll);
    if (!co_await std::move(nap)) co_return;
  }
}

// Takes both arguments by value because it runs detached and can outlive the caller's frame.
asio::awaitable<void> startup_account_task(SharedState state, StartupServices services) {
  if (services.migrate_accounts_to_profiles) {
    auto moved = co_await services.migrate_accounts_to_profiles(state);
    if (!moved) {
      log::warn(profiles_log_target, "profile migration failed", {{"error", to_string(moved.error())}});
    } else if (*moved > 0) {
      log::info(profiles_log_target, "accounts moved to profile keys", {{"accounts", *moved}});
    }
  }
  if (services.sync_account_lists) {
    auto synced = co_await services.sync_account_lists(state);
    if (!synced) {
      log::debug(profiles_log_target, "account lists not synced at start", {{"error", to_string(synced.error())}});
    }
  }
}

namespace {

// The steps that may still stop the start: everything the state is made of.
asio::awaitable<Result<AppStateParts, ShellError>> read_state_parts(std::filesystem::path data_dir,
                                                                    SharedKeychain keychain,
                                                                    SharedEventSink events, bool headless,
                                                                    const StartupServices& services) {
  // Comes first because the prefs, the registry and the chat database are all looked up in this
  // folder.
  if (auto made = fs::make_private_folder(data_dir); !made) co_return fail(ShellError::from_io_error(made.error()));

  auto migrated = co_await migrate_identity_seed(*services.blocking, keychain);
  if (!migrated) co_return fail(std::move(migrated.error()));

  auto prefs = load_prefs(data_dir);
  if (!prefs) co_return fail(std::move(prefs.error()));
  auto registry = load_registry(data_dir);
  if (!registry) co_return fail(std::move(registry.error()));

  auto client = build_http_client(services.environment.tls_checks_off());
  if (!client) co_return fail(std::move(client.error()));

  // Stays null when no service opens a chat database.
  std::shared_ptr<ChatDb> chat_db;
  if (services.open_chat_db) {
    auto opened = co_await services.open_chat_db(chat_db_path(data_dir));
    if (!opened) co_return fail(std::move(opened.error()));
    chat_db = std::move(*opened);
  }

  // data_dir is moved only here, after its last use for the chat database path.
  AppStateParts parts{.data_dir = std::move(data_dir),
                      .keychain = std::move(keychain),
                      .blocking = services.blocking,
                      .http = std::move(*client),
                      .events = std::move(events),
                      .prefs = std::move(prefs->prefs),
                      .registry = std::move(*registry),
                      .chat_db = std::move(chat_db),
                      .rendezvous = rendezvous_override_from(services.environment.rendezvous),
                      .headless = headless,
                      .environment = services.environment,
                      .now = utc_now(),
                      .copy_sync = services.copy_sync,
                      .device_renewal = services.device_renewal,
                      .stop_app_tunnel = services.stop_app_tunnel,
                      .copy_open = services.copy_open};
  co_return parts;
}

// The steps that run once the state exists; none of them stops the start.
asio::awaitable<void> start_state(SharedState state, const StartupServices& services) {
  if (services.restore_sync_pause) co_await services.restore_sync_pause(state);
  co_await register_device_endpoints(state, services);
  // Comes before the wait below, which can only see tunnels that are already in the table.
  co_await start_app_tunnels(state, services);
  if (state->headless) co_await wait_for_tunnel_routes(state, services.tunnel_wait);
  co_await load_server_endpoints(state);

  if (!state->headless) {
    const auto executor = co_await asio::this_coro::executor;
    // create returns without waiting for this task; the shared pointer it holds keeps the state
    // alive until it ends.
    runtime::spawn_detached(executor, startup_account_task(state, services));
  } else if (services.migrate_accounts_to_profiles) {
    auto moved = co_await services.migrate_accounts_to_profiles(state);
    if (!moved) log::warn(state_log_target, "profile migration failed", {{"error", to_string(moved.error())}});
  }
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<AppState>, ShellError>> AppState::create(
    std::filesystem::path data_dir, SharedKeychain keychain, SharedEventSink events, bool headless,
    StartupServices services, std::weak_ptr<DesktopHandle> desktop) {
  // Checked before anything else because read_state_parts dereferences the pool for the keychain
  // calls.
  if (!services.blocking) co_return fail(ShellError::internal("state: no blocking pool"));
  auto parts =
      co_await read_state_parts(std::move(data_dir), std::move(keychain), std::move(events), headless, services);
  if (!parts) co_return fail(std::move(parts.error()));
  // The desktop handle is not passed to read_state_parts, so it is added before the parts are
  // moved into the state.
  parts->desktop = std::move(desktop);
  auto state = std::make_shared<AppState>(std::move(*parts));
  co_await start_state(state, services);
  co_return state;
}

}  // namespace nimbrel::app
