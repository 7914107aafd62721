// The listener with the events WebSocket: a front on the server's port that reads each new
// connection's first request header. An upgrade to the events route is served here (the
// handshake, then frames written by hand, so that tests can send what a WebSocket library
// would refuse and stop reading, pongs included); every other connection is relayed byte for
// byte to the cpp-httplib listener on a private loopback port, so the HTTP routes, their
// faults and their connection handling stay what they were.
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "platform/codec/base64.h"
#include "platform/codec/percent.h"
#include "testing/fakeserver/events_hub.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/signin_routes.h"
#include "testing/fakeserver/wire_heads.h"

namespace nimbrel::fakeserver {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
// Awaits with this token return the error as a value beside the result instead of throwing, so
// each coroutine below decides for itself what a failed read or write means.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The largest request header and client frame taken.
constexpr std::size_t MAX_HEADER = 1 << 20;
constexpr std::uint64_t MAX_FRAME = 16u << 20;

// The handshake's proof for the client: SHA-1 over the key text as sent, not decoded, followed by
// the protocol's fixed GUID, then Base64. The 20 digest bytes become 28 characters.
std::string accept_key(const std::string& key) {
  static constexpr std::string_view GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  const std::string text = key + std::string(GUID);
  std::array<std::uint8_t, 20> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha1(), nullptr);
  return codec::encode_base64(digest);
}

std::string reason_of(int status) {
  const auto text = http::obsolete_reason(static_cast<http::status>(status));
  return text.empty() ? std::string("Status") : std::string(text);
}

// Server frames carry no mask, so the payload follows the length directly. A raw frame is its
// payload alone, with no header added, which lets a test send arbitrary bytes.
std::string frame_bytes(const WsFrame& f) {
  if (f.raw) return f.payload;
  std::string out;
  // A final frame with opcode 1 starts with 0x81; without fin it starts with 0x01.
  out += static_cast<char>((f.fin ? 0x80 : 0) | (f.opcode & 0x0f));
  const std::uint64_t n = f.payload.size();
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n <= 0xffff) {
    // The marker 126 announces a two-byte length, high byte first: 300 bytes are written as 126,
    // 0x01, 0x2c.
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  } else {
    // The marker 127 announces eight length bytes, again high byte first.
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  }
  return out + f.payload;
}

void set_nodelay(tcp::socket& s) {
  boost::system::error_code ec;
  s.set_option(tcp::no_delay(true), ec);
}

// Errors are swallowed, so closing a socket that is already closed or disconnected is harmless.
// Operations still pending on the socket complete with an error, which is how the coroutines
// waiting on it get to finish.
void close_socket(tcp::socket& s) {
  boost::system::error_code ec;
  s.shutdown(tcp::socket::shutdown_both, ec);
  s.close(ec);
}

// Reads until the peer hangs up.
asio::awaitable<void> drain(tcp::socket& s) {
  std::array<char, 4096> sink;
  for (;;) {
    auto [ec, got] = co_await s.async_read_some(asio::buffer(sink), use_tuple);
    if (ec) co_return;
  }
}

// Turns the parsed header into the Request that the hub decides on. The target is split at its
// first '?', and raw_path keeps the undecoded path beside the decoded one.
Request upgrade_request(const http::request<http::empty_body>& h) {
  Request req;
  req.method = std::string(h.method_string());
  const std::string target(h.target());
  const auto q = target.find('?');
  req.raw_path = target.substr(0, q);
  req.path = codec::percent_decode(req.raw_path);
  if (q != std::string::npos) {
    std::string_view rest(target);
    rest.remove_prefix(q + 1);
    // Pairs are cut at '&' and '=' before decoding, so an encoded separator stays part of its name
    // or value. "a=1&b" gives a with "1", then b with an empty value.
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      std::string_view pair = rest.substr(0, amp);
      const auto eq = pair.find('=');
      req.query.emplace(codec::percent_decode(pair.substr(0, eq), true),
                        eq == std::string_view::npos ? std::string() : codec::percent_decode(pair.substr(eq + 1), true));
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
  }
  for (const auto& field : h) {
    std::string name(field.name_string());
    // Names are stored in lower case whatever spelling the client used.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    req.headers.emplace(std::move(name), std::string(field.value()));
  }
  return req;
}

