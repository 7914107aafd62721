#pragma once
// Reading the QR code that links a new device: the server, the link's code and the new
// device's ephemeral key, as query parameters of whatever the camera read.
#include <string_view>

#include "app/errors/shell_error.h"
#include "app/identity/device_link.h"
#include "platform/base/result.h"

namespace nimbrel::app {

// bad_request "not a device link QR" without any of the three parameters; checked_server_url's
// refusal of the server.
Result<LinkQr, ShellError> parse_link_qr(std::string_view payload);

}  // namespace nimbrel::app
