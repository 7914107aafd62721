#pragma once
// One plain GET whose answer a server cannot make endless: the body is refused past a cap
// (an announced Content-Length above it is refused before any byte is read), and the request
// is given up once no byte has come for a while. Pieces go to the caller as they arrive.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/http/client.h"
#include "platform/http/error.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::updates {

struct UpdateTimings {
  // A request that brings no byte for this long is given up as unreachable.
  std::chrono::milliseconds stall{std::chrono::seconds(60)};
  // The update check loop: first pass after start, then this long after each pass ends.
  std::chrono::milliseconds first_wait{std::chrono::seconds(20)};
  std::chrono::milliseconds interval{std::chrono::hours(24)};
};

// Most a version answer or a release list may weigh.
inline constexpr std::uint64_t manifest_cap = 16u << 20;
// Most a release file may announce: a larger size is refused before any byte is fetched.
inline constexpr std::uint64_t release_cap = 512u << 20;

struct FetchFailure {
  // cut_short: the server answered, and its body broke off or stalled before its end.
  enum class Kind { transport, cut_short, too_large, piece };
  Kind kind = Kind::transport;
  http::Error error;      // transport, cut_short and too_large: the transport's account
  std::error_code piece;  // piece: the consumer's own failure

  // cut_short: "download cut short: {transport's text}"; the others as the server being
  // unreachable (server_unreachable).
  std::string message() const;
};

// unavailable with the failure's message.
ShellError fetch_error(const FetchFailure& failure);

// A piece of the body; a failure ends the request.
using PieceSink = std::function<Result<void, std::error_code>(std::string_view)>;
// Sees the status before any byte of the body; false reads no body at all.
using StatusCheck = std::function<bool(int status)>;

// Answers the status once the whole body has been handed over (or the status alone when
// `wants_body` refused it).
runtime::asio::awaitable<Result<int, FetchFailure>> fetch_capped(const http::Client& client, std::string url,
                                                                 std::uint64_t cap, std::chrono::milliseconds stall,
                                                                 StatusCheck wants_body, PieceSink sink);

}  // namespace nimbrel::app::updates
