#pragma once
// The one process-wide record of the back end: settings, vault registry, open copies and
// the tables through which commands and background tasks meet. Built once at start
// (startup/state_construction.h) and shared by every command and task until the process ends. The
// slots other areas fill (the copies' sync side, the token renewal) come in with its parts
// and stay as they were built: see src/program_services.h for where each is set.
//
// Every mutable member has its own lock, held only for a short copy or update and never
// across a wait; no code path holds two of them at once. A lock whose holder failed is
// poisoned: readers then give their empty answer, and writers of the settings and of the
// registry fail with the internal errors "prefs lock" and "registry lock".
//
// What stays outside, and why:
// - the provider sign-in sessions (signin/signin_registry.h): the registry holds queue handles
//   of the runtime that its relays run on, which must not be let go after the runtime at exit,
//   so it is never destroyed, while a state is released at the end of a run;
// - the device-name cache (app/sync/device_names.h): server answers that name devices for the
//   status text, which is built where no state is at hand;
// - locks that only order writes to one file (shell/desktop_entry.cpp, updates/update_install.cpp);
// - two caches in libs/ that hold only what their inputs decide, so that any state may share
//   them: the scanned task files keyed by vault, path and content hash (libs/tasks/task_cache.h),
//   and the leaf credentials already checked, keyed by their exact bytes
//   (libs/e2e/member_credential.cpp).
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/agent_services.h"
#include "libs/agent/confirm.h"
#include "app/state/endpoint_registry.h"
#include "app/state/process_environment.h"
#include "app/shell/event_sink.h"
#include "app/state/intake_gate.h"
#include "app/state/keychain.h"
#include "app/settings/prefs.h"
#include "app/settings/prefs_file.h"
#include "app/settings/prefs_change.h"
#include "app/settings/data_paths.h"
#include "app/errors/shell_error.h"
#include "app/state/vault_access.h"
#include "app/settings/vault_record.h"
#include "platform/base/result.h"
#include "platform/codec/rfc3339.h"
#include "platform/codec/ulid.h"
#include "platform/http/client.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/async_mutex.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/guarded.h"
#include "platform/runtime/task.h"
#include "platform/runtime/task_clock.h"
#include "platform/runtime/task_set.h"
#include "platform/runtime/watch.h"

namespace nimbrel::apptunnel {
class AppTunnel;  // a running in-app tunnel (libs/apptunnel/app_tunnel.h)
}

namespace nimbrel::app::messages {
struct AccountEngine;  // an account's end-to-end engine and its lock (messages/engine_table.h)
}

