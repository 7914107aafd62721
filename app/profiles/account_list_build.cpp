#include "app/profiles/account_list_build.h"

#include <algorithm>
#include <set>

#include "app/settings/server_address.h"
#include "platform/crypto/blake3.h"

namespace nimbrel::app {
namespace {

AccountList stored_list(const AccountListState* state) {
  if (state == nullptr || !(state->cached.is_object() || state->cached.is_array())) return {};
  auto list = AccountList::from_value(state->cached);
  if (!list) return {};
  return std::move(*list);
}

}  // namespace

std::string own_list_key(std::string_view profile_id) { return "own:" + std::string(profile_id); }

AccountList build_account_list(const Prefs& prefs, std::span<const VaultRecord> registry,
                               const std::filesystem::path& data_dir, std::string_view key,
                               std::span<const ProfileRecord> profiles) {
  const bool main_list = key == main_list_key;
  const auto entry = prefs.account_lists.find(std::string(key));
  const AccountListState* state = entry == prefs.account_lists.end() ? nullptr : &entry->second;
  const AccountList stored = stored_list(state);
  const std::set<std::string, std::less<>> forgotten =
      state ? std::set<std::string, std::less<>>(state->forgotten.begin(), state->forgotten.end())
            : std::set<std::string, std::less<>>{};

  std::vector<HeldVault> held;
  std::set<std::string, std::less<>> local_vaults;
  for (const auto& record : registry) {
    std::optional<std::filesystem::path> local;
    if (record.local_path) {
      local = std::filesystem::path(*record.local_path);
      local_vaults.insert(record.id.to_string());
    }
    held.push_back(HeldVault{record.id, record.server, std::move(local)});
  }
  const auto known_server = [&](std::string_view url) {
    const std::string_view trimmed = normalize_server_url(url);
    return std::any_of(prefs.servers.begin(), prefs.servers.end(),
                       [&](const ServerRecord& s) { return s.url == trimmed; });
  };

  AccountList list;
  list.version = state ? state->version : 0;
  for (const auto& profile : profiles) {
    ListProfile fresh;
    if (main_list) fresh.n = profile.n;
    fresh.name = profile.name;
    for (const auto& server : prefs.servers) {
      if (server.profile == profile.id) {
        fresh.servers.push_back(ListServer{server.url, server.server_id.to_string(), server.username});
      }
    }
    fresh.vaults = list_vaults(fresh.servers, held, data_dir);

    const auto merged = std::find_if(stored.profiles.begin(), stored.profiles.end(), [&](const ListProfile& p) {
      return !main_list || p.n == profile.n;
    });
    if (merged != stored.profiles.end()) {
      const std::size_t own_servers = fresh.servers.size();
      for (const auto& server : merged->servers) {
        const auto first = fresh.servers.begin();
        const bool listed = std::any_of(first, first + static_cast<std::ptrdiff_t>(own_servers),
                                        [&](const ListServer& s) { return s.url == server.url; });
        if (listed || known_server(server.url) || forgotten.contains("server:" + server.url)) continue;
        fresh.servers.push_back(server);
      }
      const std::size_t own_vaults = fresh.vaults.size();
      for (const auto& vault : merged->vaults) {
        const auto first = fresh.vaults.begin();
        const bool listed = std::any_of(first, first + static_cast<std::ptrdiff_t>(own_vaults),
                                        [&](const ListVault& v) { return v.vault_id == vault.vault_id; });
        if (listed || local_vaults.contains(vault.vault_id) || forgotten.contains("vault:" + vault.vault_id)) continue;
        fresh.vaults.push_back(vault);
      }
    }
    list.profiles.push_back(std::move(fresh));
  }
  if (main_list) {
    for (const auto& profile : stored.profiles) {
      const bool taken = std::any_of(list.profiles.begin(), list.profiles.end(),
                                     [&](const ListProfile& p) { return p.n == profile.n; });
      if (!taken) list.profiles.push_back(profile);
    }
    sort_list_profiles(list.profiles);
  }
  return list;
}

std::string account_list_hash(const AccountList& list) {
  AccountList unversioned = list;
  unversioned.version = 0;
  const std::string bytes = unversioned.stored_form();
  const auto digest = crypto::blake3(crypto::as_bytes(bytes));
  return digest.to_hex();
}

}  // namespace nimbrel::app
