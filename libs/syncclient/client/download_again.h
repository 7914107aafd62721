#pragma once
// Fetching a copy again into its folder after the folder went missing: every file of the
// synced base that the folder lacks comes back from the server, under the cycle lock.
#include <cstdint>

#include "libs/syncclient/client/sync_client.h"

namespace nimbrel::syncclient {

// Makes the copy's folder (and its parents), rescans the store, downloads each synced path
// (in path order) that is no regular file here and not local-only, forgets the base row of
// one gone from the server, sets the local revision to 0 so that the next push reads the
// store's whole journal, and clears the folder-missing flag. Gives the number of files
// downloaded. A failure ends it; base rows written before it stay.
SyncTask<std::uint64_t> download_again(SyncClient& client);

}  // namespace nimbrel::syncclient