namespace nimbrel::app {

class AppState;
using SharedState = std::shared_ptr<AppState>;
// Held here by handle only; the areas named define them.
class OpenCopy;              // an open vault copy (vault registry)
class ChatDb;                // the local chat database (chat store)
class DesktopHandle;         // the running desktop application (desktop shell)
struct DeviceLink;           // the device link in progress (identity)
struct StartupServices;      // what construction needs of those areas (startup/state_construction.h)
struct CopySyncHooks;        // the sync side of open copies (vaults/copy_sync_hooks.h)
struct DeviceRenewal;        // the device-token log-in (vaults/device_session.h)

// The token renewal of the sessions of a state, which the servers area supplies; it holds
// the state weakly. Empty: tokens are not renewed.
using DeviceRenewalSource = std::function<std::shared_ptr<const DeviceRenewal>(std::weak_ptr<AppState>)>;
// Stops the running in-app tunnel of a server URL and takes it out of the route table; the
// tunnels area supplies it. Empty: no tunnel ever runs.
using StopAppTunnel = std::function<runtime::asio::awaitable<void>(std::shared_ptr<AppState>, std::string)>;

// The recorded reachability of a server.
enum class ServerStatus : std::uint8_t {
  ok = 0,           // the last call was answered; also when nothing is recorded
  expired = 1,      // the server no longer accepts the session
  unreachable = 2,  // the server could not be reached
};
// "ok", "expired", "unreachable".
std::string_view to_text(ServerStatus status);

inline constexpr std::array<std::string_view, 3> server_status_names{"ok", "expired", "unreachable"};

// The summary of one server for the front end, as the server list, a log-in and the server
// event give it.
struct ServerSummary {
  std::string url{};
  std::string server_id{};
  std::string name{};
  std::string username{};
  std::string status{};
  std::optional<std::string> tag{};
  std::optional<bool> allow_user_providers{};
  std::optional<std::string> profile{};
};
constexpr auto json_record(json::tag_t<ServerSummary>) {
  using V = ServerSummary;
  return json::record(
      "ServerSummary", json::required("url", &V::url).describe("The server's URL, the key every server command takes"),
      json::required("serverId", &V::server_id).describe("The id the server gave itself"),
      json::required("name", &V::name).describe("The server's name"),
      json::required("username", &V::username).describe("The account's user name on the server"),
      json::required("status", &V::status)
          .one_of(server_status_names)
          .describe("How the last call to the server went: \"ok\" (also when none was made yet), \"expired\" "
                    "(the session is no longer accepted) or \"unreachable\""),
      json::optional("tag", &V::tag).null_if_absent().describe("The account's identity tag; null when none is recorded"),
      json::optional("allowUserProviders", &V::allow_user_providers)
          .describe("Whether the server lets its users bring their own model providers; absent until the server "
                    "has said"),
      json::optional("profile", &V::profile)
          .null_if_absent()
          .describe("The id of the profile that holds the account; null for the main identity"));
}
ServerSummary server_summary_of(const ServerRecord& server, ServerStatus status, std::optional<bool> allow_user_providers);
// The same as JSON.
nlohmann::json server_summary(const ServerRecord& server, ServerStatus status,
                              std::optional<bool> allow_user_providers);

// What background sync (the pause, the loops, quitting) logs under.
inline constexpr std::string_view background_log_target = "nimbrel_lib::background";

// How the background sync pause starts.
struct PauseStart {
  bool paused = false;
  std::optional<codec::UtcTime> until;
};
// Paused when the stored pause has no end, or ends after `now` (then until that end);
// otherwise not paused: a pause that has run out is the sync control's to remove.
PauseStart pause_start(const std::optional<SyncPause>& stored, codec::UtcTime now);

// The background pause of every copy. Its one writer is set(); the sync control
// (app/background/pause.h) stores it in prefs.json and arms the timer of a timed pause.
struct PauseState {
  explicit PauseState(PauseStart start) : paused(start.paused), until(start.until) {}

  // Stores the end (none unless paused; left as it was when its lock is poisoned), counts
  // one more change and publishes the flag to every receiver. Answers the new generation.
  std::uint64_t set(bool pause, std::optional<codec::UtcTime> end);

  runtime::WatchSender<bool> paused;  // the background loops hold receivers
  runtime::Guarded<std::optional<codec::UtcTime>> until;
  // 0 at start, one more at every change: a timer acts only while it still holds its value.
  std::atomic<std::uint64_t> generation{0};
  runtime::Guarded<std::optional<runtime::TaskHandle<void>>> timer;  // the latest timer armed
  // Where timers run and the clock they sleep on; the start-up records its runtime here.
  runtime::Guarded<std::optional<runtime::asio::any_io_executor>> timer_executor;
  runtime::Guarded<std::shared_ptr<runtime::TaskClock>> timer_clock{runtime::steady_task_clock()};
};
// None when not paused; otherwise the end of the pause (none as well for a pause without
// end, or when its lock is poisoned).
std::optional<codec::UtcTime> sync_pause_state(PauseState& pause);

// Server URL (without trailing "/") -> the API base its traffic goes to, while a tunnel
// carries it.
using RouteTable = runtime::RwGuarded<std::map<std::string, std::string>>;

// One server's running tunnel, as the tunnel start files it. Dropping it aborts the
// supervisor and lets go of the tunnel.
struct TunnelEntry {
  TunnelRecord record;
  std::shared_ptr<apptunnel::AppTunnel> tunnel;
  runtime::ScopedTask supervisor;
};

// The in-app tunnels of the servers: the routes that send a server's requests into its
// tunnel (by the URL without trailing "/", as api_base looks them up), the running tunnels
// and the reason texts of servers reached without theirs (both by the URL as stored). Each
// map has its own lock; no operation holds two.
struct TunnelTable {
  std::shared_ptr<RouteTable> routes = std::make_shared<RouteTable>();
  runtime::Guarded<std::map<std::string, TunnelEntry>> tunnels;
  runtime::RwGuarded<std::map<std::string, std::string>> reasons;

