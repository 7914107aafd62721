#include "libs/syncclient/client/held_deletes.h"

namespace nimbrel::syncclient {

SyncTask<void> settle_held(SyncClient&) { co_return Result<void, SyncError>(); }

runtime::asio::awaitable<void> held_summary(SyncClient&) { co_return; }

}  // namespace nimbrel::syncclient
