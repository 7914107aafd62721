#pragma once
// Telling each server with a session where to push this device: the endpoint (from the push
// relay for "fcm", from the push service for "unifiedpush") with the device's Web Push keys,
// or, without a usable transport, that it should forget the device's registration. Each
// server's outcome is logged and kept for the push status.
#include <map>
#include <optional>
#include <string>

#include "app/messages/push_keys.h"
#include "app/messages/push_service.h"
#include "app/state/app_state.h"

namespace nimbrel::app::messages {

inline constexpr std::string_view push_relay_entry = "push-relay";
// The built-in relay; NIMBREL_PUSH_RELAY replaces it.
inline constexpr std::string_view default_push_relay = "https://push-relay.invalid";

// Server URL (as in its record) -> none after a success, else the failure's message.
using PushRegistrations = std::map<std::string, std::optional<std::string>>;
// A copy of the outcomes of this run's registrations; empty when the lock is poisoned.
PushRegistrations push_registrations(AppState& state);

// NIMBREL_PUSH_RELAY when set and not empty, else the default; trailing "/" removed.
std::string relay_address(const ProcessEnvironment& environment);

runtime::asio::awaitable<Result<void, ShellError>> put_push_registration(SharedState state, std::string server,
                                                                         std::string transport, std::string endpoint,
                                                                         const PushKeys& keys);

// The status read at the start; single servers' failures do not fail the run.
runtime::asio::awaitable<Result<PushStatus, ShellError>> register_push(SharedState state, SharedPushService service);

}  // namespace nimbrel::app::messages
