#pragma once
// Building the application state at start, once per process, by the desktop set-up or the
// headless run. In order: the data folder, the keychain's seed migration, prefs.json,
// vaults.json, the HTTP client, the empty tables, the chat database; then, once the state
// exists and nothing can stop the start any more: the restored sync pause, the device
// endpoints, the in-app tunnels, the wait for their routes (headless only), the server
// endpoints and the accounts.
//
// Steps that belong to areas built later come in through StartupServices, which the program
// fills in one place (src/program_services.h). A slot left empty is a step not supplied yet
// and is skipped: its part of the state stays empty.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/app_state.h"
#include "app/state/keychain.h"
#include "app/state/process_environment.h"
#include "app/settings/prefs_records.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/http/client.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::app {

inline constexpr std::string_view state_log_target = "nimbrel_lib::state";
inline constexpr std::string_view profiles_log_target = "nimbrel_lib::profiles";

using SharedState = std::shared_ptr<AppState>;

// The bounds of a headless run's wait for its tunnels (see StartupServices::tunnel_wait).
// The tunnel looks the server up on the rendezvous at its second tick (250 ms), so half a
// second holds a direct or a punched handshake on a working link; finding the API through a
// tunnel that answered is a few round trips more.
struct TunnelWait {
  std::chrono::milliseconds handshake_wait = std::chrono::milliseconds(500);
  std::chrono::milliseconds route_wait = std::chrono::milliseconds(1500);
  std::chrono::milliseconds poll = std::chrono::milliseconds(25);
};

struct StartupServices {
  // Required: where keychain calls and other blocking work run.
  std::shared_ptr<runtime::BlockingPool> blocking{};

  // Opens or creates the chat database at the path given; its failure stops the start.
  std::function<runtime::asio::awaitable<Result<std::shared_ptr<ChatDb>, ShellError>>(std::filesystem::path)>
      open_chat_db{};
  // Re-arms a stored pause that still runs, or removes a stale one.
  std::function<runtime::asio::awaitable<void>(SharedState)> restore_sync_pause{};
  // Turns one provider of the settings into a device endpoint and registers it; a provider
  // that is not a valid endpoint is its failure and is skipped without a word.
  std::function<runtime::asio::awaitable<Result<void, ShellError>>(SharedState, DeviceProvider)>
      register_device_provider{};
  // Starts the in-app tunnel of one server; its failures stay inside it.
  std::function<runtime::asio::awaitable<void>(SharedState, ServerRecord)> start_app_tunnel{};
  // Gives every server account a profile; answers how many accounts moved.
  std::function<runtime::asio::awaitable<Result<std::size_t, ShellError>>(SharedState)>
      migrate_accounts_to_profiles{};
  // Stores the account lists on the rendezvous service and the servers.
  std::function<runtime::asio::awaitable<Result<void, ShellError>>(SharedState)> sync_account_lists{};
  // The sync side of the copies; the state holds it from its construction on.
  std::shared_ptr<const CopySyncHooks> copy_sync{};
  // The device-token renewal of the state's sessions; held the same way.
  DeviceRenewalSource device_renewal{};
  // Stops a server's running in-app tunnel; held the same way.
  StopAppTunnel stop_app_tunnel{};
  // What a copy's open includes; held the same way.
  CopyOpenMode copy_open{};

  // The program's environment, read once in main.
  ProcessEnvironment environment{};

  // How long a headless run waits for the tunnels it started, and how often it looks: each
  // gets `handshake_wait` to complete its handshake, and one that did gets until
  // `route_wait` to carry the server's requests. A tunnel with no handshake by then (a cut
  // link, a changed server key) is not waited for: its server is reached by its own address.
  TunnelWait tunnel_wait{};
};

// The shared client: connect time-out 10 s, certificate checks unless `checks_off` (a
// warning is logged whenever they are off). Failure: internal "http client: ...".
Result<http::Client, ShellError> build_http_client(bool checks_off);

// Moves the legacy keychain entry "identity-seed" to "main-seed" when only the legacy one
// exists. Any keychain failure is the error.
runtime::asio::awaitable<Result<void, ShellError>> migrate_identity_seed(runtime::BlockingPool& pool,
                                                                         SharedKeychain keychain);

// Starts the tunnel of every server that has a device id and an "appTunnels" entry under
// its exact url, one after the other, unless the environment keeps the tunnels down.
runtime::asio::awaitable<void> start_app_tunnels(SharedState state, const StartupServices& services);

// Until every running tunnel has a route, or no tunnel without one is still worth waiting
// for: one without a handshake after `handshake_wait`, one with a handshake after
// `route_wait`. Running out of time is no error.
runtime::asio::awaitable<void> wait_for_tunnel_routes(SharedState state, TunnelWait limits);

// The desktop run's account task: the profile migration, then the account-list sync,
// whatever the migration gave. Failures are logged only.
runtime::asio::awaitable<void> startup_account_task(SharedState state, StartupServices services);

}  // namespace nimbrel::app
