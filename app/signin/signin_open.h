#pragma once
// Opening a provider's sign-in session: the WebSocket of the server's sign-in terminal, its
// first size, the session's queue in the registry and its relay (signin_relay.h) started.
#include <cstdint>
#include <string>

#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::signin {

// The new session's id, once the terminal of provider `id` on `server` (a normalised address)
// is open with the device's token and its first size is sent. The token is read before the
// id is checked; the server's refusal of the upgrade is the error its document describes.
runtime::asio::awaitable<Result<std::string, ShellError>> open_signin_session(SharedState state, std::string server,
                                                                              std::string id, std::uint16_t cols,
                                                                              std::uint16_t rows);

}  // namespace nimbrel::app::signin
