#pragma once
// The push status record and the push commands' steps. Given no push service (the desktop
// application), the status is the fixed record of a device without push and the other two
// fail with unavailable "this device has no push".
#include <string>

#include <nlohmann/json.hpp>

#include "app/messages/push_service.h"
#include "app/state/app_state.h"

namespace nimbrel::app::messages {

runtime::asio::awaitable<Result<nlohmann::json, ShellError>> push_status_record(SharedState state,
                                                                               SharedPushService service);
runtime::asio::awaitable<Result<nlohmann::json, ShellError>> push_select(SharedState state, SharedPushService service,
                                                                        std::string choice);
runtime::asio::awaitable<Result<nlohmann::json, ShellError>> push_permission(SharedState state,
                                                                            SharedPushService service,
                                                                            std::string action);

}  // namespace nimbrel::app::messages
