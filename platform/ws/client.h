#pragma once
// A WebSocket client (RFC 6455) over plain TCP or TLS: one HTTP/1.1 upgrade request, then
// messages read one at a time.
//
// TLS: the process's profile (platform/http/tls_profile.h), ALPN "http/1.1" only, the
// system's trust store plus an optional PEM file, chain and host name checked and SNI set
// unless `insecure`. A redirect is never followed: every answer but 101 is returned as
// its status. Header values are never logged here, so a bearer token stays out of logs.
//
// Every open connection pings after `ping_after` without a frame from the peer while a
// read waits, and drops itself after `drop_after`; the waits run on the options' clock.
// Pings from the peer are answered with a pong of the same payload while reading.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>  // before task_clock.h, which needs it
#include <vector>

#include "platform/base/result.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/task_clock.h"

namespace nimbrel::ws {

namespace asio = runtime::asio;

struct Error {
  enum class Kind {
    setup,    // the client could not be built (TLS set-up, a bad URL)
    failed,   // no answer to the upgrade (DNS, connect, TLS, time-out), or the connection broke
    status,   // the server answered the upgrade with `status` (anything but 101)
    closed,   // the peer sent a Close frame (`close_code` when it carried one)
    cancelled,
  };
  Kind kind = Kind::failed;
  std::string text;
  int status = 0;
  std::string body;  // status: the answer's body, as sent
  std::optional<std::uint16_t> close_code;

  std::string message() const { return text; }
};

struct ClientOptions {
  bool insecure = false;  // no chain or host name check
  std::optional<std::filesystem::path> extra_ca_file;  // PEM, trusted besides the system's store
  std::chrono::milliseconds connect_timeout{10'000};   // DNS and TCP
  std::chrono::milliseconds open_timeout{30'000};      // TCP, TLS and the upgrade together
  std::chrono::milliseconds ping_after{30'000};
  std::chrono::milliseconds drop_after{60'000};
  std::chrono::milliseconds close_timeout{5'000};  // our Close sent until the connection ends
  std::size_t max_message_bytes = 4 * 1024 * 1024;  // a larger message is a protocol error
  std::shared_ptr<runtime::TaskClock> clock;        // the steady clock when none
};

// Sent in the given order after Host and before the protocol's own headers.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Message {
  bool binary = false;
  std::string payload;
};

class Connection {
 public:
  struct Impl;
  explicit Connection(std::shared_ptr<Impl> impl);
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Drops the connection: no Close frame.
  ~Connection();

  // The next text or binary message. Fails with closed on the peer's Close frame, with
  // failed on a read or protocol error, the end of the stream or silence; the connection
  // is then dropped. One read at a time.
  asio::awaitable<Result<Message, Error>> read();
  asio::awaitable<Result<void, Error>> send_text(std::string payload);
  asio::awaitable<Result<void, Error>> send_binary(std::string payload);
  asio::awaitable<Result<void, Error>> send_pong(std::string payload);
  // A Close frame without a status code.
  asio::awaitable<Result<void, Error>> send_close();
  // Closes the socket at once; a waiting read fails.
  void drop();

 private:
  std::shared_ptr<Impl> impl_;
};

class Client {
 public:
  // The TLS context is made (or shared) at the first TLS connection, whose setup error it gives.
  static Result<std::shared_ptr<Client>, Error> create(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& options() const { return options_; }

  // Upgrades a GET of `url` (http, https, ws or wss). Cancelling the wait closes the
  // connection being made.
  asio::awaitable<Result<Connection, Error>> open(std::string url, Headers headers) const;

 private:
  struct Tls;
  explicit Client(ClientOptions options);
  Result<std::shared_ptr<Tls>, Error> tls() const;
  static Result<std::shared_ptr<Tls>, Error> shared_tls(const ClientOptions& options);
  static Result<std::shared_ptr<Tls>, Error> make_tls(const ClientOptions& options);
  ClientOptions options_;
  mutable std::mutex tls_mutex_;
  mutable std::shared_ptr<Tls> tls_;  // made at the first TLS connection
};

// The client every upgrade of this system's servers uses: connect time-out 10 s, HTTP/1.1
// only, certificate checks off exactly when `insecure`.
Result<std::shared_ptr<Client>, Error> build_upgrade_client(bool insecure);

}  // namespace nimbrel::ws
