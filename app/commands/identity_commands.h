#pragma once
// The identity commands: identity_status, identity_create, identity_phrase, identity_restore,
// and qr_login_approve, which signs a browser's QR sign-in with this device's key on that
// server. The device-link commands are in device_link_commands.h; the rows of both are here.
#include <memory>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/commands/identity_args.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// {exists} and, with an identity, {deviceName}.
asio::awaitable<Result<nlohmann::json, ShellError>> identity_status(SharedState state);
// A new main seed, the device name and the first main profile: {phrase, profile}. conflict
// "this device already holds an identity"; the profile-name refusal comes before anything is
// stored.
asio::awaitable<Result<nlohmann::json, ShellError>> identity_create(SharedState state, identity_args::CreateArgs args);
// {phrase} of the main seed; not_found "no identity on this device", internal "seed size".
asio::awaitable<Result<nlohmann::json, ShellError>> identity_phrase(SharedState state);
// Reads the phrase first, then restores the identity and its account list.
asio::awaitable<Result<nlohmann::json, ShellError>> identity_restore(SharedState state,
                                                                     identity_args::RestoreArgs args);
// {server}. bad_request "not a sign-in QR"; not_found "this device is not enrolled on {server}".
asio::awaitable<Result<nlohmann::json, ShellError>> qr_login_approve(SharedState state, identity_args::QrArgs args);

CommandRows identity_command_rows() noexcept;

}  // namespace nimbrel::app::commands
