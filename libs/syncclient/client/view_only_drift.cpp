#include "libs/syncclient/client/view_only_drift.h"

namespace nimbrel::syncclient {

runtime::asio::awaitable<void> count_view_only_drift(SyncClient&) { co_return; }

}  // namespace nimbrel::syncclient
