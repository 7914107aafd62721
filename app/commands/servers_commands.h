#pragma once
// The commands that get this device onto a server: invite_peek (what an invitation offers),
// server_enroll (enrol with an enrolment link or accept an invitation) and server_login (log
// in again, or as a profile to a server the device has no record of).
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/command_row.h"
#include "app/commands/servers_args.h"
#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/json/record.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// invite_peek: what an invitation offers, in the server's words.
struct Invitation {
  std::string server{};
  std::map<std::string, nlohmann::json> offer{};  // the server's keys, as it sent them
};
constexpr auto json_record(json::tag_t<Invitation>) {
  return json::record("Invitation",
                      json::required("server", &Invitation::server)
                          .describe("The URL of the server the link invites to, whatever the server says"))
      .keep_unknown(&Invitation::offer);
}

// The server's description of the invitation, its keys as it sent them (they are the
// server's), with `server` set to the link's server. An enrolment link is refused before
// anything is sent.
asio::awaitable<Result<Invitation, ShellError>> invite_peek(SharedState state, servers_args::LinkArgs args);

// Enrols under the chosen profile (one account per server), stores the log-in and answers
// the server's summary. Nothing is stored before the server accepts.
asio::awaitable<Result<ServerSummary, ShellError>> server_enroll(SharedState state, servers_args::EnrollArgs args);

// Logs in again with the account the settings record for the URL, or as `profile` when
// there is none; answers the server's summary.
asio::awaitable<Result<ServerSummary, ShellError>> server_login(SharedState state, servers_args::LoginArgs args);

CommandRows servers_command_rows() noexcept;

}  // namespace nimbrel::app::commands
