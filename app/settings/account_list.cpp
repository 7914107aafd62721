/*
 * Converts the account list to and from JSON and derives the parts built from local data: profile
 * order, version numbers and vault entries. The JSON functions rely on the records declared beside
 * the types. list_vaults joins vaults to servers by URL and asks list_vault_mode how each folder
 * is held.
 */
#include "app/settings/account_list.h"

#include <algorithm>
#include <limits>

#include "app/settings/data_paths.h"

namespace nimbrel::app {
namespace {

// Path components without the empty one a trailing separator leaves.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  // Normalizing works on the text alone: "a/b/../c" becomes "a/c", and symbolic links are not
  // followed.
  for (const auto& part : path.lexically_normal()) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace

// Neither form can fail: nothing in a list has a format that fails, and the stored form
// replaces bytes that are not UTF-8 (every text of a list the program builds is UTF-8 already).
nlohmann::json AccountList::serialize() const { return *json::to_value(*this); }

std::string AccountList::stored_form() const {
  return *json::to_text(*this, json::compact_replacing);
}

Result<AccountList, json::Error> AccountList::from_value(const nlohmann::json& value) {
  return json::from_value<AccountList>(value);
}

Result<AccountList, json::Error> AccountList::from_text(std::string_view text) {
  return json::from_text<AccountList>(text);
}

void sort_list_profiles(std::vector<ListProfile>& profiles) {
  // An empty optional compares less than any number, which puts profiles without one first.
  std::stable_sort(profiles.begin(), profiles.end(),
                   [](const ListProfile& a, const ListProfile& b) { return a.n < b.n; });
}

std::uint64_t next_list_version(std::uint64_t previous, std::uint64_t now_ms) {
  // With previous 1000 and a clock at 900 the result is 1001. At the largest value it stays there,
  // since adding one would wrap to 0.
  const std::uint64_t after = previous == std::numeric_limits<std::uint64_t>::max() ? previous
                                                                                     : previous + 1;
  return std::max(now_ms, after);
}

std::string_view list_vault_mode(const std::filesystem::path& data_dir, const codec::Ulid& vault,
                                 const std::filesystem::path& local_path) {
  const auto own = components(vault_data_dir(data_dir, vault));
  const auto folder = components(local_path);
  // The size check must come first, because std::equal reads as many parts of `folder` as `own`
  // has. Comparing parts keeps "a/bc" from counting as inside "a/b".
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
    // A vault of a server outside this profile is skipped, not reported.
    if (server == servers.end()) continue;
    out.push_back(ListVault{server->server_id, vault.id.to_string(),
                            std::string(list_vault_mode(data_dir, vault.id, *vault.local_path))});
  }
  return out;
}

}  // namespace nimbrel::app
