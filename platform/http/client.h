#pragma once
// The process's HTTP client: libcurl under a single worker thread, awaited
// from Asio coroutines on any executor.
//
// Why a worker thread and not curl's socket callbacks on an io_context: the
// client is shared by the whole process while its callers run on whatever
// io_context they like. One thread that owns the curl multi handle (driven
// by curl_multi_poll, woken by curl_multi_wakeup) keeps every curl call on
// one thread without strands or locks around curl, and ties the client to
// no executor. Completions are posted to the awaiting coroutine's executor.
//
// Cancellation: a cancellation slot emitted on send(), open() or next()
// (a time-out through awaitable operators, a task abort) stops the transfer
// at once; its curl handle is removed and freed on the worker, after which
// no curl callback can reach it. The io_context an operation was started on
// must outlive the operation.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/http/error.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nimbrel::http {

namespace detail {
struct ClientHandle;
struct Transfer;
}  // namespace detail

enum class HttpVersion {
  automatic,   // HTTP/2 over TLS where the server offers it, else HTTP/1.1
  http1_only,  // the TLS handshake offers only http/1.1
};

// What bounds a request unless its client or the request itself says otherwise: a server
// that takes the connection and never answers, or answers a byte now and then, must not
// hold its caller for ever.
inline constexpr std::chrono::milliseconds default_request_deadline = std::chrono::minutes(5);
inline constexpr std::chrono::seconds default_speed_window = std::chrono::seconds(60);
inline constexpr long default_min_bytes_per_second = 1024;

struct ClientOptions {
  // Unset: curl's own connect limit (300 s). Requests may override the limits below.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // The whole exchange, body included. Unset: no limit.
  std::optional<std::chrono::milliseconds> timeout = default_request_deadline;
  // A transfer that moves fewer than min_bytes_per_second on average over this long (whole
  // seconds), waiting for the answer included, fails as timed out, however long the whole may
  // take. Unset: no such limit.
  std::optional<std::chrono::seconds> stall_timeout = default_speed_window;
  long min_bytes_per_second = default_min_bytes_per_second;
  bool follow_redirects = true;
  long max_redirects = 10;
  // Certificate and host name checks off. Only for an environment that asks for it.
  bool insecure = false;
  // PEM certificates trusted in addition to the system's CA store.
  std::optional<std::filesystem::path> extra_ca_file;
  HttpVersion version = HttpVersion::automatic;
  // A streamed body stops being read from the network while this much is
  // waiting for the consumer.
  std::size_t stream_buffer_bytes = 256 * 1024;
};

// The body of an answer, piece by piece. Dropping it stops the transfer.
class ResponseStream {
 public:
  ResponseStream() = default;
  ResponseStream(ResponseStream&& other) noexcept = default;
  ResponseStream& operator=(ResponseStream&& other) noexcept;
  ~ResponseStream();

  const ResponseHead& head() const { return head_; }
  int status() const { return head_.status; }
  const HeaderList& headers() const { return head_.headers; }

  // The next piece of the body (never empty), std::nullopt at its end, or the
  // failure that ended it. One call at a time.
  boost::asio::awaitable<Result<std::optional<std::string>, Error>> next();

 private:
  friend class Client;
  void abort() noexcept;

  std::shared_ptr<detail::ClientHandle> client_;
  std::shared_ptr<detail::Transfer> transfer_;
  ResponseHead head_;
};

// Cheap to copy; copies share one worker, one connection pool and one TLS set-up.
class Client {
 public:
  // Checks the options. curl is opened and the worker started at the first request, whose
  // setup error reports a failure there; an extra CA bundle opens curl here.
  static Result<Client, Error> create(ClientOptions options = {});

  // Sends the request and reads the whole answer.
  boost::asio::awaitable<Result<Response, Error>> send(Request request) const;

  // Sends the request and completes once the final answer's status and
  // headers are in; the body is then pulled from the stream.
  boost::asio::awaitable<Result<ResponseStream, Error>> open(Request request) const;

  // From now on an https request to `loopback_authority` ("127.0.0.1:{port}") is sent as to
  // `origin` ("https://host[:port]") over a connection to the loopback address, so that the
  // certificate and the Host are the origin's. Shared by every copy of the client.
  void connect_to(std::string loopback_authority, std::string origin) const;
  void drop_connect_to(std::string_view loopback_authority) const;

 private:
  explicit Client(std::shared_ptr<detail::ClientHandle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<detail::ClientHandle> handle_;
};

}  // namespace nimbrel::http
