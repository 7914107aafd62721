#pragma once
// Internal: one request in flight. Built on the caller's thread, then owned
// by the worker, which alone calls curl on it. The consumer of a streamed body
// meets the worker only in `StreamState`, under its mutex.
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/http/address_policy.h"
#include "platform/http/client.h"
#include "platform/http/error.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/http/tls_trust.h"

namespace nimbrel::http::detail {

template <class T>
using Completion = std::move_only_function<void(T)>;

using ChunkResult = Result<std::optional<std::string>, Error>;

enum class Mode { whole, streamed };

struct StreamState {
  std::mutex mutex;
  std::string pending;  // received, not yet taken by the consumer
  bool finished = false;
  std::optional<Error> failure;
  bool paused = false;            // the worker paused the transfer (pending is full)
  bool resume_requested = false;  // the consumer asked the worker to resume it
  Completion<ChunkResult> reader;  // a consumer waiting in next()
};

struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  std::uint64_t id = 0;
  Mode mode = Mode::whole;
  std::size_t buffer_limit = 0;
  bool follow = false;
  std::atomic<bool> cancel_requested{false};

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* connect_to = nullptr;
  std::shared_ptr<const std::string> body;
  std::shared_ptr<const TlsTrust> trust;  // its certificates are read in curl's TLS callback
  std::shared_ptr<const AddressPolicy> policy;
  bool address_refused = false;  // worker only: the policy turned an address away
  // What an error text must never contain.
  std::string url;
  std::string query;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Worker thread only.
  ResponseHead head;
  bool head_done = false;
  std::string whole_body;
  Completion<Result<Response, Error>> on_response;   // Mode::whole
  Completion<Result<ResponseHead, Error>> on_head;   // Mode::streamed

  StreamState stream;

  // Curl's callbacks, on the worker.
  void header_line(std::string_view line);
  std::size_t body_bytes(const char* data, std::size_t size);

  // Ends the transfer after curl let go of it (worker thread).
  void succeed(long status);
  void fail(Error error);

  // Frees the curl handle; the worker calls it once the handle left the multi handle.
  void release_curl() noexcept;

 private:
  void finish_head();
};

// Loopback authorities ("127.0.0.1:{port}") whose https requests go to another origin over a
// connection to that loopback address: a tunnel's forwarder standing in for the server.
struct ConnectMap {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> origins;  // authority -> "https://host[:port]"
};

struct Settings {
  ClientOptions options;
  std::shared_ptr<const TlsTrust> trust;
  std::shared_ptr<ConnectMap> connect_map = std::make_shared<ConnectMap>();
};

// Checks the request and prepares its curl handle. Nothing is sent.
Result<std::shared_ptr<Transfer>, Error> build_transfer(const Settings& settings, Request request, Mode mode,
                                                        std::uint64_t id);

}  // namespace nimbrel::http::detail
