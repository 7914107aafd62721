/*
 * Plays a provider's sign-in terminal over a WebSocket. A session checks the token, accepts the
 * upgrade, publishes a fresh URL, state and code in the shared SigninTerminal, sends its scripted
 * output and the URL, and then reads messages until the connection ends. Binary frames carry
 * terminal bytes in both directions, text frames carry JSON control messages. What the client
 * sends is logged in SigninTerminal, which code can read through with_signin_terminal or the
 * /_fake/signin route.
 */
#include "testing/fakeserver/signin_routes.h"

#include <openssl/rand.h>

#include <array>
#include <regex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "platform/codec/percent.h"

namespace nimbrel::fakeserver {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;
// Makes each await return its error code as the first tuple element instead of throwing.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Narrower than the route patterns below: a provider id has 1 to 64 of these characters.
const std::regex signin_path("/api/v1/providers/([A-Za-z0-9._-]{1,64})/signin");

// Two digits come from each byte, so random_hex(16) is 32 characters long.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  RAND_bytes(raw.data(), static_cast<int>(raw.size()));
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string hex_of(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive, so the shift gives an index from 0 to 15.
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A port nothing listens on right now.
int free_port() {
  asio::io_context io;
  // The kernel picks a port for 0. The probe closes on return, which leaves the port free for the
  // client to listen on but does not reserve it.
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

// The decoded value of the first `key=` piece of a query, or none.
std::optional<std::string> query_piece(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // The key must be followed directly by "=": code matches code=x but not codes=x.
    if (piece.starts_with(key) && piece.size() > key.size() && piece[key.size()] == '=') {
      return codec::percent_decode(piece.substr(key.size() + 1), true);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

void record(FakeServer& server, std::string line) {
  with_signin_terminal(server, [&](SigninTerminal& t) { t.received.push_back(std::move(line)); });
}

// The answer is written out by hand because the connection is still plain HTTP at this point. The
// text lives in the coroutine's frame until the write is done.
asio::awaitable<void> refuse(tcp::socket& socket, int status, std::string_view code, std::string_view message) {
  Response res;
  write_error(res, status, code, message);
  const std::string reason = status == 401 ? "Unauthorized" : "Bad Request";
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + res.content_type +
                       "\r\nContent-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n" +
                       res.body;
  auto writing = asio::async_write(socket, asio::buffer(answer), use_tuple);
  (void)co_await std::move(writing);
}

}  // namespace

void with_signin_terminal(FakeServer& server, const std::function<void(SigninTerminal&)>& f) {
  server.with_model([&](Model&) { f(server.extension<SigninTerminal>()); });
}

// Any non-empty Upgrade header will do here; serve_signin_terminal later checks that it is a
// WebSocket upgrade.
bool is_signin_upgrade(std::string_view method, std::string_view path, std::string_view upgrade_header) {
  return method == "GET" && !upgrade_header.empty() && std::regex_match(path.begin(), path.end(), signin_path);
}

asio::awaitable<void> serve_signin_terminal(FakeServer& server, tcp::socket& socket,
                                            beast::http::request<beast::http::empty_body> request) {
  const std::string bearer(request[beast::http::field::authorization]);
  const std::string token = bearer.starts_with("Bearer ") ? bearer.substr(7) : std::string();
  // The token is checked before the upgrade, so a refusal is an ordinary HTTP answer.
  if (!server.with_model([&](Model& m) { return m.caller_of(token).has_value(); })) {
    auto refusing = refuse(socket, 401, "unauthorized", "device token refused");
    co_await std::move(refusing);
    co_return;
  }
  if (!websocket::is_upgrade(request)) {
    auto refusing = refuse(socket, 400, "bad_request", "not a WebSocket upgrade");
    co_await std::move(refusing);
    co_return;
  }
  // The stream only refers to the socket, which the caller owns and must keep alive for the whole
  // session.
  websocket::stream<tcp::socket&> ws(socket);
  // The limit is 16 MiB; a larger message fails the read and ends the session.
  ws.read_message_max(16u << 20);
  auto accepting = ws.async_accept(request, use_tuple);
  auto [accepted] = co_await std::move(accepting);
  // `accepted` is an error code, so true means the handshake failed.
  if (accepted) co_return;

  SigninScript script;
  const int port = free_port();
  const std::string state = random_hex(16);
  const std::string code = random_hex(12);
  // The URL carries the code as test_code, so a client can finish the sign-in from the URL alone.
  // The port is only named here; nothing in this session listens on it.
  const std::string url = "https://auth.fake.example/oauth/authorize?client_id=nimbrel-fake&response_type=code"
                          "&redirect_uri=" + codec::percent_encode("http://127.0.0.1:" + std::to_string(port) + "/callback") +
                          "&state=" + state + "&test_code=" + code;
  // Published before the first frame goes out, so whoever has seen the greeting finds the values
  // in place. The script is copied: changing it later affects the next session. A new session
  // overwrites these fields, while a running one compares with its own copies.
  with_signin_terminal(server, [&](SigninTerminal& t) {
    script = t.script;
    ++t.opened;
    t.url = url;
    t.state = state;
    t.code = code;
    t.port = port;
  });

  // The bytes are taken by value so that they outlive the write. Binary mode is set on every send
  // because send_text switches the same stream to text.
  auto send_binary = [&ws](std::string bytes) -> asio::awaitable<bool> {
    ws.binary(true);
    auto writing = ws.async_write(asio::buffer(bytes), use_tuple);
    auto [ec, n] = co_await std::move(writing);
    co_return !ec;
  };
  auto send_text = [&ws](Json message) -> asio::awaitable<bool> {
    ws.text(true);
    const std::string text = message.dump();
    auto writing = ws.async_write(asio::buffer(text), use_tuple);
    auto [ec, n] = co_await std::move(writing);
    co_return !ec;
  };

  auto greeting = send_binary("Sign in to continue.\r\n");
  if (!co_await std::move(greeting)) co_return;
  if (script.output_bytes > 0) {
    // A frame size of 0 is raised to 1, or the loop would never advance. With 10 output bytes and
    // frames of 4, the pieces are 4, 4 and 2.
    const std::string frame(std::max<std::size_t>(script.frame_bytes, 1), 'o');
    for (std::size_t sent = 0; sent < script.output_bytes; sent += frame.size()) {
      auto piece = send_binary(frame.substr(0, std::min(frame.size(), script.output_bytes - sent)));
      if (!co_await std::move(piece)) co_return;
    }
    // Has an effect only when there is scripted output; the session then ends without sending the
    // URL.
    if (script.close_after_output) {
      auto exiting = send_text(Json{{"type", "exit"}, {"code", 0}});
      (void)co_await std::move(exiting);
      auto closing = ws.async_close(websocket::close_code::normal, use_tuple);
      (void)co_await std::move(closing);
      co_return;
    }
  }
  auto announcing = send_text(Json{{"type", "url"}, {"url", url}});
  if (!co_await std::move(announcing)) co_return;

  beast::flat_buffer buffer;
  for (;;) {
    auto reading = ws.async_read(buffer, use_tuple);
    auto [ec, n] = co_await std::move(reading);
    if (ec) {
      // Only a proper WebSocket close is logged; a connection that just breaks off leaves no
      // entry.
      if (ec == websocket::error::closed) record(server, "close");
      co_return;
    }
    const std::string payload = beast::buffers_to_string(buffer.data());
    // Reads append to the buffer, so without this the next payload would begin with the current
    // one.
    buffer.consume(buffer.size());
    if (!ws.got_text()) {
      // Terminal input is logged as hex: the bytes "a\r" become "input 610d".
      record(server, "input " + hex_of(payload));
      continue;
    }
    const Json message = Json::parse(payload, nullptr, false);
    // Broken JSON parses to a discarded value, which is not an object, so the message is ignored.
    const std::string type = message.is_object() ? message.value("type", "") : "";
    if (type == "resize") {
      // Logged as "resize 80x24", with 0 for a missing number.
      record(server, "resize " + message.value("cols", Json(0)).dump() + "x" + message.value("rows", Json(0)).dump());
    } else if (type == "code") {
      const std::string given = message.value("code", "");
      record(server, "code " + given);
      // A wrong code is logged but gets no reply. The session stays open in either case until the
      // client closes it.
      if (given == code) {
        auto exiting = send_text(Json{{"type", "exit"}, {"code", 0}});
        (void)co_await std::move(exiting);
      }
    } else if (type == "callback") {
      const std::string query = message.value("query", "");
      record(server, "callback " + query);
      // Both pieces must match this session's values; a missing piece compares as unequal.
      const bool good = query_piece(query, "code") == code && query_piece(query, "state") == state;
      Json result{{"type", "callbackResult"}, {"status", good ? 200 : 400}};
      if (!good) result["error"] = "the code or state does not match";
      auto answering = send_text(std::move(result));
      (void)co_await std::move(answering);
      // The exit follows the result, and reading goes on so that the client's close can still be
      // logged.
      if (good) {
        auto exiting = send_text(Json{{"type", "exit"}, {"code", 0}});
        (void)co_await std::move(exiting);
      }
    }
  }
}

void install_signin_routes(FakeServer& s) {
  // This handler never opens a terminal: an authorized caller gets the 400.
  s.on("GET", "/api/v1/providers/([^/]+)/signin", [&s](const Request& req, Response& res) {
    if (!s.authorize(req, res)) return;
    write_error(res, 400, "bad_request", "not a WebSocket upgrade");
  });
  s.on("DELETE", "/api/v1/providers/([^/]+)/signin", [&s](const Request& req, Response& res) {
    if (!s.authorize(req, res)) return;
    // The request is only logged under its provider id; a running session is not stopped by it.
    with_signin_terminal(s, [&](SigninTerminal& t) { t.ended.push_back(req.captures[0]); });
    res.json(200, "{}");
  });
  s.on("GET", "/_fake/signin", [&s](const Request&, Response& res) {
    Json out;
    with_signin_terminal(s, [&](SigninTerminal& t) {
      out = {{"opened", t.opened}, {"ended", t.ended}, {"received", t.received}, {"url", t.url},
             {"state", t.state}, {"code", t.code}, {"port", t.port}};
    });
    res.json(200, out.dump());
  });
}

}  // namespace nimbrel::fakeserver
