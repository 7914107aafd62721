#pragma once
// The commands that get this device onto a server: invite_peek (what an invitation offers),
// server_enroll (enrol with an enrolment link or accept an invitation) and server_login (log
// in again, or as a profile to a server the device has no record of).
#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/commands/servers_args.h"
#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// The server's description of the invitation, as it sent it (its keys are the server's), with
// `server` set to the link's server. An enrolment link is refused before anything is sent.
asio::awaitable<Result<nlohmann::json, ShellError>> invite_peek(SharedState state, servers_args::LinkArgs args);

// Enrols under the chosen profile (one account per server), stores the log-in and answers
// the server's summary. Nothing is stored before the server accepts.
asio::awaitable<Result<ServerSummary, ShellError>> server_enroll(SharedState state, servers_args::EnrollArgs args);

// Logs in again with the account the settings record for the URL, or as `profile` when
// there is none; answers the server's summary.
asio::awaitable<Result<ServerSummary, ShellError>> server_login(SharedState state, servers_args::LoginArgs args);

CommandRows servers_command_rows() noexcept;

}  // namespace nimbrel::app::commands
