#pragma once
// This device's stock of key packages on a server, which members draw on to add the device
// to a conversation's group. Topped up with a batch of 20 whenever it is 9 or fewer, or
// when the server's count cannot be read.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::messages {

inline constexpr std::uint64_t key_package_low_water = 9;

// The stock's "count" when it is a whole number from 0 up (12.0 and "15" are not).
std::optional<std::uint64_t> stock_count(const nlohmann::json& answer);

// Never fails: without an engine it does nothing; a failed step logs the warning "key
// packages not uploaded" with `server` and `error`.
runtime::asio::awaitable<void> top_up_key_packages(SharedState state, std::string server);

}  // namespace nimbrel::app::messages
