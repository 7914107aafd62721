/*
 * Opens WebSocket connections over TCP or TLS and reads, writes, pings and closes them as
 * coroutines. Client::open parses the URL, picks a strand and builds the stream for the transport;
 * open_on_strand then resolves, connects and upgrades it under two deadlines and starts
 * keep_alive. Later calls on a Connection are carried to the same strand, so the flags in Impl
 * need no lock. Writes queue on an async mutex. A failed read, a long silence or the end of the
 * Connection leads to Impl::drop, which closes the socket and stops keep_alive.
 */
#include "platform/ws/client.h"

#include <map>
#include <mutex>

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/http/tls_profile.h"
#include "platform/ws/frame_bounded.h"
#include "platform/runtime/async_mutex.h"
#include "platform/runtime/exception_text.h"
#include "platform/url/parse.h"

namespace nimbrel::ws::detail {

// A read's handler that says its completion continues the reader's own work. A read that
// finds its bytes at once then completes on the reading thread, where it would otherwise be
// queued for another runtime thread and wake it: with a thread idle, each frame would move
// the connection to the other thread and back.
template <class Handler>
struct ContinuingHandler {
  Handler handler;
  template <class... Args>
  void operator()(Args&&... args) {
    std::move(handler)(std::forward<Args>(args)...);
  }
  // Asio finds this hook by argument-dependent lookup on the handler's type; the pointer itself is
  // not needed.
  friend bool asio_handler_is_continuation(ContinuingHandler*) { return true; }
};

}  // namespace nimbrel::ws::detail

// The handler keeps the executor, cancellation slot and allocator of the one it wraps.
namespace boost::asio {
// Without this specialization Asio would see a plain wrapper with no associations, and a cancelled
// co_await would not reach the read underneath.
template <template <typename, typename> class Associator, typename Handler, typename DefaultCandidate>
struct associator<Associator, nimbrel::ws::detail::ContinuingHandler<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const nimbrel::ws::detail::ContinuingHandler<Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler);
  }
  // The candidate is what Asio falls back on when the wrapped handler has no association of its
  // own.
  static auto get(const nimbrel::ws::detail::ContinuingHandler<Handler>& h, const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.handler, c);
  }
};
}  // namespace boost::asio

namespace nimbrel::ws {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace beast_http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;
using runtime::Clock;
using ErrorCode = boost::system::error_code;

// Errors come back as the first tuple element and are not thrown, so each co_await below can be
// followed by a plain check.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

Error error(Error::Kind kind, std::string text) {
  Error e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

// Whole seconds are shortened: 10000 ms reads "10 s", while 1500 ms stays "1500 ms".
std::string seconds_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

struct Target {
  bool tls = false;
  std::string host;         // for DNS, TLS and the host name check: no brackets
  bool host_is_name = true;  // SNI only for names
  std::string port;
  std::string host_header;  // host[:port]
  std::string path;         // path and query
};

Result<Target, Error> parse_target(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed || !parsed->host || parsed->host->text.empty() || parsed->has_opaque_path()) {
    return fail(error(Error::Kind::setup, "not a WebSocket URL"));
  }
  Target t;
  const std::string& scheme = parsed->scheme;
  // The http and https schemes are taken as the plain and TLS forms of ws and wss.
  if (scheme == "https" || scheme == "wss") {
    t.tls = true;
  } else if (scheme != "http" && scheme != "ws") {
    return fail(error(Error::Kind::setup, "unsupported scheme: " + scheme));
  }
  t.host_header = parsed->host->text;
  t.host = parsed->host->text;
  // Cuts the first and last character, the brackets: "[::1]" has 5, so 3 are kept from position 1.
  // The header form set above keeps them.
  if (parsed->host->kind == url::Host::Kind::ipv6) t.host = t.host.substr(1, t.host.size() - 2);
  t.host_is_name = parsed->host->kind == url::Host::Kind::domain;
  if (parsed->port) {
    t.port = std::to_string(*parsed->port);
    t.host_header += ":" + t.port;
  } else {
    // The default port is needed for the connect but is not added to the Host header.
    t.port = t.tls ? "443" : "80";
  }
  t.path = parsed->pathname();
  if (parsed->query) t.path += "?" + *parsed->query;
  return t;
}

// Protocol headers after the caller's, in the order servers of this system expect.
void order_headers(websocket::request_type& request, const Headers& headers) {
  // Copies the key before the fields are erased. The stream made this key and checks the server's
  // answer against it, so the same value has to go back in.
  const std::string key(request[beast_http::field::sec_websocket_key]);
  for (auto field : {beast_http::field::user_agent, beast_http::field::connection, beast_http::field::upgrade,
                     beast_http::field::sec_websocket_version, beast_http::field::sec_websocket_key}) {
    request.erase(field);
  }
  // insert adds and does not replace, so a name the caller gives twice is sent twice. The Host
  // field is not erased above and keeps its place before these.
  for (const auto& [name, value] : headers) request.insert(name, value);
  request.insert("Connection", "Upgrade");
  request.insert("Upgrade", "websocket");
  request.insert("sec-websocket-version", "13");
  request.insert("sec-websocket-key", key);
}

}  // namespace

