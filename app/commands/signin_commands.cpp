/*
 * Connects the sign-in commands to running sessions, which signin_registry() finds by id. Opening
 * a session answers that id; writing, sending a code, resizing and closing each build one
 * SigninInput and hand it to queue, which reports that the message was taken, not what came of it.
 * The callback instead waits for the session's answer and turns it into an outcome. Ending a
 * sign-in works by server and provider and does not touch the registry here.
 */
#include "app/commands/signin_commands.h"

#include <cstdlib>

#include "app/commands/command_row.h"
#include "app/commands/server_url.h"
#include "app/signin/callback_listener.h"
#include "app/signin/provider_routes.h"
#include "app/signin/signin_open.h"
#include "app/signin/signin_registry.h"
#include "app/state/app_state.h"
#include "platform/json/record.h"
#include "platform/codec/base64.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::commands {

namespace {

using Done = Result<Empty, ShellError>;
namespace si = signin::signin_input;

// One wording for a session that was found but went away before it took or answered a message.
ShellError session_ended() { return ShellError::not_found("the sign-in session has ended"); }

// Looks the session up and queues one message, waiting for room.
asio::awaitable<Done> queue(const std::string& session, signin::SigninInput input) {
  // `session` is a reference, so the caller's string has to outlive this coroutine. The commands
  // below see to that by keeping args in their own frame while they await it.
  auto sender = signin::signin_registry().session_sender(session);
  if (!sender) co_return fail(std::move(sender.error()));
  auto sending = sender->send(std::move(input));
  auto sent = co_await std::move(sending);
  if (!sent) co_return fail(session_ended());
  co_return Empty{};
}

}  // namespace

std::optional<std::string> signin_code_text(std::string_view code) {
  code = unicode::trim(code);
  // The limit counts bytes, not characters, and applies after trimming.
  if (code.empty() || code.size() > 4096) return std::nullopt;
  for (std::size_t pos = 0; pos < code.size();) {
    const auto c = unicode::decode_utf8_char(code, pos);
    // Refuses control characters, including a line break inside the code. Whole characters are
    // tested because a single byte can mislead: "É" is c3 89 in UTF-8, and 89 alone would fall in
    // the refused range.
    if (c.code_point < 0x20 || (c.code_point >= 0x7f && c.code_point <= 0x9f)) return std::nullopt;
    pos += c.length;
  }
  return std::string(code);
}

asio::awaitable<Result<SigninSession, ShellError>> signin_open(SharedState state, signin_args::OpenArgs args) {
  auto server = normalize_server_url(args.server);
  if (!server) co_return fail(std::move(server.error()));
  auto opening = signin::open_signin_session(std::move(state), std::move(*server), args.id, args.cols, args.rows);
  auto session = co_await std::move(opening);
  if (!session) co_return fail(std::move(session.error()));
  co_return SigninSession{.session = std::move(*session)};
}

asio::awaitable<Done> signin_write(SharedState, signin_args::WriteArgs args) {
  // Decoded before the session is looked up, so bad base64 is reported as such even when the
  // session has ended.
  auto bytes = codec::decode_base64(args.data_base64);
  if (!bytes) co_return fail(ShellError::bad_request("dataBase64 is not base64"));
  // Built from the two iterators, which keeps zero bytes in the input; a C string would stop at
  // the first one.
  signin::SigninInput input(std::in_place_type<si::Input>, std::string(bytes->begin(), bytes->end()));
  auto queueing = queue(args.session, std::move(input));
  co_return co_await std::move(queueing);
}

asio::awaitable<Done> signin_code(SharedState, signin_args::CodeArgs args) {
  auto code = signin_code_text(args.code);
  if (!code) co_return fail(ShellError::bad_request("that is not a sign-in code"));
  signin::SigninInput input(std::in_place_type<si::Code>, std::move(*code));
  auto queueing = queue(args.session, std::move(input));
  co_return co_await std::move(queueing);
}

asio::awaitable<Done> signin_resize(SharedState, signin_args::ResizeArgs args) {
  if (args.cols == 0 || args.rows == 0) {
    co_return fail(ShellError::bad_request("a terminal has at least one column and row"));
  }
  signin::SigninInput input(std::in_place_type<si::Resize>, args.cols, args.rows);
  auto queueing = queue(args.session, std::move(input));
  co_return co_await std::move(queueing);
}

asio::awaitable<Done> signin_close(SharedState, signin_args::SessionArgs args) {
  signin::SigninInput input(std::in_place_type<si::Close>);
  // The result of queueing is dropped on purpose: closing a session that is unknown or already
  // over counts as done, so closing twice does no harm.
  auto queueing = queue(args.session, std::move(input));
  (void)co_await std::move(queueing);
  co_return Empty{};
}

asio::awaitable<Result<SigninCallbackOutcome, ShellError>> signin_callback(SharedState, signin_args::CallbackArgs args) {
  // A view into args.query, which lives as long as this coroutine; the text is copied when it is
  // delivered. " ?code=a " becomes "code=a", and a lone "?" ends up empty and is refused.
  std::string_view query = unicode::trim(args.query);
  while (query.starts_with('?')) query.remove_prefix(1);
  if (query.empty()) co_return fail(ShellError::bad_request("that address has no sign-in code"));
  auto sender = signin::signin_registry().session_sender(args.session);
  if (!sender) co_return fail(std::move(sender.error()));
  auto delivery = signin::deliver_callback(*sender, std::string(query));
  auto delivered = co_await std::move(delivery);
  if (!delivered) {
    // A timeout gets its own error, because it does not mean the session is gone; other failures
    // are reported as an ended session.
    if (delivered.error() == signin::DeliveryFailure::timed_out) {
      co_return fail(ShellError::unavailable("the sign-in tool did not answer in time"));
    }
    co_return fail(session_ended());
  }
  SigninCallbackOutcome result{.ok = signin::answer_ok(*delivered), .status = signin::answer_status(*delivered)};
  if (delivered->is_object()) {
    const auto error = delivered->find("error");
    // Only a string is taken over, as get<std::string>() throws on other JSON types. Otherwise
    // result.error keeps its default.
    if (error != delivered->end() && error->is_string()) result.error = error->get<std::string>();
  }
  co_return result;
}

asio::awaitable<Done> signin_end(SharedState state, signin_args::EndArgs args) {
  // The provider id is checked before the URL, so it is the one reported when both are bad, and
  // nothing is sent in either case.
  if (auto checked = signin::check_provider_id(args.id); !checked) co_return fail(std::move(checked.error()));
  auto server = normalize_server_url(args.server);
  if (!server) co_return fail(std::move(server.error()));
  auto sending = signin::end_server_signin(std::move(state), std::move(*server), args.id);
  auto sent = co_await std::move(sending);
  if (!sent) co_return fail(std::move(sent.error()));
  co_return Empty{};
}

namespace {
// The command names are separate strings, so renaming a function leaves the name callers use as it
// was.
constexpr CommandRow signin_rows[] = {
    command<&signin_open>("signin_open"),       command<&signin_write>("signin_write"),
    command<&signin_code>("signin_code"),       command<&signin_resize>("signin_resize"),
    command<&signin_close>("signin_close"),     command<&signin_callback>("signin_callback"),
    command<&signin_end>("signin_end"),
};
}  // namespace

CommandRows signin_command_rows() noexcept { return signin_rows; }

}  // namespace nimbrel::app::commands
