#pragma once
// How far a view-only copy has drifted from the server: the store's files against the synced
// base, by content hash only. Folders, paths that never sync and ignored paths take no part.
#include <string>
#include <vector>

#include "libs/syncclient/client/sync_client.h"

namespace nimbrel::syncclient {

// Three lists of vault paths, each in byte order.
struct ServerDiff {
  std::vector<std::string> changed;  // here and in the synced base, with another hash
  std::vector<std::string> added;    // here, not in the synced base
  std::vector<std::string> removed;  // in the synced base, not here (and not ignored)
  friend bool operator==(const ServerDiff&, const ServerDiff&) = default;
};

// Reads only; fails with the first error of the base read, the listing or an ignore check.
SyncTask<ServerDiff> diff_with_server(SyncClient& client);

// The most held changes the status names.
inline constexpr std::size_t MOST_HELD_CHANGES_SHOWN = 200;

// Puts the diff's size into the status (view_only_drift), its changed and added paths as the
// changes held here (changes_held) and its removed paths into restore_paths; a failed diff is
// logged (WARN "view-only drift not counted") and changes nothing.
runtime::asio::awaitable<void> count_view_only_drift(SyncClient& client);

}  // namespace nimbrel::syncclient