  // Sets or (none) removes the route; true when the entry changed. A poisoned lock changes
  // nothing and answers false.
  bool set_route(std::string_view url, std::optional<std::string_view> base);
  // The route goes, then the running tunnel (dropped under the lock); the reason stays.
  void remove_tunnel(std::string_view url);
  void set_reason(std::string_view url, std::optional<std::string_view> reason);
  // None when there is no text or the lock is poisoned.
  std::optional<std::string> reason(std::string_view url);
};

using VaultRegistry = runtime::RwGuarded<std::vector<VaultRecord>>;

// The conversation the user has in view (vault and conversation id texts), which the
// messaging area's focus command records; a message there gets no notification while the
// main window has the focus.
struct ConversationInView {
  std::string vault;
  std::string conversation;
};

// What the server-event dispatch shares with the messaging area.
struct MessagingTables {
  // (server URL, conversation id text) pairs whose group change is scheduled and has not yet
  // started: one change serves every mls event of the pair that arrives before it starts.
  runtime::Guarded<std::set<std::pair<std::string, std::string>>> pending_group_changes;
  runtime::Guarded<std::optional<ConversationInView>> conversation_in_view;
  // The ids of the latest new-message events, oldest first, so that one notifies once.
  runtime::Guarded<std::deque<std::string>> recent_message_ids;
  // Web Push registration of this run, by the server URL as its record holds it: none after
  // a success, else the failure's message.
  runtime::Guarded<std::map<std::string, std::optional<std::string>>> push_registrations;
};

// Where a server-kept assistant conversation lives: the server's URL as its record names it,
// and the endpoint id text that answers it (empty when none is known).
struct ConversationRoute {
  std::string server;
  std::string endpoint;
  friend bool operator==(const ConversationRoute&, const ConversationRoute&) = default;
};

// What opening a copy includes beyond its store, sync state, access entry and search index.
// A run that ends with its one command has no use for the copies' tasks, and one whose
// command never reads a copy's sync status none for the count of its unpushed files.
struct CopyOpenMode {
  // The search follower, the events socket, the server-event dispatch and the deletion guard.
  bool tasks = true;
  // The unpushed files as the status's pending count (a pass over every file of a copy that
  // never synced); without it a copy opens with none pending.
  bool count_unpushed = true;
};

// What the constructor has read and built before the state exists.
struct AppStateParts {
  std::filesystem::path data_dir{};
  SharedKeychain keychain{};
  std::shared_ptr<runtime::BlockingPool> blocking{};
  http::Client http;
  SharedEventSink events{};
  Prefs prefs{};
  std::vector<VaultRecord> registry{};
  std::shared_ptr<ChatDb> chat_db{};
  std::optional<std::vector<std::string>> rendezvous{};
  bool headless = false;
  ProcessEnvironment environment{};
  std::weak_ptr<DesktopHandle> desktop{};
  codec::UtcTime now{};  // against which a stored pause is judged
  // The slots, as the start-up's services give them.
  std::shared_ptr<const CopySyncHooks> copy_sync{};
  DeviceRenewalSource device_renewal{};
  StopAppTunnel stop_app_tunnel{};
  CopyOpenMode copy_open{};
};

class AppState {
 public:
  // Creates the empty tables around the parts. The asynchronous construction with every
  // start-up step is create() (startup/state_construction.h).
  explicit AppState(AppStateParts parts);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // `desktop` is the desktop run's handle, which exists before the state; none headless.
  static runtime::asio::awaitable<Result<std::shared_ptr<AppState>, ShellError>> create(
      std::filesystem::path data_dir, SharedKeychain keychain, SharedEventSink events, bool headless,
      StartupServices services, std::weak_ptr<DesktopHandle> desktop = {});

