#pragma once
// The vault file routes below {base}/api/v1/vaults/{vault}/, by pattern (for stats and faults),
// and the JSON forms the server writes.
#include <string>
#include <string_view>

#include "libs/contracts/change.h"
#include "libs/contracts/entry.h"
#include "testing/fakeserver/model.h"

namespace nimbrel::fakeserver {

inline constexpr std::string_view MANIFEST_ROUTE = "/api/v1/vaults/([^/]+)/manifest";
inline constexpr std::string_view FILE_ROUTE = "/api/v1/vaults/([^/]+)/files/(.+)";
inline constexpr std::string_view CHUNK_ROUTE = "/api/v1/vaults/([^/]+)/chunks/([^/]+)";
inline constexpr std::string_view MISSING_ROUTE = "/api/v1/vaults/([^/]+)/chunks/missing";
inline constexpr std::string_view RENAME_ROUTE = "/api/v1/vaults/([^/]+)/rename";

// The largest chunk the server takes, and the most hashes one chunks/missing may name.
inline constexpr std::size_t MAX_CHUNK_BYTES = 4u << 20;
inline constexpr std::size_t MAX_MISSING_HASHES = 4096;

// Regular expressions over one vault's paths, for FaultRule::path_regex.
inline std::string vault_path_regex(const std::string& vault_id, std::string_view tail_regex) {
  return "/api/v1/vaults/" + vault_id + "/" + std::string(tail_regex);
}

std::string entry_json(const contracts::Entry& entry);
std::string change_json(const contracts::Change& change);
// The origin the server stamps on a caller's changes: its device.
contracts::ChangeOrigin origin_of(const Caller& caller);

}  // namespace nimbrel::fakeserver
