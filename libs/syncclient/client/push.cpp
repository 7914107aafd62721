#include "libs/syncclient/client/push.h"

namespace nimbrel::syncclient {

SyncTask<void> push_changes(SyncClient&, CycleReport&, std::set<std::string>) { co_return Result<void, SyncError>(); }

}  // namespace nimbrel::syncclient
