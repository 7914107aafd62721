#pragma once
// The links a server hands out to get a device onto it: an enrolment link
// ("{server}/enroll/{token}"), an invitation ("{server}/join/{token}") and the invitation's
// deep link ("nimbrel://join?server=…&token=…"); and the two routes they lead to, typed. Both
// routes go without credentials: the link's token is what admits the device.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "app/servers/account_keys.h"
#include "app/servers/server_login.h"
#include "platform/base/result.h"
#include "platform/http/client.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

enum class LinkKind { enroll, join };

struct ServerLink {
  std::string server;  // normalised: no trailing "/", http:// or https://
  std::string token;   // as the link carries it: never empty, never percent-encoded
  LinkKind kind = LinkKind::enroll;
};

// The last "/enroll/" splits an enrolment link, else the last "/join/" an invitation.
// bad_request "not an enrollment or invite link" when neither form matches or the token is
// not one path segment (it must not change which route the request reaches); "the join link
// lacks a server or a token"; "the link has no token"; "the link's token is percent-encoded";
// checked_server_url's error.
Result<ServerLink, ShellError> parse_server_link(std::string_view link);

// GET /invites/{token}: what the invitation offers, an object (an empty answer is an empty
// one). bad_request "that is an enrollment link, not an invite" before anything is sent;
// unavailable "the server's answer is not an invitation"; request_json's errors as they come.
runtime::asio::awaitable<Result<nlohmann::json, ShellError>> invitation_offer(http::Client client, ServerLink link);

// Enrols the device's keys (POST /enroll/{token}) or accepts the invitation (POST
// /invites/{token}/accept) with its certificate, name and keys and, when given, the account's
// username, and reads the log-in the server answers. bad_request "an enrollment link needs a
// username" before anything is sent; parse_login_answer's and request_json's errors.
runtime::asio::awaitable<Result<LoginAnswer, ShellError>> join_server(http::Client client, ServerLink link,
                                                                      const AccountKeys& keys, std::string device_name,
                                                                      std::optional<std::string> username);

}  // namespace nimbrel::app