  const std::filesystem::path data_dir;
  const SharedKeychain keychain;
  // Keychain calls, database statements and other blocking work run here.
  const std::shared_ptr<runtime::BlockingPool> blocking;
  // The one HTTP client; copies share its connections.
  const http::Client http;
  const SharedEventSink events;
  const bool headless;
  // The program's environment, as main read it.
  const ProcessEnvironment environment;
  // The desktop run's handle; none in a headless run. Held weakly: the handle holds the state.
  const std::weak_ptr<DesktopHandle> desktop;
  // The registry (`registry` below), which the assistant's vault names hold weakly.
  const std::shared_ptr<VaultRegistry> shared_registry;

  // The vault store of every open copy; also handed to the assistant.
  std::shared_ptr<vaultstore::StoreRegistry> stores;
  const SharedVaultAccessTable access;
  const SharedSearchIndexTable search_indexes;
  const std::shared_ptr<EndpointRegistry> endpoints;
  const std::shared_ptr<AgentServices> agent;
  std::shared_ptr<ChatDb> chat_db;  // empty until the chat store exists
  // The open questions of local assistant turns; chat_confirm answers them.
  const std::shared_ptr<agent::PendingConfirmations> open_questions = std::make_shared<agent::PendingConfirmations>();
  TunnelTable tunnels;
  PauseState pause;
  runtime::RwGuarded<Prefs> prefs_lock;
  VaultRegistry& registry;
  runtime::RwGuarded<std::map<std::string, ServerStatus>> server_states;  // by URL as passed
  // By the record's url: yes, no, or none (asked, no answer); no entry: not asked yet.
  runtime::RwGuarded<std::map<std::string, std::optional<bool>>> user_providers;
  runtime::RwGuarded<std::unordered_map<codec::Ulid, std::shared_ptr<OpenCopy>>> copies;
  // Why a registered copy is not open: its latest open's failure, until an open succeeds.
  runtime::Guarded<std::unordered_map<codec::Ulid, ShellError>> copy_open_failures;
  const std::shared_ptr<const CopySyncHooks> copy_sync;  // empty: copies open without sync
  const DeviceRenewalSource device_renewal;              // empty: tokens are not renewed
  const StopAppTunnel stop_app_tunnel;                   // empty: no tunnel runs
  const CopyOpenMode copy_open;
  MessagingTables messaging;
  // The account engines by server URL without trailing "/", each opened on its first use and
  // kept until the process ends: every task and command of an account shares its one engine.
  runtime::Guarded<std::map<std::string, std::shared_ptr<messages::AccountEngine>>> engines;
  // Held while the engines' state key is read or made, so that two first openings store one.
  runtime::AsyncMutex engine_state_key;
  // Copies open one at a time, so two opens of one vault never build two stores on it.
  runtime::AsyncMutex copy_opens;
  // One search catch-up per vault at a time, shared by the follower task and the search.
  runtime::Guarded<std::unordered_map<codec::Ulid, std::shared_ptr<runtime::AsyncMutex>>> catch_ups;
  // Focus rescans: one pass runs, at most one waits.
  runtime::AsyncMutex rescans;
  std::atomic<int> rescans_waiting{0};
  runtime::Guarded<std::shared_ptr<DeviceLink>> device_link;
  // Held by every writer of identity seeds (creating, restoring, linking, removing, resetting),
  // so that two of them never both pass the check that no identity is there.
  runtime::AsyncMutex identity_lock;
  // Account-list sync runs one at a time.
  runtime::AsyncMutex list_sync_lock;
  // Profile migrations run one at a time.
  runtime::AsyncMutex profile_migrations;
  // `ui_ready` and `pending_intake`: deep links and shared items wait here until the front
  // end is ready.
  IntakeGate intake;
  // Set once when the user quits, never cleared: from then on exit requests go through.
  std::atomic<bool> quitting{false};
  // Device conversations whose turn is running, by id.
  runtime::Guarded<std::set<std::string>> running_turns;
  // Server-kept conversations met so far, by id; in memory only.
  runtime::Guarded<std::map<std::string, ConversationRoute>> conversation_routes;
  // One lock per device conversation, held by each mirror push and turn-on or -off.
  runtime::Guarded<std::map<std::string, std::shared_ptr<runtime::AsyncMutex>>> mirror_locks;
  // NIMBREL_RENDEZVOUS: none leaves the choice to the account-list code; empty means none.
  runtime::RwGuarded<std::optional<std::vector<std::string>>> rendezvous;