struct Client::Tls {
  Tls() : context(ssl::context::tls_client) {}
  ssl::context context;
};

// Everything below runs on `strand`.
struct Connection::Impl {
  Impl(Strand strand, std::shared_ptr<runtime::TaskClock> clock, const ClientOptions& options)
      : strand(std::move(strand)), clock(std::move(clock)), ping_after(options.ping_after),
        drop_after(options.drop_after) {}
  virtual ~Impl() = default;

  virtual asio::awaitable<Result<Message, Error>> read_message() = 0;
  virtual asio::awaitable<ErrorCode> write(std::string payload, bool binary) = 0;
  virtual asio::awaitable<ErrorCode> ping() = 0;
  virtual asio::awaitable<ErrorCode> pong(std::string payload) = 0;
  virtual asio::awaitable<ErrorCode> close() = 0;
  virtual void close_socket() = 0;

  // Any frame ends the silence, and clearing `pinged` lets the next silence have its own ping.
  void heard() {
    last_heard = clock->now();
    pinged = false;
  }
  void drop() {
    if (dropped) return;
    // Set before the socket closes: finish_read uses the flag to tell a read ended by a drop from
    // one its caller cancelled. It also makes a second drop do nothing.
    dropped = true;
    close_socket();
    // A signal is emitted only at a task that still runs: its handler goes with the task.
    if (keep_alive_running) keep_alive_stop.emit(asio::cancellation_type::terminal);
  }

  Strand strand;
  std::shared_ptr<runtime::TaskClock> clock;
  std::chrono::milliseconds ping_after;
  std::chrono::milliseconds drop_after;
  Clock::time_point last_heard{};
  // Silence is counted only while this is set, since without a waiting read nobody takes frames
  // off the socket.
  bool reading = false;
  bool pinged = false;
  // Set by keep_alive just before it drops, so the read that ends can report the silence as the
  // cause.
  bool silent_too_long = false;
  bool dropped = false;
  // True from just before keep_alive is spawned until its frame goes away.
  bool keep_alive_running = false;
  asio::cancellation_signal keep_alive_stop;
  runtime::AsyncMutex writes;  // one control or data write at a time
};

namespace {

template <class Next>
struct StreamImpl final : Connection::Impl {
  template <class... Args>
  StreamImpl(Strand strand, std::shared_ptr<runtime::TaskClock> clock, const ClientOptions& options,
             Args&&... next)
      : Impl(strand, std::move(clock), options), close_timeout(options.close_timeout), ws(std::forward<Args>(next)...) {
    ws.read_message_max(options.max_message_bytes);
    // The stream calls this during a read when a ping, pong or close arrives. Without it a peer
    // that only answers pings would count as silent and be dropped.
    ws.control_callback([this](websocket::frame_type, beast::string_view) { heard(); });
  }

