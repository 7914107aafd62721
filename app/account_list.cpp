/*
 * Builds the JSON of an account list, reads it back, and works out what goes into it: the next
 * version, the profile order and the vault entries. One pair of templates serves both JSON forms,
 * so the two hold the same fields. list_vaults joins held vaults to listed servers by URL, then
 * asks list_vault_mode for each one's mode, which is decided by comparing paths as text without
 * touching the disk.
 */
#include "app/account_list.h"

#include <algorithm>
#include <limits>

#include "app/data_paths.h"

namespace nimbrel::app {
namespace {

// Built for both forms: J is nlohmann::json (byte order) or nlohmann::ordered_json (declared).
template <class J>
J profile_json(const ListProfile& profile) {
  J out = J::object();
  if (profile.n) out["n"] = *profile.n;
  out["name"] = profile.name;
  // Made an array up front, since a default-constructed value would be written as null for a
  // profile without servers.
  J servers = J::array();
  for (const auto& server : profile.servers) {
    J entry = J::object();
    entry["url"] = server.url;
    entry["serverId"] = server.server_id;
    entry["username"] = server.username;
    servers.push_back(std::move(entry));
  }
  out["servers"] = std::move(servers);
  J vaults = J::array();
  for (const auto& vault : profile.vaults) {
    J entry = J::object();
    entry["serverId"] = vault.server_id;
    entry["vaultId"] = vault.vault_id;
    entry["mode"] = vault.mode;
    vaults.push_back(std::move(entry));
  }
  out["vaults"] = std::move(vaults);
  return out;
}

template <class J>
J list_json(const AccountList& list) {
  J out = J::object();
  out["schema"] = list.schema;
  out["version"] = list.version;
  J profiles = J::array();
  for (const auto& profile : list.profiles) profiles.push_back(profile_json<J>(profile));
  out["profiles"] = std::move(profiles);
  // With no marks the key is left out altogether, whereas `profiles` is written even as an empty
  // array.
  if (!list.verified.empty()) {
    J marks = J::array();
    for (const auto& mark : list.verified) {
      J entry = J::object();
      entry["user"] = mark.user;
      entry["identityPub"] = mark.identity_pub;
      entry["verified"] = mark.verified;
      entry["at"] = mark.at;
      marks.push_back(std::move(entry));
    }
    out["verified"] = std::move(marks);
  }
  return out;
}

// Path components without the empty one a trailing separator leaves.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  for (const auto& part : path.lexically_normal()) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace

nlohmann::json AccountList::serialize() const { return list_json<nlohmann::json>(*this); }

// Keys keep the order in which list_json inserts them: schema, version, profiles, verified.
// serialize() sorts them instead: profiles, schema, verified, version.
std::string AccountList::stored_form() const {
  // Every text of a list the program builds is UTF-8 already; replacing keeps this total.
  return list_json<nlohmann::ordered_json>(*this).dump(-1, ' ', false,
                                                      nlohmann::json::error_handler_t::replace);
}

Result<AccountList, json::Error> AccountList::from_value(const nlohmann::json& value) {
  return json::from_value<AccountList>(value);
}

Result<AccountList, json::Error> AccountList::from_text(std::string_view text) {
  return json::from_text<AccountList>(text);
}

// A missing `n` compares below any number, and equal ones keep their order: 2, none, 1 becomes
// none, 1, 2.
void sort_list_profiles(std::vector<ListProfile>& profiles) {
  std::stable_sort(profiles.begin(), profiles.end(),
                   [](const ListProfile& a, const ListProfile& b) { return a.n < b.n; });
}

// The version grows even when the clock is behind: previous 1000 at time 900 gives 1001, at time
// 5000 it gives 5000. At the largest 64-bit value it stays put, as adding one would wrap to 0.
std::uint64_t next_list_version(std::uint64_t previous, std::uint64_t now_ms) {
  const std::uint64_t after = previous == std::numeric_limits<std::uint64_t>::max() ? previous
                                                                                     : previous + 1;
  return std::max(now_ms, after);
}

// A copy lies in the vault's own data directory or below it. Whole components are compared, so a
// folder `v10` does not count as inside `v1`.
std::string_view list_vault_mode(const std::filesystem::path& data_dir, const codec::Ulid& vault,
                                 const std::filesystem::path& local_path) {
  const auto own = components(vault_data_dir(data_dir, vault));
  const auto folder = components(local_path);
  // The size test must come first: std::equal reads own.size() components from `folder` without
  // checking for its end.
  if (folder.size() >= own.size() && std::equal(own.begin(), own.end(), folder.begin())) {
    return list_vault_mode_copy;
  }
  return list_vault_mode_in_place;
}

std::vector<ListVault> list_vaults(std::span<const ListServer> servers,
                                   std::span<const HeldVault> vaults,
                                   const std::filesystem::path& data_dir) {
  std::vector<ListVault> out;
  for (const auto& vault : vaults) {
    if (!vault.local_path) continue;
    const auto server = std::find_if(servers.begin(), servers.end(),
                                     [&](const ListServer& s) { return s.url == vault.server; });
    // URLs must match character for character; without a listed server there is no server id to
    // write, so the vault is left out.
    if (server == servers.end()) continue;
    out.push_back(ListVault{server->server_id, vault.id.to_string(),
                            std::string(list_vault_mode(data_dir, vault.id, *vault.local_path))});
  }
  return out;
}

}  // namespace nimbrel::app