  // A copy of the settings; the defaults when the lock is poisoned.
  Prefs prefs();
  // The vault's open copy; none when it is not open or the lock is poisoned.
  std::shared_ptr<OpenCopy> vault(const codec::Ulid& id);
  // Every open copy, in the table's own order; empty when the lock is poisoned.
  std::vector<std::shared_ptr<OpenCopy>> open_copies();
  // Records the status under `url` exactly as passed (nothing when the lock is poisoned). A
  // change, or a first record, sends the "server" event for the first server whose url
  // equals `url` without its trailing "/".
  void set_server_state(std::string_view url, ServerStatus status);
  // What is recorded under exactly `url`; ok when nothing is or the lock is poisoned.
  ServerStatus server_state(std::string_view url);
};

// A copy of the registry in registry order; empty when the lock is poisoned.
std::vector<VaultRecord> vault_records(VaultRegistry& registry);

// Changes the settings and writes prefs.json while holding the write lock, on the calling
// thread (app/settings/prefs_change.h says what it answers).
template <class F>
Result<Prefs, ShellError> change_prefs(AppState& state, F&& change) {
  return change_prefs_in(state.prefs_lock, state.data_dir, std::forward<F>(change));
}
// The same from a coroutine, on the state's blocking pool: the one way there.
template <class F>
runtime::asio::awaitable<Result<Prefs, ShellError>> change_prefs_on_pool(std::shared_ptr<AppState> state, F change) {
  co_return co_await change_prefs_on_pool(*state->blocking, state->prefs_lock, state->data_dir, std::move(change));
}

// The same for the registry and vaults.json, with "registry lock".
template <class F>
Result<std::vector<VaultRecord>, ShellError> change_registry(AppState& state, F&& change) {
  auto lock = state.registry.write();
  if (!lock) return fail(ShellError::internal("registry lock"));
  std::vector<VaultRecord>& records = **lock;
  change(records);
  if (auto written = write_registry(vaults_json_path(state.data_dir), records); !written) {
    return fail(written.error());
  }
  return records;
}

// Sets `deviceName` and stores the settings.
Result<Prefs, ShellError> set_device_name(AppState& state, std::string name);
// Records what is known of one account list: its version only grows, `cached` is replaced.
Result<Prefs, ShellError> record_account_list(AppState& state, const std::string& key, std::uint64_t version,
                                              nlohmann::json cached);
// Sets `localPath` of the vault's first record and stores the registry, also when no record
// has that id.
Result<std::vector<VaultRecord>, ShellError> set_local_path(AppState& state, const codec::Ulid& vault,
                                                            std::string path);

// The vault-name lookup for the assistant: the "name" text of the vault's summary. Holds the
// registry weakly: a name is none once the state is gone.
class RegistryVaultNames final : public VaultNames {
 public:
  explicit RegistryVaultNames(std::weak_ptr<VaultRegistry> registry) : registry_(std::move(registry)) {}
  std::optional<std::string> vault_name(const codec::Ulid& vault) const override;

 private:
  std::weak_ptr<VaultRegistry> registry_;
};

}  // namespace nimbrel::app