  asio::awaitable<Result<Message, Error>> read_message() override {
    reading = true;
    // Restarts the count, so the time the caller spent between two reads is not held against the
    // peer.
    heard();
    if (ws.next_layer().holds_data_frame()) {
      // Already here whole: read it now, with no wait and nothing posted.
      ErrorCode ec;
      // This blocking read would hold up the strand's thread if bytes were missing, hence the
      // check before it.
      ws.read(buffer, ec);
      co_return finish_read(ec);
    }
    // The read is started through a function of our own so that the awaiting handler can be
    // wrapped before the stream sees it.
    auto read = [this](auto handler) {
      ws.async_read(buffer, detail::ContinuingHandler<decltype(handler)>{std::move(handler)});
    };
    auto [ec, n] = co_await asio::async_initiate<decltype(use_tuple), void(ErrorCode, std::size_t)>(std::move(read),
                                                                                                     use_tuple);
    co_return finish_read(ec);
  }

  // Both read paths end here. Any error ends the connection; a success hands out the message and
  // empties the buffer.
  Result<Message, Error> finish_read(const ErrorCode& ec) {
    reading = false;
    if (ec) {
      Error e = error(Error::Kind::failed, ec.message());
      // The order of these tests matters: a drop for silence also ends the read with
      // operation_aborted, so silent_too_long has to be looked at before that code.
      if (ec == websocket::error::closed) {
        e.kind = Error::Kind::closed;
        e.text = "closed by the peer";
        // A Close without a code leaves close_code unset.
        if (ws.reason().code != websocket::close_code::none) e.close_code = ws.reason().code;
      } else if (silent_too_long) {
        e.text = "no frame for " + seconds_text(drop_after);
      } else if (ec == asio::error::operation_aborted) {
        e.kind = dropped ? Error::Kind::failed : Error::Kind::cancelled;
        if (dropped) e.text = "dropped";
      }
      // Applies to a cancelled read too: it can stop in the middle of a frame, and a later read
      // could not find its place in the stream.
      drop();
      return fail(std::move(e));
    }
    heard();
    Message message{!ws.got_text(), beast::buffers_to_string(buffer.data())};
    // The next read appends to this buffer, so leftovers would become the start of the next
    // message.
    buffer.consume(buffer.size());
    return message;
  }
  asio::awaitable<ErrorCode> write(std::string payload, bool binary) override {
    // The option holds for the message that starts next. The caller has the `writes` lock, so no
    // other write can change it in between.
    ws.binary(binary);
    // The payload was taken by value and lives in this coroutine's frame until the write has
    // finished, as the buffer only points at it.
    auto [ec, n] = co_await ws.async_write(asio::buffer(payload), use_tuple);
    co_return ec;
  }
  asio::awaitable<ErrorCode> ping() override {
    auto [ec] = co_await ws.async_ping({}, use_tuple);
    co_return ec;
  }
  asio::awaitable<ErrorCode> pong(std::string payload) override {
    // A control frame carries at most 125 bytes. A longer payload is answered with an error here,
    // before the fixed-size ping_data would throw.
    if (payload.size() > websocket::ping_data::static_capacity) co_return websocket::error::bad_control_size;
    auto [ec] = co_await ws.async_pong(websocket::ping_data(payload.data(), payload.size()), use_tuple);
    co_return ec;
  }
  asio::awaitable<ErrorCode> close() override {
    // A peer that answers the Close but never ends the connection would hold the close for
    // ever: the engine's own timer ends the wait for the answer and the teardown.
    ws.set_option(websocket::stream_base::timeout{close_timeout, websocket::stream_base::none(), false});
    auto [ec] = co_await ws.async_close(websocket::close_reason(), use_tuple);
    co_return ec;
  }
  void close_socket() override {
    // Errors are ignored because the socket may already be closed: drop, a watchdog and a failed
    // open can each come here.
    ErrorCode ignored;
    beast::get_lowest_layer(ws).shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).close(ignored);
  }

