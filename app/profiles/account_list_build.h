#pragma once
// Building an account list from this device's state merged with the list last stored for
// the same key, and the content hash that tells whether a list changed.
//
// Servers and vaults that only other devices hold stay in the list until the user removes
// them here (the key's `forgotten` texts); what this device holds is listed where its own
// state puts it. The main list also carries main profiles that exist only elsewhere.
#include <span>
#include <string>

#include "app/settings/account_list.h"
#include "app/settings/prefs.h"
#include "app/settings/vault_record.h"

namespace nimbrel::app {

inline constexpr std::string_view main_list_key = "main";
// "own:" and the profile's id.
std::string own_list_key(std::string_view profile_id);

// From copies of the settings and the registry; `profiles` are the ones the list covers, in
// order. Version: the stored one; no marks. Never fails: a stored list that does not read is
// taken as empty.
AccountList build_account_list(const Prefs& prefs, std::span<const VaultRecord> registry,
                               const std::filesystem::path& data_dir, std::string_view key,
                               std::span<const ProfileRecord> profiles);

// 64 lower-case hex digits: BLAKE3 of the stored form with the version set to 0.
std::string account_list_hash(const AccountList& list);

}  // namespace nimbrel::app