// Everything the front runs lives on one thread; these are the ends it can cut at stop.
class Connections {
 public:
  // Keeps a bare pointer: the owner must call remove() before the socket is moved or destroyed.
  std::uint64_t add(tcp::socket* s) {
    return add([s] { close_socket(*s); });
  }
  std::uint64_t add(std::function<void()> closer) {
    live_[next_] = std::move(closer);
    // Ids count up from 1 and are not reused, so removing an id that is already gone cannot hit a
    // newer connection.
    return next_++;
  }
  void remove(std::uint64_t id) { live_.erase(id); }
  void close_all() {
    // Closers may call remove(), as Session::end() does. Moving the map out first keeps that erase
    // from disturbing the loop.
    auto all = std::move(live_);
    for (auto& [id, close] : all) close();
  }

 private:
  std::map<std::uint64_t, std::function<void()>> live_;
  std::uint64_t next_ = 1;
};

// One accepted events socket.
class Session final : public EventsSocket, public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, EventsHub& hub, Connections& connections)
      : socket_(std::move(socket)), resume_(socket_.get_executor()), hub_(hub), connections_(connections) {
    // With no reachable expiry the timer serves as a signal: a wait on it ends when set_reading()
    // or end() cancels it.
    resume_.expires_at(asio::steady_timer::time_point::max());
  }

  // Separate from the constructor because shared_from_this() needs a shared_ptr that already owns
  // the session. after_header holds bytes that arrived behind the upgrade request, possibly the
  // first frames, and they are parsed before anything more is read.
  void start(std::uint64_t number, std::string after_header) {
    number_ = number;
    rbuf_ = std::move(after_header);
    // A session that stopped reading waits on its timer, not its socket: end it outright.
    conn_ = connections_.add([self = weak_from_this()] {
      if (auto session = self.lock()) session->end();
    });
    asio::co_spawn(socket_.get_executor(), read_loop(shared_from_this()), asio::detached);
  }

  // Like drop() and set_reading(), this posts to the socket's executor, so the session's state is
  // touched on the front's thread alone and callers on other threads need no lock.
  void send(WsFrame frame) override {
    asio::post(socket_.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
      self->queue(std::move(frame));
    });
  }

  // With a Close, the frames already queued go out first and the session ends once the client
  // answers or hangs up. Without one, it ends at once and queued frames are discarded.
  void drop(bool with_close) override {
    asio::post(socket_.get_executor(), [self = shared_from_this(), with_close] {
      if (!with_close) return self->end();
      self->close_after_write_ = true;
      self->queue(WsFrame::of_close(1000));
    });
  }

  void set_reading(bool reading) override {
    asio::post(socket_.get_executor(), [self = shared_from_this(), reading] {
      self->reading_ = reading;
      // Wakes the read loop if it is waiting; the loop then looks at reading_ again, so cancelling
      // is harmless in both directions.
      self->resume_.cancel();
    });
  }

 private:
  void queue(WsFrame frame) {
    if (ended_) return;
    out_.push_back(std::move(frame));
    // At most one write loop runs per session. Two writes under way on the same socket could mix
    // the bytes of their frames.
    if (!writing_) {
      writing_ = true;
      asio::co_spawn(socket_.get_executor(), write_loop(shared_from_this()), asio::detached);
    }
  }

  // Reached from the read loop, from drop() and from a stop of the listener, possibly more than
  // once. The flag makes the later calls do nothing, so the hub hears of the close once.
  void end() {
    if (ended_) return;
    ended_ = true;
    out_.clear();
    close_socket(socket_);
    resume_.cancel();
    connections_.remove(conn_);
    hub_.closed(number_);
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<Session> self) {
    while (!self->out_.empty() && !self->ended_) {
      WsFrame frame = std::move(self->out_.front());
      self->out_.pop_front();
      // A local of the coroutine, so the bytes stay alive until the asynchronous write has
      // finished with them.
      const std::string bytes = frame_bytes(frame);
      auto [ec, n] = co_await asio::async_write(self->socket_, asio::buffer(bytes), use_tuple);
      // A failed write stops this loop without ending the session; end() is left to the read loop,
      // drop() or a stop.
      if (ec) break;
      self->hub_.record_sent(self->number_, frame);
      // Shuts down just the sending side, so the client's answer can still be read. A raw frame
      // does not trigger this, even if its opcode says Close.
      if (frame.opcode == WsFrame::close && !frame.raw && self->close_after_write_) {
        // The client answers with its own Close, which ends the connection.
        boost::system::error_code ignored;
        self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
      }
    }
    self->writing_ = false;
  }

  // The next `n` unread bytes in rbuf_; false when the connection ended first.
  asio::awaitable<bool> need(std::size_t n) {
    // Bytes before rpos_ are already consumed and are dropped before reading more: with 10
    // buffered, rpos_ at 8 and 6 wanted, 2 are kept and reading goes on until 6 are there. Since
    // this moves the data, callers must index from rpos_ again after each call.
    while (rbuf_.size() - rpos_ < n) {
      if (rpos_ > 0) {
        rbuf_.erase(0, rpos_);
        rpos_ = 0;
      }
      std::array<char, 16384> chunk;
      auto [ec, got] = co_await socket_.async_read_some(asio::buffer(chunk), use_tuple);
      if (ec) co_return false;
      rbuf_.append(chunk.data(), got);
    }
    co_return true;
  }

  static asio::awaitable<void> read_loop(std::shared_ptr<Session> self) {
    while (!self->ended_) {
      if (!co_await self->need(2)) break;
      const auto b0 = static_cast<std::uint8_t>(self->rbuf_[self->rpos_]);
      const auto b1 = static_cast<std::uint8_t>(self->rbuf_[self->rpos_ + 1]);
      self->rpos_ += 2;
      std::uint64_t length = b1 & 0x7f;
      // Lengths up to 125 stand in the second byte itself; 126 and 127 say that 2 or 8 length
      // bytes follow.
      const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
      if (!co_await self->need(extra + 4)) break;
      if (extra > 0) {
        length = 0;
        // The high byte comes first: 0x01, 0x00 gives 256.
        for (std::size_t i = 0; i < extra; ++i)
          length = (length << 8) | static_cast<std::uint8_t>(self->rbuf_[self->rpos_ + i]);
        self->rpos_ += extra;
      }
      const bool masked = (b1 & 0x80) != 0;
      // The declared length is checked before need() would buffer the payload, so an oversize
      // frame is refused without being read into rbuf_. A length of exactly MAX_FRAME passes. A
      // frame that is both unmasked and too long gets 1002.
      if (!masked || length > MAX_FRAME) {
        // A client must mask; an oversize frame is refused (1009), an unmasked one is a
        // protocol error (1002).
        self->close_after_write_ = true;
        self->queue(WsFrame::of_close(masked ? 1009 : 1002));
        // Frame boundaries are given up from here on. Waiting for the peer to hang up gives the
        // write loop time to send the Close; leaving at once would run end(), which clears the
        // queue.
        co_await drain(self->socket_);
        break;
      }
      std::array<std::uint8_t, 4> mask{};
      for (std::size_t i = 0; i < 4; ++i) mask[i] = static_cast<std::uint8_t>(self->rbuf_[self->rpos_ + i]);
      self->rpos_ += 4;
      if (!co_await self->need(length)) break;
      std::string payload = self->rbuf_.substr(self->rpos_, length);
      self->rpos_ += length;
      // The four mask bytes repeat over the payload, so byte 5 is combined with mask[1].
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
      // A read already under way when reading stopped holds its frame back as well.
      while (!self->reading_ && !self->ended_) co_await self->resume_.async_wait(use_tuple);
      if (self->ended_) break;
      // The fin bit is not looked at, so each fragment of a message is recorded as a frame of its
      // own.
      const std::uint8_t opcode = b0 & 0x0f;
      // Must come before the replies below, because the pong takes the payload by move.
      self->hub_.record_received(self->number_, opcode, payload);
      if (opcode == WsFrame::ping) {
        self->queue(WsFrame::of_pong(std::move(payload)));
      } else if (opcode == WsFrame::close) {
        // Our Close was already queued, so this one finishes the exchange. Otherwise the client
        // began it: its status is sent back and reading goes on until it hangs up. The bytes 0x03,
        // 0xe8 give 3 * 256 + 232 = 1000; a payload under two bytes is answered without a status.
        if (self->close_after_write_) break;  // the answer to our Close
        self->close_after_write_ = true;
        self->queue(WsFrame::of_close(payload.size() >= 2 ? std::optional<std::uint16_t>(
                                                                static_cast<std::uint8_t>(payload[0]) << 8 |
                                                                static_cast<std::uint8_t>(payload[1]))
                                                          : std::nullopt));
        continue;
      }
    }
    self->end();
  }

  // Declared before resume_, whose initializer takes the executor from it.
  tcp::socket socket_;
  asio::steady_timer resume_;
  EventsHub& hub_;
  Connections& connections_;
  std::uint64_t number_ = 0;
  std::uint64_t conn_ = 0;
  std::string rbuf_;
  // Start of the unread part of rbuf_; it does not pass the buffer's end, because need() comes
  // before each advance.
  std::size_t rpos_ = 0;
  std::deque<WsFrame> out_;
  bool writing_ = false;
  bool reading_ = true;
  bool ended_ = false;
  // Set when a Close of ours is queued. It tells the write loop to shut down sending after that
  // frame, and the read loop to take the next Close as the answer.
  bool close_after_write_ = false;
};