  std::chrono::milliseconds close_timeout;
  websocket::stream<detail::FrameBounded<Next>> ws;
  beast::flat_buffer buffer;
};

using PlainImpl = StreamImpl<tcp::socket>;
using TlsImpl = StreamImpl<ssl::stream<tcp::socket>>;

// Pings after `ping_after` of silence while a read waits, drops after `drop_after`.
asio::awaitable<void> keep_alive(std::shared_ptr<Connection::Impl> impl) {
  // Clears the flag however the coroutine ends, including when its frame is destroyed, so that
  // drop does not signal a task that is gone.
  struct Running {
    Connection::Impl& impl;
    ~Running() { impl.keep_alive_running = false; }
  } running{*impl};
  for (;;) {
    if (impl->dropped) co_return;
    const auto now = impl->clock->now();
    // With no read waiting there is no silence to measure, so the state is looked at again after
    // ping_after.
    Clock::time_point next = now + impl->ping_after;
    if (impl->reading) {
      const auto silent = now - impl->last_heard;
      if (silent >= impl->drop_after) {
        impl->silent_too_long = true;
        // Cleared before the drop, which would otherwise emit the stop signal at this very task.
        impl->keep_alive_running = false;
        impl->drop();
        co_return;
      }
      if (silent >= impl->ping_after && !impl->pinged) {
        // Set before the waits below: a frame heard during them clears it again, and setting it
        // afterwards would wipe that out.
        impl->pinged = true;
        auto guard = co_await impl->writes.lock();
        if (!guard) co_return;
        // The wait for the lock may have been long, and the connection can have been dropped
        // meanwhile.
        if (impl->dropped) co_return;
        (void)co_await impl->ping();  // a broken connection shows in the read
        // Time has passed in the ping, so the loop takes a new `now` before it works out the next
        // wake-up.
        continue;
      }
      // Both limits count from the last frame, not from the ping. With ping_after 20 s and
      // drop_after 50 s, a last frame at 100 s means a ping at 120 s and a drop at 150 s.
      next = impl->last_heard + (impl->pinged ? impl->drop_after : impl->ping_after);
    }
    auto slept = co_await impl->clock->sleep_until(next);
    // The sleep fails when it is cancelled, which is how drop ends this task.
    if (!slept) co_return;
  }
}

// A watchdog on the clock: closes the socket (and stops the resolver) when the deadline
// passes before `done` is emitted.
struct Watchdog {
  asio::cancellation_signal done;
  bool fired = false;
  bool running = true;
  // `connecting` is stopped once after the connect and again by Stop, when its watch may already
  // have ended; the flag guards that second call.
  void stop() {
    if (running) done.emit(asio::cancellation_type::terminal);
  }
};

asio::awaitable<void> watch(std::shared_ptr<Watchdog> dog, std::shared_ptr<runtime::TaskClock> clock,
                            Clock::time_point deadline, std::shared_ptr<Connection::Impl> impl,
                            std::shared_ptr<tcp::resolver> resolver) {
  struct Running {
    Watchdog& dog;
    ~Running() { dog.running = false; }
  } running{*dog};
  auto slept = co_await clock->sleep_until(deadline);
  if (!slept) co_return;
  // Raised before anything is cancelled, so the work that wakes up finds it and reports a timeout,
  // not a cancellation.
  dog->fired = true;
  // The open may be in the lookup or already using the socket, so both are ended; the one not in
  // use has nothing to stop.
  resolver->cancel();
  impl->close_socket();
}

