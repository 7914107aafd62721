#pragma once
// The model provider commands: providers_list, providers_put, providers_test,
// providers_delete and providers_logout. Without `server` they work on this device's
// providers, kept in three places in step (the settings record, the keychain entry
// "provider:{id}" holding the key, the endpoint table); with it they relay to the server's
// provider API and change nothing here.
#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/commands/args.h"
#include "app/commands/command_row.h"
#include "app/commands/providers_answers.h"
#include "app/commands/providers_args.h"
#include "app/errors/shell_error.h"
#include "app/settings/prefs_records.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// The whole device test, provider call and stream, is given this long.
inline constexpr std::chrono::seconds provider_test_limit{60};

// {"adapter", "baseUrl"?, "defaultModel", "hasKey", "id", "kind", "owner"}; owner is the
// first server's "{username}@{serverId}", or "me@device".
nlohmann::json device_provider_json(AppState& state, const DeviceProvider& provider);

// With `server`, providers_list, providers_put and providers_test answer the server's answer as
// it came, so their answers stay JSON values.
asio::awaitable<Result<nlohmann::json, ShellError>> providers_list(std::shared_ptr<AppState> state,
                                                                   providers_args::ListArgs args);
// The record is checked (id, endpoint) before the keychain is touched, so a refused put
// changes nothing.
asio::awaitable<Result<nlohmann::json, ShellError>> providers_put(std::shared_ptr<AppState> state,
                                                                  providers_args::PutArgs args);
// A provider failure, or the test running past `limit`, is {"ok": false, "error": ...}.
asio::awaitable<Result<nlohmann::json, ShellError>> providers_test(std::shared_ptr<AppState> state,
                                                                   providers_args::IdArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> providers_test_within(std::shared_ptr<AppState> state,
                                                                          providers_args::IdArgs args,
                                                                          std::chrono::milliseconds limit);
asio::awaitable<Result<Empty, ShellError>> providers_delete(std::shared_ptr<AppState> state, providers_args::IdArgs args);
asio::awaitable<Result<Empty, ShellError>> providers_logout(std::shared_ptr<AppState> state, providers_args::IdArgs args);

CommandRows providers_command_rows() noexcept;

}  // namespace nimbrel::app::commands
