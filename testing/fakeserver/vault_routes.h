#pragma once
// The vault file routes below {base}/api/v1/vaults/{vault}/, by pattern (for stats and faults),
// and the JSON forms the server writes.
#include <string>
#include <string_view>

#include "libs/contracts/change.h"
#include "libs/contracts/entry.h"
#include "libs/syncclient/http/vault_routes.h"
#include "testing/fakeserver/model.h"

namespace nimbrel::fakeserver {

// The patterns come from the clients' route table: a route the clients send is one served here.
inline const std::string MANIFEST_ROUTE = syncclient::vault_routes::pattern(syncclient::vault_routes::manifest);
inline const std::string FILE_ROUTE = syncclient::vault_routes::pattern(syncclient::vault_routes::files);
inline const std::string CHUNK_ROUTE = syncclient::vault_routes::pattern(syncclient::vault_routes::chunks);
inline const std::string MISSING_ROUTE = syncclient::vault_routes::pattern(syncclient::vault_routes::missing_chunks);
inline const std::string RENAME_ROUTE = syncclient::vault_routes::pattern(syncclient::vault_routes::rename);

// The largest chunk the server takes, and the most hashes one chunks/missing may name.
inline constexpr std::size_t MAX_CHUNK_BYTES = 4u << 20;
inline constexpr std::size_t MAX_MISSING_HASHES = 4096;

// Regular expressions over one vault's paths, for FaultRule::path_regex.
inline std::string vault_path_regex(const std::string& vault_id, std::string_view tail_regex) {
  return std::string(syncclient::vault_routes::api_root) + syncclient::vault_routes::vault_stem(vault_id) + "/" +
         std::string(tail_regex);
}

std::string entry_json(const contracts::Entry& entry);
std::string change_json(const contracts::Change& change);
// The origin the server stamps on a caller's changes: its device.
contracts::ChangeOrigin origin_of(const Caller& caller);

}  // namespace nimbrel::fakeserver
