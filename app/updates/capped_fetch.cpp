/*
 * Streams a GET body into a caller's sink under two limits, a byte cap and a stall time that
 * restarts for each piece. fetch_capped opens the request, lets the status check decide about the
 * body, then loops over the pieces; the helpers above it build the failures, whose kind tells an
 * unreachable server from a body that broke off. The sink may already have received data when a
 * failure comes back, so discarding a partial result is the caller's task.
 */
#include "app/updates/capped_fetch.h"

#include "platform/runtime/timeout.h"

namespace nimbrel::app::updates {
namespace {

FetchFailure transport(http::ErrorKind kind, http::Stage stage, std::string message) {
  return {FetchFailure::Kind::transport, http::Error{kind, stage, std::move(message)}, {}};
}

FetchFailure too_large(std::uint64_t cap) {
  return {FetchFailure::Kind::too_large,
          http::Error{http::ErrorKind::protocol, http::Stage::body,
                      "the answer is larger than " + std::to_string(cap) + " bytes"},
          {}};
}

FetchFailure stalled(std::chrono::milliseconds stall, http::Stage stage) {
  return transport(http::ErrorKind::timeout, stage,
                   "no data for " + std::to_string(stall.count()) + " ms");
}

}  // namespace

std::string FetchFailure::message() const {
  if (kind == Kind::cut_short) return "download cut short: " + error.message();
  return server_unreachable(error).message();
}

ShellError fetch_error(const FetchFailure& failure) { return ShellError::unavailable(failure.message()); }

runtime::asio::awaitable<Result<int, FetchFailure>> fetch_capped(const http::Client& client, std::string url,
                                                                 std::uint64_t cap, std::chrono::milliseconds stall,
                                                                 StatusCheck wants_body, PieceSink sink) {
  auto request = http::Request::make("GET", std::move(url));
  // The whole request may take as long as the cap needs at a slow 64 KiB/s, beyond the
  // client's usual deadline.
  request.timeout = http::default_request_deadline + std::chrono::seconds(cap >> 16);
  auto opened = co_await runtime::with_timeout(stall, client.open(std::move(request)));
  // Two layers are unpacked: the outer result is empty when the stall time ran out, the inner one
  // carries the client's own error.
  if (!opened) co_return fail(stalled(stall, http::Stage::send));
  if (!*opened) co_return fail(FetchFailure{FetchFailure::Kind::transport, std::move(opened->error()), {}});
  http::ResponseStream stream = std::move(**opened);
  const int status = stream.status();
  if (wants_body && !wants_body(status)) co_return status;
  // This comes after the status check, so a refused status is reported as such whatever length it
  // announces. An answer without a length passes here and is held to the cap by the running count.
  if (auto announced = stream.head().content_length(); announced && *announced > cap) co_return fail(too_large(cap));
  std::uint64_t received = 0;
  while (true) {
    auto piece = co_await runtime::with_timeout(stall, stream.next());
    if (!piece) {
      FetchFailure cut = stalled(stall, http::Stage::body);
      // The head has arrived by now, so a stall counts as a broken-off body and not as an
      // unreachable server.
      cut.kind = FetchFailure::Kind::cut_short;
      co_return fail(std::move(cut));
    }
    if (!*piece) co_return fail(FetchFailure{FetchFailure::Kind::cut_short, std::move(piece->error()), {}});
    // An empty optional marks the regular end of the body.
    if (!**piece) co_return status;
    const std::string& bytes = ***piece;
    received += bytes.size();
    // Counting before the sink is called means it never sees a piece that crosses the cap. A body
    // of exactly the cap's size is accepted.
    if (received > cap) co_return fail(too_large(cap));
    if (auto taken = sink(bytes); !taken) {
      co_return fail(FetchFailure{FetchFailure::Kind::piece, {}, taken.error()});
    }
  }
}

}  // namespace nimbrel::app::updates
