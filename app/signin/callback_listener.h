#pragma once
// The loopback endpoint that catches the browser's return from a provider's sign-in: a
// small HTTP/1.1 reader that takes one GET of "/callback" with a query, hands the query to
// the session (and so to the sign-in tool on the server), answers the browser with a short
// page and the front end with a `signin` event, then closes its port.
//
// The port is bound on 127.0.0.1 and ::1 only, and a callback is taken only when its
// `state` is the one the authorisation address carried (compared in constant time):
// another page or process on this machine can neither use up the sign-in nor slip its own
// code into it. No query, code or state is ever logged.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <nlohmann/json.hpp>

#include "app/signin/signin_registry.h"
#include "app/state/app_state.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::signin {

// Whether the tool's answer accepts the sign-in: `status` a non-negative integer 200-399.
bool answer_ok(const nlohmann::json& answer);
// The answer's `status` when it is a non-negative integer.
std::optional<std::uint64_t> answer_status(const nlohmann::json& answer);

struct ResultPage {
  std::uint16_t status = 200;
  std::string html;
};
ResultPage result_page(const nlohmann::json& answer);

// The value of the first "{key}=" piece of a query, "+" as a space and "%XX" decoded; none
// when there is no such piece, a "%" is not followed by two hex digits, or the bytes are
// not UTF-8.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

// The sockets a listener serves: 127.0.0.1 always, ::1 when that bind succeeded.
struct CallbackSockets {
  boost::asio::ip::tcp::acceptor v4;
  std::optional<boost::asio::ip::tcp::acceptor> v6;
};
// None when 127.0.0.1 cannot be bound at the port.
std::optional<CallbackSockets> bind_callback_sockets(const runtime::asio::any_io_executor& executor,
                                                     std::uint16_t port);

// The listener task: ends after one delivered callback, or when aborted; its sockets and
// unfinished connections close with it. `expected_state` is the authorisation address's.
runtime::asio::awaitable<void> callback_listener(CallbackSockets sockets, std::string session,
                                                 SigninSender sender, SharedState state,
                                                 std::string expected_state);

// Queues the callback (waiting for room) and waits at most `limit` for the tool's answer.
enum class DeliveryFailure { queue_closed, reply_closed, timed_out };
inline constexpr std::chrono::milliseconds callback_answer_limit{40'000};
runtime::asio::awaitable<Result<nlohmann::json, DeliveryFailure>> deliver_callback(
    SigninSender& sender, std::string query, std::chrono::milliseconds limit = callback_answer_limit);

}  // namespace nimbrel::app::signin
