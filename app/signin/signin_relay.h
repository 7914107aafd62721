#pragma once
// The relay of one provider sign-in session: it alone reads and writes the session's
// WebSocket to the server's sign-in terminal. The terminal's output goes to the front end
// as `signin` events, the session's queue (keystrokes, sizes, codes, callbacks, Close) goes
// to the terminal as frames, and each authorisation address the tool announces with a
// loopback callback port gets a callback listener on this machine's loopback.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/signin/signin_registry.h"
#include "app/state/app_state.h"
#include "platform/runtime/asio.h"
#include "platform/ws/client.h"

namespace nimbrel::app::signin {

// The port of the address's first "redirect_uri" when that is
// http://localhost:{port}/callback or http://127.0.0.1:{port}/callback, port 1-65535.
std::optional<std::uint16_t> callback_port(std::string_view address);

// The first "state" of the address's query, decoded; none when absent or empty. A callback
// listener is started only for an address that has one.
std::optional<std::string> authorisation_state(std::string_view address);

// Ends when the server closes or breaks the socket, when writing terminal input fails, or
// on Close from the queue; then removes the session from the registry and sends the one
// "exit" event. `own` is the relay's own handle of the queue, lent to callback listeners.
runtime::asio::awaitable<void> signin_relay(ws::Connection socket, std::string session, SigninReceiver queue,
                                            SigninSender own, SharedState state);

}  // namespace nimbrel::app::signin
