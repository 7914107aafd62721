#include "libs/syncclient/client/wipe.h"

namespace nimbrel::syncclient {

SyncTask<void> wipe_local_copy(SyncClient&, std::filesystem::path) { co_return Result<void, SyncError>(); }

}  // namespace nimbrel::syncclient
