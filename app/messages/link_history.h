#pragma once
// The message history a device link hands over: every account's readable history, under
// its server URL, cut to the hand-over limit; and its import into the new device's engines.
#include <cstddef>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::messages {

// Servers whose engine or export fails are left out; never fails.
runtime::asio::awaitable<nlohmann::json> export_link_history(SharedState state);

// The messages imported over all accounts; members that do not read, accounts without an
// engine and failed imports are passed over in silence.
runtime::asio::awaitable<std::size_t> import_link_history(SharedState state, nlohmann::json handover);

}  // namespace nimbrel::app::messages
