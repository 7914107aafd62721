#pragma once
// The links a server hands out to get a device onto it: an enrolment link
// ("{server}/enroll/{token}"), an invitation ("{server}/join/{token}") and the invitation's
// deep link ("nimbrel://join?server=…&token=…"); and the QR code that links a new device.
#include <string>
#include <string_view>

#include "app/errors/shell_error.h"
#include "app/identity/device_link.h"
#include "platform/base/result.h"

namespace nimbrel::app::commands {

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
// normalize_server_url's error.
Result<ServerLink, ShellError> parse_server_link(std::string_view link);

// What a device-link QR code carries. bad_request "not a device link QR" without any of the
// three parameters; normalize_server_url's refusal of the server.
Result<LinkQr, ShellError> parse_link_qr(std::string_view payload);

}  // namespace nimbrel::app::commands