// start() and stop() run on the caller's thread, while the coroutines run on thread_. That is why
// connections_ and stopping_ have no lock: stop() changes them through a posted handler. done_
// does cross threads and is guarded by done_mutex_.
class WsListener final : public Listener {
 public:
  WsListener() = default;
  WsListener(std::string address, int port) : address_(std::move(address)), fixed_port_(port) {}

  // Returns the bound port, or -1 when the address or a socket step fails, after stopping the
  // inner listener. The inner listener starts first because relay() needs its port.
  int start(FakeServer& server) override {
    server_ = &server;
    hub_ = &server.events();
    inner_ = make_http_listener();
    inner_port_ = inner_->start(server);
    boost::system::error_code ec;
    // The first error skips the remaining steps, so a text that is not an IPv4 address ends in -1
    // without opening a socket.
    const auto address = address_.empty() ? asio::ip::address_v4::loopback() : asio::ip::make_address_v4(address_, ec);
    if (!ec) acceptor_.open(tcp::v4(), ec);
    // A fixed port may be bound again soon after an earlier run, while old connections of it still
    // linger in the system.
    if (!ec && fixed_port_ > 0) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(tcp::endpoint(address, static_cast<unsigned short>(fixed_port_)), ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      inner_->stop();
      return -1;
    }
    // With port 0 the system picks the port, so the real number has to be read back.
    port_ = acceptor_.local_endpoint().port();
    // Spawned before the thread starts: run() returns as soon as it has no work, and the pending
    // accept is what keeps it going.
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] {
      io_.run();
      std::lock_guard lock(done_mutex_);
      done_ = true;
      done_cv_.notify_all();
    });
    return port_;
  }

  void stop() override {
    // The thread is joinable just between a successful start() and the first stop(), so the
    // destructor may call this again without effect.
    if (!thread_.joinable()) return;
    hub_->forget_sockets();
    asio::post(io_, [this] {
      // Set before the sockets are closed, so that coroutines woken by the closing already see it.
      stopping_ = true;
      boost::system::error_code ec;
      acceptor_.close(ec);
      connections_.close_all();
    });
    {
      // Every task ends once its sockets are closed; a straggler is cut by stopping the loop.
      std::unique_lock lock(done_mutex_);
      done_cv_.wait_for(lock, std::chrono::seconds(2), [&] { return done_; });
    }
    io_.stop();
    thread_.join();
    // Stopped after the join, when no relay can be using it any more.
    inner_->stop();
  }

  ~WsListener() override { stop(); }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
      if (ec) {
        // A closed acceptor ends the loop; after other errors, such as a connection lost before it
        // was accepted, accepting goes on.
        if (stopping_ || !acceptor_.is_open()) co_return;
        continue;
      }
      set_nodelay(socket);
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket client) {
    // Points into this coroutine's own frame. Each path below removes the id before the socket is
    // moved away or the coroutine ends.
    const auto id = connections_.add(&client);
    std::string head;
    // The read may go past the blank line. If a 200-byte header arrives with 6 more bytes, end is
    // 200 and head holds 206. A header that outgrows MAX_HEADER fails here and the connection is
    // closed.
    auto [ec, end] = co_await asio::async_read_until(client, asio::dynamic_buffer(head, MAX_HEADER), "\r\n\r\n", use_tuple);
    if (ec || stopping_) {
      connections_.remove(id);
      close_socket(client);
      co_return;
    }
    http::request_parser<http::empty_body> parser;
    parser.eager(false);
    boost::beast::error_code perr;
    // The parse just picks the route. A header that does not parse leaves both upgrade tests false
    // and is relayed with its bytes unchanged.
    parser.put(asio::buffer(head.data(), end), perr);
    const bool upgrade = parser.is_header_done() &&
                         EventsHub::is_upgrade(std::string(parser.get().method_string()),
                                               std::string(parser.get().target()).substr(
                                                   0, parser.get().target().find('?')),
                                               std::string(parser.get()[http::field::upgrade]));
    // Both tests compare the target without its query, and both are made before release() moves
    // the header out of the parser.
    if (parser.is_header_done() &&
        is_signin_upgrade(std::string(parser.get().method_string()),
                          std::string(parser.get().target()).substr(0, parser.get().target().find('?')),
                          std::string(parser.get()[http::field::upgrade]))) {
      // The sign-in terminal: the socket stays registered here, so that a stop cuts it.
      co_await serve_signin_terminal(*server_, client, parser.release());
      connections_.remove(id);
      close_socket(client);
    } else if (upgrade) {
      co_await handshake(client, parser.release(), head.substr(end), id);
    } else {
      co_await relay(client, std::move(head), id);
    }
  }

  // The socket belongs to serve(), which awaits this call, so the reference stays valid across the
  // waits.
  asio::awaitable<void> handshake(tcp::socket& client, http::request<http::empty_body> header, std::string rest,
                                  std::uint64_t id) {
    UpgradeDecision d = hub_->decide_upgrade(upgrade_request(header));
    if (d.delay.count() > 0) {
      asio::steady_timer timer(client.get_executor(), d.delay);
      co_await timer.async_wait(use_tuple);
    }
    // A refusal is a plain HTTP response whose Content-Length is taken from the body, with the
    // connection closed behind it.
    if (d.status != 101 || stopping_) {
      std::string answer = "HTTP/1.1 " + std::to_string(d.status) + " " + reason_of(d.status) + "\r\n";
      if (!d.content_type.empty()) answer += "Content-Type: " + d.content_type + "\r\n";
      answer += "Content-Length: " + std::to_string(d.body.size()) + "\r\nConnection: close\r\n\r\n" + d.body;
      co_await asio::async_write(client, asio::buffer(answer), use_tuple);
      connections_.remove(id);
      close_socket(client);
      co_return;
    }
    std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
        accept_key(std::string(header["sec-websocket-key"])) + "\r\n\r\n";
    // Sent in the same write as the 101 response, so the bytes follow the handshake directly. Such
    // a connection gets no Session and is not reported to the hub as opened.
    if (d.garbage) answer += *d.garbage;
    auto [ec, n] = co_await asio::async_write(client, asio::buffer(answer), use_tuple);
    if (!ec && d.garbage) {
      // The peer's answer to the garbage (its Close, or its end) ends the connection.
      std::array<char, 4096> answer_bytes;
      co_await client.async_read_some(asio::buffer(answer_bytes), use_tuple);
    }
    // The registry points at client, which is about to be moved into the session. No wait lies
    // between here and Session::start(), which registers anew, so a stop cannot fall into the gap.
    connections_.remove(id);
    if (ec || stopping_ || d.garbage) {
      close_socket(client);
      co_return;
    }
    auto session = std::make_shared<Session>(std::move(client), *hub_, connections_);
    // opened() returns before start() runs, so the session has its number before its first frame
    // is recorded.
    session->start(hub_->opened(d, session), std::move(rest));
  }

  asio::awaitable<void> relay(tcp::socket& client, std::string head, std::uint64_t id) {
    boost::system::error_code peer_ec;
    // Read before the first wait, while the client is most likely still connected; on failure no
    // address is filed.
    const auto peer = client.remote_endpoint(peer_ec);
    tcp::socket inner(io_);
    const auto inner_id = connections_.add(&inner);
    auto [ec] = co_await inner.async_connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(inner_port_)), use_tuple);
    if (!ec && !stopping_) {
      set_nodelay(inner);
      boost::system::error_code pec;
      // The inner listener sees this local port as the peer port of the connection, which makes it
      // the key both sides share.
      const int port = inner.local_endpoint(pec).port();
      if (!peer_ec) file_relayed_peer(port, peer.address().to_string());
      auto tap = std::make_shared<WireHeadTap>(port);
      // The head and the address are filed before the request is written, so they are there by the
      // time the HTTP listener handles it. pump() keeps the same order for later bytes.
      tap->feed(head);
      auto [wec, n] = co_await asio::async_write(inner, asio::buffer(head), use_tuple);
      // Waits for both directions, so a client that has finished sending still gets the rest of
      // its response. Just the client's bytes pass through the tap.
      if (!wec) co_await (pump(client, inner, tap.get()) && pump(inner, client));
      // Done while inner is still open and holds the port; a later connection given the same
      // number then starts with nothing filed.
      forget_wire_heads(port);
    }
    connections_.remove(inner_id);
    connections_.remove(id);
    close_socket(inner);
    close_socket(client);
  }

  // Copies `from` into `to`: the end of `from` becomes the end of what `to` sends, and an
  // error on either side ends both directions.
  static asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to, WireHeadTap* tap = nullptr) {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      auto [ec, n] = co_await from.async_read_some(asio::buffer(buffer), use_tuple);
      if (!ec && tap) tap->feed(std::string_view(buffer.data(), n));
      if (ec == asio::error::eof) {
        boost::system::error_code ignored;
        to.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
      if (!ec) {
        auto [wec, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), use_tuple);
        // A successful copy loops here. A failed read or write falls through and closes both
        // sockets, which also fails the pending read of the opposite pump and ends it.
        if (!wec) continue;
      }
      close_socket(from);
      close_socket(to);
      co_return;
    }
  }

  std::string address_;  // empty: the loopback address
  int fixed_port_ = 0;   // 0: a free port
  FakeServer* server_ = nullptr;
  EventsHub* hub_ = nullptr;
  std::unique_ptr<Listener> inner_;
  int inner_port_ = 0;
  // The hint of 1 matches the single thread that runs it. Declared before acceptor_, which is
  // built on it.
  asio::io_context io_{1};
  tcp::acceptor acceptor_{io_};
  Connections connections_;
  // Written and read on the front's thread; coroutines check it again after their waits.
  bool stopping_ = false;
  std::thread thread_;
  std::mutex done_mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  int port_ = 0;
};

}  // namespace

// Listens on the loopback address at a free port; nothing is bound until start().
std::unique_ptr<Listener> make_ws_listener() { return std::make_unique<WsListener>(); }

// An empty address or a port of 0 falls back to the same defaults, each on its own.
std::unique_ptr<Listener> make_ws_listener_at(std::string address, int port) {
  return std::make_unique<WsListener>(std::move(address), port);
}

}  // namespace nimbrel::fakeserver
