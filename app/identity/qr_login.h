#pragma once
// Approving a sign-in by QR code: a browser shows a code for one of this device's servers, and
// the device signs the code's approval text with its key on that server.
#include <string>
#include <string_view>

#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::identity {

// Reads `server` and `code` from the QR's payload and sends the signature to POST
// /auth/qr/{code}/approve on that server; answers its normalised URL. bad_request "not a
// sign-in QR" without either parameter; checked_server_url's refusal; not_found "this device
// is not enrolled on {url}"; load_account_keys's and api_send's errors.
runtime::asio::awaitable<Result<std::string, ShellError>> approve_qr_login(SharedState state, std::string payload);

}  // namespace nimbrel::app::identity
