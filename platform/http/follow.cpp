/*
 * Sends the request, and while the answer is a redirect with a usable Location, rewrites the same
 * Request and sends it again. Any other answer, or a failed open, goes back to the caller as it
 * is.
 */
#include "platform/http/follow.h"

#include <chrono>

#include "platform/url/parse.h"

namespace nimbrel::http {

namespace {

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Error redirect_error(std::string text) { return Error{ErrorKind::redirect, Stage::send, std::move(text)}; }

}  // namespace

boost::asio::awaitable<Result<ResponseStream, Error>> open_following(const Client& client, Request request,
                                                                     long max_redirects) {
  using clock = std::chrono::steady_clock;
  // A fixed end point shared by the hops: with a 30 s time-out and 12 s spent on the first hop,
  // the second gets at most 18 s.
  const auto deadline = request.timeout ? std::optional(clock::now() + *request.timeout) : std::nullopt;
  request.follow_redirects = false;
  for (long hop = 0;; ++hop) {
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock::now());
      if (left.count() <= 0) co_return fail(Error{ErrorKind::timeout, Stage::send, "timed out"});
      request.timeout = left;
    }
    auto opened = co_await client.open(request);
    if (!opened) co_return opened;
    const auto location = opened->head().header("Location");
    if (!is_redirect(opened->status()) || !location || location->empty()) co_return opened;
    // Checked after the answer arrives: a limit of 10 allows 11 requests, and 0 fails on the first
    // redirect.
    if (hop >= max_redirects) co_return fail(redirect_error("too many redirects"));
    auto base = url::parse(request.url);
    // A relative Location is resolved against the URL of the current hop, not the first one.
    auto next = base ? url::parse(*location, *base) : url::parse(*location);
    if (!next) co_return fail(redirect_error("redirect to an address that does not parse"));
    if (next->scheme != "http" && next->scheme != "https") {
      co_return fail(redirect_error("redirect to a scheme other than http or https"));
    }
    // Only 303 changes the method and drops the body; HEAD stays HEAD.
    if (opened->status() == 303 && request.method != "HEAD") {
      request.method = "GET";
      request.body.reset();
    }
    request.url = next->href();
    // The stream of the redirect goes here, which stops its transfer.
  }
}

}  // namespace nimbrel::http