// Tries the addresses in turn, each on a socket made close-on-exec as it is created: no
// program this process starts (a web view's helpers, an opener) may hold the connection.
template <class StopTrying>
asio::awaitable<ErrorCode> connect_close_on_exec(tcp::socket& socket, const tcp::resolver::results_type& endpoints,
                                                 StopTrying stop_trying) {
  // Returned as it stands when the address list is empty.
  ErrorCode last = asio::error::host_not_found;
  for (const auto& entry : endpoints) {
    // A deadline that passed has closed the old socket, and the next attempt would open a new one
    // that no watch closes.
    if (stop_trying()) break;
    const tcp::endpoint endpoint = entry.endpoint();
    ErrorCode ignored;
    // The socket still holds the failed attempt, and assign refuses a socket that is open.
    socket.close(ignored);
    const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
      last = ErrorCode(errno, asio::error::get_system_category());
      continue;
    }
    // On success the socket owns `fd` and closes it later. On failure it is still ours to close.
    if (socket.assign(endpoint.protocol(), fd, last)) {
      ::close(fd);
      continue;
    }
    auto [ec] = co_await socket.async_connect(endpoint, use_tuple);
    if (!ec) co_return ec;
    last = ec;
    // An abort comes from a deadline or a cancelled caller and says nothing about this address, so
    // the next one is not tried.
    if (ec == asio::error::operation_aborted) break;
  }
  co_return last;
}

template <class ImplType>
asio::awaitable<Result<Connection, Error>> open_on_strand(std::shared_ptr<ImplType> impl, Target target,
                                                          Headers headers, ClientOptions options) {
  auto& ws = impl->ws;
  auto& socket = beast::get_lowest_layer(ws);
  auto clock = impl->clock;
  auto resolver = std::make_shared<tcp::resolver>(impl->strand);
  const auto start = clock->now();
  auto whole = std::make_shared<Watchdog>();
  auto connecting = std::make_shared<Watchdog>();
  // The watch takes shared pointers by value, so it may outlive this function's locals. Binding
  // the slot lets stop() end its sleep.
  auto spawn_watch = [&](std::shared_ptr<Watchdog> dog, Clock::time_point deadline) {
    auto op = watch(dog, clock, deadline, impl, resolver);
    asio::co_spawn(impl->strand, std::move(op), asio::bind_cancellation_slot(dog->done.slot(), asio::detached));
  };
  // Both deadlines count from one start. If connect_timeout is 10 s and the lookup takes 4 s, 6 s
  // remain for all the addresses together, while open_timeout also covers TLS and the upgrade.
  spawn_watch(whole, start + options.open_timeout);
  spawn_watch(connecting, start + options.connect_timeout);
  // Stops both watches on each way out. A watch left running after a successful open would close
  // the live connection at its deadline.
  struct Stop {
    Watchdog& a;
    Watchdog& b;
    ~Stop() {
      a.stop();
      b.stop();
    }
  } stop{*whole, *connecting};
  auto failure = [&](std::string what, const ErrorCode& ec) {
    impl->close_socket();
    // The deadlines are asked first because they too show up as operation_aborted. The whole one
    // goes before the connect one, as both may have fired.
    if (whole->fired) return error(Error::Kind::failed, "no upgrade within " + seconds_text(options.open_timeout));
    if (connecting->fired) {
      return error(Error::Kind::failed, what + ": timed out after " + seconds_text(options.connect_timeout));
    }
    if (ec == asio::error::operation_aborted) return error(Error::Kind::cancelled, what + ": cancelled");
    return error(Error::Kind::failed, what + ": " + ec.message());
  };

  auto [resolve_ec, endpoints] = co_await resolver->async_resolve(target.host, target.port, use_tuple);
  if (resolve_ec) co_return fail(failure("resolve " + target.host, resolve_ec));
  auto connect_ec = co_await connect_close_on_exec(socket, endpoints,
                                                   [&] { return whole->fired || connecting->fired; });
  if (connect_ec) co_return fail(failure("connect to " + target.host_header, connect_ec));
  // The connect phase is over: TLS and the upgrade are held to open_timeout alone.
  connecting->stop();
  ErrorCode ignored;
  // Small frames go out at once and do not wait to be joined with others. A failure costs only
  // delay, so it is ignored.
  socket.set_option(tcp::no_delay(true), ignored);

  if constexpr (std::is_same_v<ImplType, TlsImpl>) {
    auto& tls = ws.next_layer().next_layer();
    // Server name indication is defined for host names only, so an IP literal is left out.
    if (target.host_is_name && SSL_set_tlsext_host_name(tls.native_handle(), target.host.c_str()) != 1) {
      co_return fail(error(Error::Kind::failed, "TLS: the host name cannot be sent"));
    }
    // Checks that the certificate was issued for this host. It has to be in place before the
    // handshake, which calls it.
    if (!options.insecure) tls.set_verify_callback(ssl::host_name_verification(target.host));
    auto [tls_ec] = co_await tls.async_handshake(ssl::stream_base::client, use_tuple);
    if (tls_ec) co_return fail(failure("TLS handshake with " + target.host, tls_ec));
  }

  // The stream runs the decorator while async_handshake builds the request, so it must be set
  // before that call.
  ws.set_option(websocket::stream_base::decorator(
      [headers = std::move(headers)](websocket::request_type& request) { order_headers(request, headers); }));
  websocket::response_type response;
  auto [upgrade_ec] = co_await ws.async_handshake(response, target.host_header, target.path, use_tuple);
  // A server that answers with an ordinary HTTP response is reported apart from other failures,
  // with its status and body, so the caller can act on them.
  if (upgrade_ec == websocket::error::upgrade_declined && !whole->fired) {
    impl->close_socket();
    Error e = error(Error::Kind::status, "the server answered " + std::to_string(response.result_int()) +
                                             " in place of an upgrade");
    e.status = static_cast<int>(response.result_int());
    e.body = std::move(response.body());
    co_return fail(std::move(e));
  }
  if (upgrade_ec) co_return fail(failure("upgrade", upgrade_ec));
  // Comes only after the upgrade is accepted: until then the bytes passing through are an HTTP
  // answer and not frames.
  ws.next_layer().start_frames();

  impl->heard();
  // Set before the spawn, so a drop that comes before the task's first step still sends it the
  // stop signal.
  impl->keep_alive_running = true;
  // The task holds its own share of `impl` and keeps it alive until a drop ends it.
  auto alive = keep_alive(impl);
  asio::co_spawn(impl->strand, std::move(alive),
                 asio::bind_cancellation_slot(impl->keep_alive_stop.slot(), asio::detached));
  co_return Connection(std::move(impl));
}

