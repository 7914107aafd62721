#pragma once
// The status record of a copy: the JSON object every sync command answers, "sync" events
// carry and the vault list shows. Built on demand from the engine's snapshot; keys in byte
// order. The engine's error text is not part of it.
#include <nlohmann/json.hpp>

#include "libs/syncclient/client/sync_client.h"

namespace nimbrel::app {

class OpenCopy;

// A paused copy reads "offline", unless it has conflicts: "conflict" wins over both.
nlohmann::json sync_status_value(const syncclient::SyncStatus& status, bool paused);

// The copy's record, paused when the copy is paused on its own or all background sync is; a
// copy without a sync engine reads as the empty status.
nlohmann::json copy_status(const OpenCopy& copy);

}  // namespace nimbrel::app
