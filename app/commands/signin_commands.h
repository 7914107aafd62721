#pragma once
// The commands of a model provider's sign-in on the user's server: opening the session that
// relays the sign-in tool's terminal, typing into it, resizing it, handing it a code or a
// browser callback, closing it, and ending the provider's sign-in on the server.
#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/commands/signin_args.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// {"session": id} once the terminal's WebSocket is open and its first size is sent.
asio::awaitable<Result<nlohmann::json, ShellError>> signin_open(SharedState state, signin_args::OpenArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> signin_write(SharedState state, signin_args::WriteArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> signin_code(SharedState state, signin_args::CodeArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> signin_resize(SharedState state, signin_args::ResizeArgs args);
// {} whatever happens: closing an unknown or ended session is harmless.
asio::awaitable<Result<nlohmann::json, ShellError>> signin_close(SharedState state, signin_args::SessionArgs args);
// {ok, status?, error?}: the tool's answer to a callback query handed in by the front end.
asio::awaitable<Result<nlohmann::json, ShellError>> signin_callback(SharedState state,
                                                                    signin_args::CallbackArgs args);
asio::awaitable<Result<nlohmann::json, ShellError>> signin_end(SharedState state, signin_args::EndArgs args);

// The trimmed code when it is 1-4096 bytes without control characters.
std::optional<std::string> signin_code_text(std::string_view code);

CommandRows signin_command_rows() noexcept;

}  // namespace nimbrel::app::commands
