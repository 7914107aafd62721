#pragma once
// The push status record and the push commands' steps. Given no push service (the desktop
// application), the status is the fixed record of a device without push and the other two
// fail with unavailable "this device has no push".
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/messages/push_service.h"
#include "app/state/app_state.h"
#include "platform/json/record.h"

namespace nimbrel::app::messages {

// A server's push registration as this run last tried it: neither key before the first try.
struct PushServer {
  std::optional<std::string> error;
  std::string name;
  std::optional<bool> registered;
  std::string url;
};
constexpr auto json_record(json::tag_t<PushServer>) {
  return json::record(
      "PushServer",
      json::optional("error", &PushServer::error)
          .describe("Why the last registration with the server failed; absent when it did not, or before the first"),
      json::required("name", &PushServer::name).describe("The server's name"),
      json::optional("registered", &PushServer::registered)
          .describe("true once the server has this device's push registration; absent otherwise"),
      json::required("url", &PushServer::url).describe("The server's address"));
}

inline constexpr std::array<std::string_view, 3> push_permissions{"granted", "explain", "off"};

// The push state of this device.
struct PushState {
  bool available = false;
  std::vector<PushChoice> choices;
  std::optional<std::optional<std::string>> distributor;
  std::string permission;
  bool permission_settings = false;
  std::vector<PushServer> servers;
  std::string transport;
};
constexpr auto json_record(json::tag_t<PushState>) {
  return json::record(
      "PushState",
      json::required("available", &PushState::available)
          .describe("Whether this device has push at all; false in the desktop application"),
      json::required("choices", &PushState::choices).describe("The push services one can choose; none without push"),
      json::optional("distributor", &PushState::distributor)
          .describe("The push distributor in use, null when none is chosen; absent without push"),
      json::required("permission", &PushState::permission)
          .one_of(push_permissions)
          .describe("\"granted\"; \"explain\" while notifications are not allowed yet; \"off\" once the user "
                    "said no"),
      json::required("permissionSettings", &PushState::permission_settings)
          .describe("Whether notifications can only be allowed in the system's settings now"),
      json::required("servers", &PushState::servers).describe("Each server's push registration; none without push"),
      json::required("transport", &PushState::transport)
          .describe("\"fcm\", \"unifiedpush\", or \"none\" without push"));
}

runtime::asio::awaitable<Result<PushState, ShellError>> push_status_record(SharedState state,
                                                                          SharedPushService service);
runtime::asio::awaitable<Result<PushState, ShellError>> push_select(SharedState state, SharedPushService service,
                                                                   std::string choice);
runtime::asio::awaitable<Result<PushState, ShellError>> push_permission(SharedState state, SharedPushService service,
                                                                       std::string action);

}  // namespace nimbrel::app::messages