// co_spawn has to hand over some value even when the operation gave none. An empty optional serves
// for that, and on_strand reads it as cancelled.
template <class T>
asio::awaitable<std::optional<Result<T, Error>>> optional_result(asio::awaitable<Result<T, Error>> op) {
  co_return co_await std::move(op);
}

// Runs `op` on the connection's strand; a cancelled wait or an exception becomes an error.
template <class T>
asio::awaitable<Result<T, Error>> on_strand(const Strand& strand, asio::awaitable<Result<T, Error>> op) {
  try {
    auto wrapped = optional_result(std::move(op));
    auto result = co_await asio::co_spawn(strand, std::move(wrapped), asio::use_awaitable);
    if (result) co_return std::move(*result);
    co_return fail(error(Error::Kind::cancelled, "cancelled"));
  } catch (...) {
    // Whatever was thrown is reported with the kind `cancelled`, and the text describes the
    // exception.
    co_return fail(error(Error::Kind::cancelled, runtime::detail::describe_exception(std::current_exception())));
  }
}

// `what` is 0 for text, 3 for binary, 1 for a pong and 2 for a close. The lock is held until the
// operation ends, so a ping from keep_alive cannot fall in between.
asio::awaitable<Result<void, Error>> write_locked(std::shared_ptr<Connection::Impl> impl, int what,
                                                  std::string payload) {
  auto guard = co_await impl->writes.lock();
  if (!guard) co_return fail(error(Error::Kind::cancelled, "cancelled"));
  // Asked after the lock is held, since the connection can be dropped while this write waits its
  // turn.
  if (impl->dropped) co_return fail(error(Error::Kind::failed, "dropped"));
  ErrorCode ec;
  if (what == 0 || what == 3) {
    ec = co_await impl->write(std::move(payload), what == 3);
  } else if (what == 1) {
    ec = co_await impl->pong(std::move(payload));
  } else {
    ec = co_await impl->close();
  }
  if (ec) co_return fail(error(Error::Kind::failed, ec.message()));
  co_return Result<void, Error>{};
}

