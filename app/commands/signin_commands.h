#pragma once
// The commands of a model provider's sign-in on the user's server: opening the session that
// relays the sign-in tool's terminal, typing into it, resizing it, handing it a code or a
// browser callback, closing it, and ending the provider's sign-in on the server.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands/args.h"

#include "app/commands/command_row.h"
#include "app/commands/signin_args.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// signin_open: the terminal session opened on the server.
struct SigninSession {
  std::string session{};
};
constexpr auto json_record(json::tag_t<SigninSession>) {
  return json::record("SigninSession",
                      json::required("session", &SigninSession::session)
                          .describe("The sign-in session's id, which the other sign-in commands and the signin events name"));
}

// signin_callback: what the sign-in tool answered the callback address handed to it.
struct SigninCallbackOutcome {
  std::optional<std::string> error{};
  bool ok = false;
  std::optional<std::uint64_t> status{};
};
constexpr auto json_record(json::tag_t<SigninCallbackOutcome>) {
  using V = SigninCallbackOutcome;
  return json::record("SigninCallbackOutcome",
                      json::optional("error", &V::error).describe("The tool's explanation, when it gave one"),
                      json::required("ok", &V::ok).describe("Whether the tool took the callback"),
                      json::optional("status", &V::status).describe("The HTTP status the tool answered, when it gave one"));
}

// The session once the terminal's WebSocket is open and its first size is sent.
asio::awaitable<Result<SigninSession, ShellError>> signin_open(SharedState state, signin_args::OpenArgs args);
// Nothing once the input, code or size is queued for the tool.
asio::awaitable<Result<Empty, ShellError>> signin_write(SharedState state, signin_args::WriteArgs args);
asio::awaitable<Result<Empty, ShellError>> signin_code(SharedState state, signin_args::CodeArgs args);
asio::awaitable<Result<Empty, ShellError>> signin_resize(SharedState state, signin_args::ResizeArgs args);
// Nothing, whatever happens: closing an unknown or ended session is harmless.
asio::awaitable<Result<Empty, ShellError>> signin_close(SharedState state, signin_args::SessionArgs args);
// The tool's answer to a callback query handed in by the front end.
asio::awaitable<Result<SigninCallbackOutcome, ShellError>> signin_callback(SharedState state,
                                                                           signin_args::CallbackArgs args);
asio::awaitable<Result<Empty, ShellError>> signin_end(SharedState state, signin_args::EndArgs args);

// The trimmed code when it is 1-4096 bytes without control characters.
std::optional<std::string> signin_code_text(std::string_view code);

CommandRows signin_command_rows() noexcept;

}  // namespace nimbrel::app::commands
