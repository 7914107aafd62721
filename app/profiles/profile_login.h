#pragma once
// Logging this device in to a server as one of its profiles, logging in again with the key
// source the settings record, and recording a successful log-in: the token in the keychain,
// the server's record in the settings, its model endpoints and its state.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/app_state.h"
#include "app/settings/prefs_records.h"
#include "app/settings/prefs_state_records.h"
#include "app/servers/server_login.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

// Stores the token under "token:{url}" (url without trailing "/"), then replaces the
// settings' records of that url by one new record at the end, names an unnamed profile
// after the account, refreshes the server's model endpoints and records it as answering.
// Nothing is rolled back when a later step fails.
runtime::asio::awaitable<Result<ServerRecord, ShellError>> store_server_login(std::shared_ptr<AppState> state,
                                                                              std::string url,
                                                                              ServerIdentity identity,
                                                                              LoginAnswer answer,
                                                                              std::optional<std::string> profile);

// The challenge log-in with the profile's keys, stored under the profile. An unauthorized
// refusal for main profile 0 moves the account from its older per-server key first
// (move_account_to_profile_key) and answers the record stored then; internal "record
// vanished" when there is none.
runtime::asio::awaitable<Result<ServerRecord, ShellError>> login_with_profile(std::shared_ptr<AppState> state,
                                                                              std::string url,
                                                                              std::string device_name,
                                                                              ProfileRecord profile);

// The challenge log-in with the key source the settings give the server's account (none
// without a record), stored keeping the record's profile.
runtime::asio::awaitable<Result<ServerRecord, ShellError>> login_again(std::shared_ptr<AppState> state,
                                                                       std::string url, std::string device_name);

// One account per server on a device: conflict "this device already holds an account on
// {server} as {who}; one account per server on a device for now" when the settings' first
// record of the url (trailing "/" ignored) belongs to another profile.
Result<void, ShellError> check_one_account_per_server(AppState& state, std::string_view url,
                                                      std::string_view profile_id);

}  // namespace nimbrel::app