asio::awaitable<Result<Message, Error>> read_on_strand(std::shared_ptr<Connection::Impl> impl) {
  // Looked at here and not in read(), because the flag belongs to the strand.
  if (impl->dropped) co_return fail(error(Error::Kind::failed, "dropped"));
  co_return co_await impl->read_message();
}

}  // namespace

Connection::Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The connection held until now is ended first. The other one is left empty, so its destructor
    // has nothing to drop.
    drop();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
Connection::~Connection() { drop(); }

void Connection::drop() {
  if (!impl_) return;
  // Runs at once when already on the strand and is queued otherwise. The captured pointer keeps
  // Impl alive until then, even if this is the destructor.
  asio::dispatch(impl_->strand, [impl = impl_] { impl->drop(); });
}

asio::awaitable<Result<Message, Error>> Connection::read() {
  if (impl_->strand.running_in_this_thread()) {
    // Opened from this strand: no hop per message.
    try {
      if (impl_->dropped) co_return fail(error(Error::Kind::failed, "dropped"));
      co_return co_await impl_->read_message();
    } catch (...) {
      // Does what on_strand does for the other path, so a caller sees an Error and no exception
      // either way.
      co_return fail(error(Error::Kind::cancelled, runtime::detail::describe_exception(std::current_exception())));
    }
  }
  auto op = read_on_strand(impl_);
  co_return co_await on_strand(impl_->strand, std::move(op));
}

asio::awaitable<Result<void, Error>> Connection::send_text(std::string payload) {
  auto op = write_locked(impl_, 0, std::move(payload));
  co_return co_await on_strand(impl_->strand, std::move(op));
}

asio::awaitable<Result<void, Error>> Connection::send_binary(std::string payload) {
  auto op = write_locked(impl_, 3, std::move(payload));
  co_return co_await on_strand(impl_->strand, std::move(op));
}

asio::awaitable<Result<void, Error>> Connection::send_pong(std::string payload) {
  auto op = write_locked(impl_, 1, std::move(payload));
  co_return co_await on_strand(impl_->strand, std::move(op));
}

// Waits for the peer's answering Close for as long as close_timeout allows, holding the write lock
// meanwhile.
asio::awaitable<Result<void, Error>> Connection::send_close() {
  auto op = write_locked(impl_, 2, {});
  co_return co_await on_strand(impl_->strand, std::move(op));
}

Client::Client(ClientOptions options) : options_(std::move(options)) {}
Client::~Client() = default;

asio::awaitable<Result<Connection, Error>> Client::open(std::string url, Headers headers) const {
  auto target = parse_target(url);
  if (!target) co_return fail(std::move(target.error()));
  const auto executor = co_await asio::this_coro::executor;
  // A caller on a strand (every runtime task is) shares it with the connection.
  const Strand* own = executor.target<Strand>();
  Strand strand = own != nullptr ? *own : asio::make_strand(executor);
  if (target->tls) {
    auto tls = this->tls();
    if (!tls) co_return fail(std::move(tls.error()));
    auto impl = std::make_shared<TlsImpl>(strand, options_.clock, options_, strand, (*tls)->context);
    auto op = open_on_strand(std::move(impl), std::move(*target), std::move(headers), options_);
    co_return co_await on_strand(strand, std::move(op));
  }
  auto impl = std::make_shared<PlainImpl>(strand, options_.clock, options_, strand);
  auto op = open_on_strand(std::move(impl), std::move(*target), std::move(headers), options_);
  co_return co_await on_strand(strand, std::move(op));
}

Result<std::shared_ptr<Client>, Error> build_upgrade_client(bool insecure) {
  ClientOptions options;
  options.insecure = insecure;
  options.connect_timeout = std::chrono::seconds(10);
  return Client::create(std::move(options));
}

}  // namespace nimbrel::ws
