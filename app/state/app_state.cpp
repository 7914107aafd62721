/*
 * Builds the application's shared state and gives guarded access to it: preferences, open copies,
 * server statuses, the sync pause and the vault registry. The constructor wires the assistant's
 * services to the same tables and registry that the state holds, so both work on one set of data.
 * Readers copy values out under a lock and fall back to an empty or default value when the lock
 * cannot be had. Edits to preferences and registry are passed as callbacks to change_prefs and
 * change_registry.
 */
#include "app/state/app_state.h"

#include "app/settings/server_address.h"
#include "app/shell/ui_event.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/json/record.h"

namespace nimbrel::app {
namespace {

// One AccessPolicy object fills both the hook and the policy slot, so path and endpoint decisions
// read the same access table. A null pool is accepted: searches then return an error.
std::shared_ptr<AgentServices> make_agent_services(const SharedVaultAccessTable& access,
                                                   const SharedSearchIndexTable& indexes,
                                                   const std::shared_ptr<EndpointRegistry>& endpoints,
                                                   const http::Client& client,
                                                   std::shared_ptr<vaultstore::StoreRegistry> stores,
                                                   std::shared_ptr<runtime::BlockingPool> pool,
                                                   std::shared_ptr<VaultNames> names) {
  auto services = std::make_shared<AgentServices>();
  services->store = std::move(stores);
  auto policy = std::make_shared<AccessPolicy>(access);
  services->hook = policy;
  services->policy = policy;
  services->endpoints = endpoints;
  services->search = std::make_shared<IndexSearcher>(indexes, std::move(pool));
  services->with_http_client(client);
  services->vault_names = std::move(names);
  return services;
}

}  // namespace

std::string_view to_text(ServerStatus status) {
  switch (status) {
    case ServerStatus::ok:
      return "ok";
    case ServerStatus::expired:
      return "expired";
    case ServerStatus::unreachable:
      return "unreachable";
  }
  // Reached only for a value outside the cases above; having no default case lets compilers warn
  // about an unhandled status.
  return "ok";
}

ServerSummary server_summary_of(const ServerRecord& server, ServerStatus status,
                                std::optional<bool> allow_user_providers) {
  return ServerSummary{server.url,  server.server_id.to_string(), server.name, server.username,
                       std::string(to_text(status)), server.tag, allow_user_providers, server.profile};
}

nlohmann::json server_summary(const ServerRecord& server, ServerStatus status,
                              std::optional<bool> allow_user_providers) {
  // Strings and a flag: nothing here can fail to be written.
  return *json::to_value(server_summary_of(server, status, allow_user_providers));
}

// A stored pause without an end stays on; one with an end counts only while that end is strictly
// later than now. With now at 12:00, an end of 12:01 starts paused and an end of 12:00 starts
// unpaused.
PauseStart pause_start(const std::optional<SyncPause>& stored, codec::UtcTime now) {
  if (!stored) return PauseStart{};
  if (!stored->until) return PauseStart{true, std::nullopt};
  if (*stored->until > now) return PauseStart{true, stored->until};
  return PauseStart{};
}

// The end is stored before paused is sent, so code that reacts to the change can read the new end.
// fetch_add returns the old count, hence the + 1: from 4, the call returns 5.
std::uint64_t PauseState::set(bool pause, std::optional<codec::UtcTime> end) {
  if (auto stored = until.lock()) **stored = pause ? end : std::nullopt;
  const std::uint64_t changed = generation.fetch_add(1) + 1;
  paused.send(pause);
  return changed;
}

// An empty result does not by itself mean that no pause is on: it also stands for a pause without
// an end and for a lock that could not be had.
std::optional<codec::UtcTime> sync_pause_state(PauseState& pause) {
  if (!pause.paused.get()) return std::nullopt;
  auto until = pause.until.lock();
  if (!until) return std::nullopt;
  return **until;
}

// C++ initialises members in their declaration order, not in the order of this list. Several
// entries read other members, so access, search_indexes, endpoints, http, stores, blocking and
// shared_registry must be declared ahead of agent. Without a blocking pool, stores is null and the
// assistant's searches fail.
AppState::AppState(AppStateParts parts)
    : data_dir(std::move(parts.data_dir)),
      keychain(std::move(parts.keychain)),
      blocking(std::move(parts.blocking)),
      http(std::move(parts.http)),
      events(std::move(parts.events)),
      headless(parts.headless),
      environment(std::move(parts.environment)),
      desktop(std::move(parts.desktop)),
      shared_registry(std::make_shared<VaultRegistry>(std::move(parts.registry))),
      stores(blocking ? std::make_shared<vaultstore::StoreRegistry>(*blocking) : nullptr),
      access(std::make_shared<VaultAccessTable>()),
      search_indexes(std::make_shared<SearchIndexTable>()),
      endpoints(std::make_shared<EndpointRegistry>(http, std::make_shared<KeychainCredentialStore>(keychain, blocking))),
      agent(make_agent_services(access, search_indexes, endpoints, http, stores, blocking,
                                std::make_shared<RegistryVaultNames>(shared_registry))),
      chat_db(std::move(parts.chat_db)),
      pause(pause_start(parts.prefs.sync_pause, parts.now)),
      prefs_lock(std::move(parts.prefs)),
      registry(*shared_registry),
      copy_sync(std::move(parts.copy_sync)),
      device_renewal(std::move(parts.device_renewal)),
      stop_app_tunnel(std::move(parts.stop_app_tunnel)),
      copy_open(parts.copy_open),
      intake(events),
      rendezvous(std::move(parts.rendezvous)) {}

Prefs AppState::prefs() {
  auto lock = prefs_lock.read();
  if (!lock) return Prefs{};
  return **lock;
}

// The returned handle keeps the copy alive after the lock is released, even if the table drops it
// meanwhile.
std::shared_ptr<OpenCopy> AppState::vault(const codec::Ulid& id) {
  auto lock = copies.read();
  if (!lock) return nullptr;
  const auto it = (*lock)->find(id);
  return it == (*lock)->end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<OpenCopy>> AppState::open_copies() {
  std::vector<std::shared_ptr<OpenCopy>> open;
  auto lock = copies.read();
  if (!lock) return open;
  open.reserve((*lock)->size());
  for (const auto& [id, copy] : **lock) open.push_back(copy);
  return open;
}

void AppState::set_server_state(std::string_view url, ServerStatus status) {
  {
    // The write lock ends with this block, so preferences are read and the event is sent without
    // holding it.
    auto lock = server_states.write();
    if (!lock) return;
    auto [it, inserted] = (*lock)->try_emplace(std::string(url), status);
    if (!inserted) {
      // A repeated status ends here without an event; the first report for a url goes on, even
      // when it is ok.
      if (it->second == status) return;
      it->second = status;
    }
  }
  const Prefs settings = prefs();
  const std::string_view normalized = normalize_server_url(url);
  for (const auto& server : settings.servers) {
    if (server.url != normalized) continue;
    // Stays unset when no entry is found, which keeps unknown apart from false.
    std::optional<bool> allow;
    if (auto known = user_providers.read()) {
      if (const auto it = (*known)->find(server.url); it != (*known)->end()) allow = it->second;
    }
    emit_ui_event(*events, UiEvent{UiEvent::Server{server_summary(server, status, allow)}});
    return;
  }
}

ServerStatus AppState::server_state(std::string_view url) {
  auto lock = server_states.read();
  if (!lock) return ServerStatus::ok;
  const auto it = (*lock)->find(std::string(url));
  return it == (*lock)->end() ? ServerStatus::ok : it->second;
}

std::vector<VaultRecord> vault_records(VaultRegistry& registry) {
  auto lock = registry.read();
  if (!lock) return {};
  return **lock;
}

Result<Prefs, ShellError> set_device_name(AppState& state, std::string name) {
  return change_prefs(state, [&](Prefs& prefs) { prefs.device_name = std::move(name); });
}

Result<Prefs, ShellError> record_account_list(AppState& state, const std::string& key, std::uint64_t version,
                                              nlohmann::json cached) {
  return change_prefs(state, [&](Prefs& prefs) {
    AccountListState& entry = prefs.account_lists[key];
    // The stored version never goes down: 7 stored and 5 incoming keeps 7.
    entry.version = std::max(entry.version, version);
    entry.cached = std::move(cached);
  });
}

Result<std::vector<VaultRecord>, ShellError> set_local_path(AppState& state, const codec::Ulid& vault,
                                                            std::string path) {
  // An id without a record leaves the list as it was, and the callback does not signal it.
  return change_registry(state, [&](std::vector<VaultRecord>& records) {
    for (auto& record : records) {
      if (record.id != vault) continue;
      record.local_path = std::move(path);
      return;
    }
  });
}

std::optional<std::string> RegistryVaultNames::vault_name(const codec::Ulid& vault) const {
  const auto registry = registry_.lock();
  if (!registry) return std::nullopt;
  // The loop runs over a copy of the records, so the registry's read lock is already released
  // here.
  for (const auto& record : vault_records(*registry)) {
    if (record.id != vault) continue;
    if (!record.summary.is_object()) return std::nullopt;
    const auto name = record.summary.find("name");
    if (name == record.summary.end() || !name->is_string()) return std::nullopt;
    return name->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace nimbrel::app
