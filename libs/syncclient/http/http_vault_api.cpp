/*
 * Carries out vault operations as HTTP requests and turns the answers into typed results or a
 * SyncError. An operation builds its URL, wraps the request in a builder that takes a token, and
 * hands that to send_authorized, which sends it and may send it again with a renewed token. The
 * operation then judges the status and reads the body under a size limit. Token, route and
 * deadline are shared by concurrent requests and guarded by a plain mutex held only for short
 * copies, while renewals queue on a separate asynchronous mutex that may be held across a
 * suspension.
 */
#include "libs/syncclient/http/http_vault_api.h"

#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "libs/contracts/wire_records.h"
#include "libs/syncclient/http/write_reply.h"

namespace nimbrel::syncclient {

namespace {

using namespace std::chrono_literals;

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Picks a fixed text by the stage that failed. Nothing from the error itself is passed on, which
// keeps details such as the URL out of the message.
SyncError transport_error(const http::Error& e) {
  switch (e.stage) {
    case http::Stage::build: return SyncError::offline("builder error");
    case http::Stage::send: return SyncError::offline("error sending request");
    case http::Stage::body: return SyncError::offline("request or response body error");
  }
  // Reached only by a stage value outside the cases above.
  return SyncError::offline("error sending request");
}


// The body up to `limit` bytes; with `cut`, a longer body is cut at limit + 1 bytes (the
// caller sees the excess), otherwise it is a body error.
SyncTask<std::string> read_bounded(http::ResponseStream& stream, std::size_t limit, bool cut) {
  // Collects pieces until the stream reports its end. A failed piece discards what was gathered,
  // so a caller never gets a partial body as a success unless it asked for the cut.
  std::string body;
  for (;;) {
    auto piece = co_await stream.next();
    if (!piece) co_return fail(transport_error(piece.error()));
    // A successful but empty optional marks the end of the body, as distinct from a failed read.
    if (!*piece) co_return body;
    // The first piece is often the whole body: taken, not copied.
    if (body.empty()) body = std::move(**piece);
    else body += **piece;
    // Checked after each piece, so the excess held in memory is at most one piece. A body of
    // exactly the limit passes.
    if (body.size() > limit) {
      if (!cut) co_return fail(SyncError::offline("request or response body error"));
      // With a limit of 4 and 9 bytes received, 5 are kept: enough to show that the body was too
      // long.
      body.resize(limit + 1);
      co_return body;
    }
  }
}

http::Request make_request(std::string method, const std::string& url, const std::string& token) {
  auto r = http::Request::make(std::move(method), url);
  r.header("Authorization", "Bearer " + token, true);
  r.connect_timeout = 10s;
  r.stall_timeout = 60s;
  // A redirect therefore comes back as an ordinary 3xx answer, and the bearer token is not sent on
  // to the address it names.
  r.follow_redirects = false;
  return r;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// Builds the request for a token; a body is shared, so a resend sends the same bytes.
auto builder(std::string method, std::string url, Headers headers = {},
             std::shared_ptr<const std::string> body = nullptr, std::string type = {}) {
  // The closure owns everything it captures, so it outlives the operation's locals. Each call
  // makes a fresh request, which lets the same builder serve the first attempt and the resend with
  // different tokens.
  return [method = std::move(method), url = std::move(url), headers = std::move(headers), body = std::move(body),
          type = std::move(type)](const std::string& token) {
    auto r = make_request(method, url, token);
    for (const auto& [name, value] : headers) r.header(name, value);
    // Without a body no Content-Type is set either, as for GET and DELETE.
    if (body) {
      r.header("Content-Type", type);
      r.body = body;
    }
    return r;
  };
}

}  // namespace

// The token is read through the member tokens_, since the parameter has been moved from by then.
// This relies on tokens_ being declared before token_ in the class, and on a non-null source.
HttpVaultApi::HttpVaultApi(http::Client client, std::string base_url, codec::Ulid vault,
                           std::shared_ptr<DeviceTokenSource> tokens)
    : client_(std::move(client)),
      base_(without_trailing_slashes(std::move(base_url))),
      vault_(vault.to_string()),
      tokens_(std::move(tokens)),
      token_(tokens_->token()) {}

std::shared_ptr<HttpVaultApi> HttpVaultApi::create(http::Client client, std::string base_url, codec::Ulid vault,
                                                   std::shared_ptr<DeviceTokenSource> tokens) {
  return std::make_shared<HttpVaultApi>(std::move(client), std::move(base_url), vault, std::move(tokens));
}

// Takes effect from the next URL that is built. A request whose builder already exists keeps its
// old address.
void HttpVaultApi::set_route(std::function<std::string(const std::string&)> route) {
  std::lock_guard lock(mutex_);
  route_ = std::move(route);
}

std::string HttpVaultApi::base_url() const {
  std::function<std::string(const std::string&)> route;
  {
    std::lock_guard lock(mutex_);
    // The function is copied and then called outside the lock. The mutex is not recursive, so a
    // route that called back into this object, say for current_token, would otherwise deadlock.
    route = route_;
  }
  return route ? without_trailing_slashes(route(base_)) : base_;
}

std::string HttpVaultApi::current_token() const {
  std::lock_guard lock(mutex_);
  return token_;
}

// Operations call this once and keep the result, so a resend after a renewal, and the later
// batches of missing_chunks, go to the same address as the first request.
std::string HttpVaultApi::api_url(std::string_view path) const {
  return base_url() + std::string(vault_routes::api_root) + std::string(path);
}

// Suppose two requests are refused with token T1. The first takes the lock and renews to T2; the
// second then finds that T2 differs from T1 and returns it without another renewal.
SyncTask<std::string> HttpVaultApi::renewed_token(std::string refused) {
  // Held across the wait for renew, which is why it is an asynchronous mutex: waiting requests
  // suspend instead of blocking their thread.
  auto guard = co_await renewal_.lock();
  if (!guard) co_return fail(SyncError::offline("error sending request"));
  // Another request renewed while this one waited: its token is the one to use.
  if (auto now = current_token(); now != refused) co_return now;
  // The same token has already failed to renew, so requests refused with it get the stored error
  // without asking the source again.
  if (failed_renewal_ && failed_renewal_->first == refused) co_return fail(failed_renewal_->second);
  auto renewed = co_await tokens_->renew();
  // Two outcomes count as failure: an error from the source, passed on as it is, and a success
  // without a token, which becomes an unauthorized error.
  if (!renewed || !*renewed) {
    auto error = renewed ? SyncError::unauthorized("device token refused and cannot be renewed") : renewed.error();
    failed_renewal_.emplace(std::move(refused), error);
    co_return fail(std::move(error));
  }
  {
    // The plain mutex is still needed under the renewal lock, because current_token reads token_
    // without taking that one.
    std::lock_guard lock(mutex_);
    token_ = **renewed;
  }
  failed_renewal_.reset();
  co_return std::move(**renewed);
}

// Passing no value removes the limit. Requests already sent keep the timeout they were given.
void HttpVaultApi::set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::lock_guard lock(mutex_);
  deadline_ = deadline;
}

bool HttpVaultApi::past_deadline() const {
  std::lock_guard lock(mutex_);
  return deadline_ && std::chrono::steady_clock::now() >= *deadline_;
}

// Works on a copy of the deadline, so the builder runs outside the lock.
std::optional<http::Request> HttpVaultApi::bounded(const Builder& build, const std::string& token) const {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  {
    std::lock_guard lock(mutex_);
    deadline = deadline_;
  }
  http::Request request = build(token);
  if (!deadline) return request;
  // Rounded up, so 0.3 ms left counts as 1 ms and not as zero. Only a deadline that has really
  // been reached gives no request.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  if (left <= 0ms) return std::nullopt;
  // The deadline can only shorten the limit: with 5 s left, a longer limit becomes 5000 ms and a
  // shorter one stays.
  request.timeout = std::min(request.timeout.value_or(http::default_request_deadline), left);
  return request;
}

// The remaining time is worked out anew for each send, so a resend gets only what the first
// attempt and the renewal left over. The builder is held by reference and must live until the task
// is done.
SyncTask<http::ResponseStream> HttpVaultApi::open_bounded(const Builder& build, const std::string& token) {
  auto request = bounded(build, token);
  if (!request) co_return fail(SyncError::offline(std::string(cycle_out_of_time)));
  auto stream = co_await client_.open(std::move(*request));
  if (!stream) {
    // A request stopped by the shortened timeout fails like any other transport error. Looking at
    // the clock afterwards gives it the cycle's own message instead.
    co_return fail(past_deadline() ? SyncError::offline(std::string(cycle_out_of_time)) : transport_error(stream.error()));
  }
  co_return std::move(*stream);
}

// The builder is taken by value so that it stays alive in this coroutine across both sends.
SyncTask<http::ResponseStream> HttpVaultApi::send_authorized(Builder build) {
  // This copy is the token the request really used. renewed_token compares it with the current one
  // to tell whether somebody else has renewed in the meantime.
  auto token = current_token();
  auto first = co_await open_bounded(build, token);
  if (!first) co_return fail(std::move(first.error()));
  if (first->status() != 401) co_return std::move(*first);
  *first = http::ResponseStream();  // dropped: the renewal may take a while
  auto renewed = co_await renewed_token(std::move(token));
  if (!renewed) co_return fail(std::move(renewed.error()));
  // The second answer is returned whatever its status, so a repeated 401 reaches the operation as
  // an ordinary answer and cannot cause a loop.
  co_return co_await open_bounded(build, *renewed);
}

SyncTask<std::string> HttpVaultApi::read_json_body(http::ResponseStream& stream) {
  return read_bounded(stream, MAX_JSON_REPLY, false);
}

// If the body cannot be read, the error is still built from the status with an empty document. The
// caller learns of the refusal, not of the failed read.
runtime::asio::awaitable<SyncError> HttpVaultApi::error_of(http::ResponseStream& stream) {
  int status = stream.status();
  auto body = co_await read_bounded(stream, MAX_JSON_REPLY, false);
  co_return api_error(status, body ? std::string_view(*body) : std::string_view());
}

SyncTask<WriteOutcome> HttpVaultApi::write_reply(http::ResponseStream& stream) {
  int status = stream.status();
  std::string body;
  // The status decides whether a body matters, so for other answers the stream is not read at all.
  if (write_reply_reads_body(status)) {
    auto read = co_await read_bounded(stream, MAX_JSON_REPLY, false);
    if (!read) {
      // An unreadable error body reads as no document; a success body must be read.
      if (status == 200) co_return fail(std::move(read.error()));
    } else {
      body = std::move(*read);
    }
  }
  // The meaning of the status is settled here and not in the three write operations, which pass on
  // whatever they were answered.
  co_return read_write_reply(status, body);
}

SyncTask<Manifest> HttpVaultApi::manifest(std::uint64_t since_rev) {
  const auto url = api_url(vault_routes::manifest_path(vault_, since_rev));
  auto build = builder("GET", url);
  auto answer = co_await send_authorized(std::move(build));
  if (!answer) co_return fail(std::move(answer.error()));
  if (answer->status() != 200) co_return fail(co_await error_of(*answer));
  auto body = co_await read_json_body(*answer);
  if (!body) co_return fail(std::move(body.error()));
  auto page = read_manifest(*body);
  // A 200 whose body does not parse is a failure of its own kind, separate from server and
  // transport errors.
  if (!page) co_return fail(unreadable_answer());
  co_return std::move(*page);
}

SyncTask<std::optional<Remote>> HttpVaultApi::file(std::string path) {
  const auto url = api_url(vault_routes::file_path(vault_, path));
  auto build = builder("GET", url);
  auto answer = co_await send_authorized(std::move(build));
  if (!answer) co_return fail(std::move(answer.error()));
  // An absent file is a successful answer without a value, so callers must tell it apart from an
  // error.
  if (answer->status() == 404) co_return std::nullopt;
  if (answer->status() != 200) co_return fail(co_await error_of(*answer));
  auto body = co_await read_json_body(*answer);
  if (!body) co_return fail(std::move(body.error()));
  auto remote = read_remote(*body);
  if (!remote) co_return fail(unreadable_answer());
  co_return std::optional<Remote>(std::move(*remote));
}

SyncTask<std::optional<std::string>> HttpVaultApi::get_chunk(contracts::ContentHash hash, std::uint64_t size) {
  const auto url = api_url(vault_routes::chunk_path(vault_, hash.as_str()));
  auto build = builder("GET", url);
  auto answer = co_await send_authorized(std::move(build));
  if (!answer) co_return fail(std::move(answer.error()));
  if (answer->status() == 404) co_return std::nullopt;
  if (answer->status() != 200) co_return fail(co_await error_of(*answer));
  // The minimum is taken in 64 bits before the cast. Asked for 100 bytes and sent 250, this
  // returns 101, so a caller comparing lengths notices the mismatch. The content is not checked
  // against the hash here.
  auto body = co_await read_bounded(*answer, static_cast<std::size_t>(std::min(size, MAX_CHUNK_BYTES)), true);
  if (!body) co_return fail(std::move(body.error()));
  co_return std::optional<std::string>(std::move(*body));
}

SyncTask<std::vector<contracts::ContentHash>> HttpVaultApi::missing_chunks(std::vector<contracts::ContentHash> hashes) {
  std::vector<contracts::ContentHash> result;
  // Nothing to ask about, so no request is sent.
  if (hashes.empty()) co_return result;
  const auto url = api_url(vault_routes::path(vault_routes::missing_chunks, vault_));
  // Splits the question into batches sent one after another. If a batch held 100 hashes, 250 of
  // them would go out from positions 0, 100 and 200, the last with 50.
  for (std::size_t from = 0; from < hashes.size(); from += MISSING_BATCH) {
    std::string text = "{\"hashes\":[";
    for (std::size_t i = from; i < std::min(hashes.size(), from + MISSING_BATCH); ++i) {
      // Compared with from, not with zero, so that later batches do not begin with a comma.
      if (i > from) text += ',';
      // Inserted without escaping, which relies on a hash's text containing no quotes or
      // backslashes.
      text += '"' + hashes[i].as_str() + '"';
    }
    text += "]}";
    auto body = std::make_shared<const std::string>(std::move(text));
    auto build = builder("POST", url, {}, body, "application/json");
    auto answer = co_await send_authorized(std::move(build));
    if (!answer) co_return fail(std::move(answer.error()));
    if (answer->status() != 200) co_return fail(co_await error_of(*answer));
    auto reply = co_await read_json_body(*answer);
    if (!reply) co_return fail(std::move(reply.error()));
    auto missing = read_missing(*reply);
    if (!missing) co_return fail(unreadable_answer());
    // Results are appended in batch order. An error in a later batch returns only the error, and
    // what was collected so far is dropped.
    for (auto& h : missing->missing) result.push_back(std::move(h));
  }
  co_return result;
}

SyncTask<void> HttpVaultApi::put_chunk(contracts::ContentHash hash, ChunkBytes bytes) {
  const auto url = api_url(vault_routes::chunk_path(vault_, hash.as_str()));
  // The shared bytes are handed over as the body itself, so a resend needs no second copy of the
  // chunk.
  auto build = builder("PUT", url, {}, std::move(bytes), "application/octet-stream");
  auto answer = co_await send_authorized(std::move(build));
  if (!answer) co_return fail(std::move(answer.error()));
  // Both 200 and 204 mean stored, and the body of such an answer is left unread.
  if (answer->status() != 200 && answer->status() != 204) co_return fail(co_await error_of(*answer));
  co_return Result<void, SyncError>();
}

SyncTask<WriteOutcome> HttpVaultApi::put_file(std::string path, std::uint64_t parent_rev, contracts::ContentHash hash,
                                              std::vector<contracts::ChunkRef> chunks) {
  const auto url = api_url(vault_routes::file_path(vault_, path));
  // Only the list of chunk references is sent, not the contents, which travel separately through
  // put_chunk.
  auto body = std::make_shared<const std::string>("{\"chunks\":" + contracts::chunk_refs_json(chunks) + "}");
  Headers headers = {{"x-parent-rev", std::to_string(parent_rev)}, {"x-hash", hash.as_str()}};
  auto build = builder("PUT", url, std::move(headers), std::move(body), "application/json");
  auto answer = co_await send_authorized(std::move(build));
  if (!answer) co_return fail(std::move(answer.error()));
  co_return co_await write_reply(*answer);
}

SyncTask<WriteOutcome> HttpVaultApi::delete_file(std::string path, std::uint64_t parent_rev) {
  const auto url = api_url(vault_routes::file_path(vault_, path));
  // The revision the caller's change is based on goes in a header here, as in put_file, while
  // rename puts it into the JSON body.
  Headers headers = {{"x-parent-rev", std::to_string(parent_rev)}};
  auto build = builder("DELETE", url, std::move(headers));
  auto answer = co_await send_authorized(std::move(build));
  if (!answer) co_return fail(std::move(answer.error()));
  co_return co_await write_reply(*answer);
}

SyncTask<WriteOutcome> HttpVaultApi::rename(std::string from, std::string to, std::uint64_t parent_rev) {
  const auto url = api_url(vault_routes::path(vault_routes::rename, vault_));
  nlohmann::json doc = {{"from", from}, {"parentRev", parent_rev}, {"to", to}};
  // Bytes that are not valid UTF-8 are written as the replacement character. The default handler
  // would throw an exception on such a path.
  auto body = std::make_shared<const std::string>(doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  auto build = builder("POST", url, {}, std::move(body), "application/json");
  auto answer = co_await send_authorized(std::move(build));
  if (!answer) co_return fail(std::move(answer.error()));
  co_return co_await write_reply(*answer);
}

}  // namespace nimbrel::syncclient
