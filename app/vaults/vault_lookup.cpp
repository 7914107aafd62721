/*
 * Resolves the vault text of a command to an open copy or a server, and turns registry records
 * into access entries. command_vault looks at the open copies first, then at the registry record,
 * and asks closed_copy_reason before it settles for the server. register_vault_access joins a
 * record's server summary, decoded by read_membership, with the user's settings and stores the
 * result in state.access. Failures travel as return values: a ShellError where the caller has
 * something to report, an empty optional where there is no answer.
 */
#include "app/vaults/vault_lookup.h"

#include <cstdlib>

#include "app/settings/data_paths.h"
#include "app/vaults/open_copy.h"

namespace nimbrel::app {

Result<VaultRecord, ShellError> vault_record(AppState& state, const codec::Ulid& vault) {
  for (VaultRecord& record : vault_records(state.registry)) {
    if (record.id == vault) return std::move(record);
  }
  return fail(ShellError::not_found("no vault " + vault.to_string()));
}

std::optional<ShellError> closed_copy_reason(AppState& state, const codec::Ulid& vault) {
  std::optional<ShellError> why;
  if (auto failures = state.copy_open_failures.lock()) {
    // The failure is copied out under the lock, so the message is built after the guard is gone.
    // When lock() yields nothing, the vault counts as having no recorded failure.
    if (const auto it = (*failures)->find(vault); it != (*failures)->end()) why = it->second;
  }
  if (!why) return std::nullopt;
  // Already the user's kind of failure (a full disk, a folder gone): said as it is.
  if (why->code == ErrorCode::unavailable) return std::move(*why);
  return ShellError::unavailable("the local copy could not be opened: " + why->text);
}

Result<CommandVault, ShellError> command_vault(AppState& state, std::string_view text) {
  auto id = codec::Ulid::parse(text);
  if (!id) return fail(ShellError::bad_request("not a vault id: " + std::string(text)));
  // An open copy settles it before the registry is read, so neither a missing record nor an old
  // open failure matters here.
  if (auto copy = state.vault(*id)) return CommandVault{*id, LocalCopy{std::move(copy)}};
  auto record = vault_record(state, *id);
  if (!record) return fail(std::move(record.error()));
  // A copy whose open failed must not be bypassed: the server would take writes the disk never
  // sees, and the next local edit would meet them as a conflict. One not tried yet (a window
  // still opening its copies) is read on the server meanwhile, as before.
  if (record->local_path) {
    if (auto why = closed_copy_reason(state, *id)) return fail(std::move(*why));
  }
  return CommandVault{*id, ServerCopy{std::move(record->server)}};
}

std::string device_name(AppState& state) {
  if (auto name = state.prefs().device_name) return std::move(*name);
  if (const auto host = ProcessEnvironment::text(state.environment.host_name)) return std::string(*host);
  return "nimbrel";
}

bool summary_text_is(const nlohmann::json& summary, const char* key, std::string_view value) {
  const auto it = summary.find(key);
  // find() on a json value that is no object gives end(), so no check comes first. is_string() has
  // to precede get_ref, which throws on another type.
  return it != summary.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

std::optional<Membership> read_membership(const nlohmann::json& summary) {
  if (!summary.is_object()) return std::nullopt;
  const auto text = [&](const nlohmann::json& object, const char* key) -> std::optional<std::string> {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto role_text = text(summary, "role");
  const auto via_text = text(summary, "via");
  if (!role_text || !via_text) return std::nullopt;
  const auto role = vault_role_from_text(*role_text);
  const auto via = vault_via_from_text(*via_text);
  if (!role || !via) return std::nullopt;
  const auto home = summary.find("home");
  if (home == summary.end() || !home->is_object()) return std::nullopt;
  const auto server_id = text(*home, "serverId");
  if (!server_id) return std::nullopt;
  auto id = codec::Ulid::parse(*server_id);
  if (!id) return std::nullopt;
  return Membership{*role, *via, *id};
}

void register_vault_access(AppState& state, const VaultRecord& record) {
  const auto membership = read_membership(record.summary);
  if (!membership) return;
  VaultAccess access;
  {
    // The snapshot needs a name: the iterator below points into it, and a temporary would be gone
    // before the two flags are read.
    const Prefs prefs = state.prefs();
    if (const auto it = prefs.vault_prefs.find(record.id); it != prefs.vault_prefs.end()) {
      access.allow_my_server = it->second.allow_my_server;
      access.allow_device = it->second.allow_device;
    }
  }
  // Must come after the settings: an owner whose stored allow_device is false still ends with both
  // flags true. Without a settings entry, other members keep the defaults of VaultAccess.
  if (membership->via == VaultVia::owner) access.allow_my_server = access.allow_device = true;
  access.home_server_id = membership->home;
  access.readable_prefixes = {""};
  access.role = membership->role;
  access.via = membership->via;
  state.access->put(record.id, std::move(access));
}

void unregister_vault_access(VaultAccessTable& table, const codec::Ulid& vault) { table.remove(vault); }

std::optional<ServerRecord> server_record_for(const Prefs& prefs, std::string_view server) {
  while (server.ends_with('/')) server.remove_suffix(1);
  // Only the argument was trimmed, of every trailing slash ("host//" becomes "host"); record.url
  // is compared as stored, and the first match wins.
  for (const ServerRecord& record : prefs.servers) {
    if (record.url == server) return record;
  }
  return std::nullopt;
}

}  // namespace nimbrel::app
