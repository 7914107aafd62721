#pragma once
// Making this device a WireGuard peer of a server: the tunnel's key in the keychain entry
// "wireguard:{url}" (made once, reused by every later set-up), the server's answer stored
// as the `appTunnels` record, and the tunnel started when none runs or the record changed.
// Called after every log-in, enrolment, device link and account-list restore; whatever
// happens, the caller goes on: a failure is logged ("in-app tunnel not set up") and kept as
// the server's tunnel reason.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

runtime::asio::awaitable<void> setup_app_tunnel(SharedState state, std::string server);

// The record the enrolment answer gives, or the error that refuses it. `rendezvous` is
// the answer's own when it has the key; otherwise `fallback` (from the settings).
struct EnrolmentReading {
  std::string address;
  std::string server_public_key;
  std::string endpoint;
  bool has_rendezvous_key = false;
  std::optional<std::string> rendezvous;
  std::optional<std::string> api_url;
};
Result<EnrolmentReading, ShellError> read_enrolment_answer(const nlohmann::json& answer);
// "10.72.0.5/32/32" reads as 10.72.0.5; any other suffix fails.
std::optional<std::string> tunnel_address(std::string_view allowed_ip);
// A text that is not blank.
std::optional<std::string> usable_text(const nlohmann::json& value);

}  // namespace nimbrel::app
