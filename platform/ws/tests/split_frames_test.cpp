// The client's reads against a peer that writes raw bytes: the upgrade's answer together with
// the first frames, frames cut anywhere across writes, fragments with a ping between them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>

#include "platform/runtime/io_runner.h"
#include "platform/ws/client.h"

namespace nimbrel::ws {
namespace {

using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Builds one unmasked frame, as a server sends it: the FIN bit and opcode, the payload length in
// the shortest of its three forms, then the payload. frame(1, "one") gives the bytes 81 03
// followed by "one". With `fin` false the message stays open, to be continued by a frame with
// opcode 0.
std::string frame(unsigned opcode, std::string_view payload, bool fin = true) {
  std::string out;
  out += static_cast<char>((fin ? 0x80 : 0) | opcode);
  if (payload.size() < 126) {
    out += static_cast<char>(payload.size());
  } else if (payload.size() < 65536) {
    // 126 announces a 16-bit length, high byte first: 300 is written as 126, 01, 2C.
    out += static_cast<char>(126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xff);
  } else {
    // 127 announces a 64-bit length, high byte first: 70,000 becomes 00 00 00 00 00 01 11 70.
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((payload.size() >> shift) & 0xff);
  }
  out += payload;
  return out;
}

// A Close frame whose payload is just the status code, high byte first: 1000 is sent as 03 E8.
std::string close_frame(std::uint16_t code) {
  return frame(8, std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)});
}

// One connection: answers the upgrade, writes `chunks` (each in its own write, a little
// apart), then keeps what the client sends, unmasked frame by frame, until it goes.
class RawPeer {
 public:
  // With `hold_after_close`, the client's Close is answered and the connection then left open
  // until the client ends it.
  explicit RawPeer(std::vector<std::string> chunks, bool answer_with_first = false, bool hold_after_close = false)
      : hold_after_close_(hold_after_close), acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    // The acceptor is already bound and listening when the thread starts, so a test may connect to
    // url() at once, even before serve() reaches accept. The lambda is mutable so that the chunks
    // can be moved out of it.
    thread_ = std::thread([this, chunks = std::move(chunks), answer_with_first]() mutable {
      serve(std::move(chunks), answer_with_first);
    });
  }
  // serve() uses the members, so they must outlive its thread. The join has no time limit: it
  // needs a client that connects and later closes or drops the connection.
  ~RawPeer() {
    if (thread_.joinable()) thread_.join();
  }
  // The acceptor was bound to port 0, so the port is the one the system picked.
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/api/v1/events";
  }
  // What the client sent after the upgrade: opcode and payload of each frame.
  std::vector<std::pair<unsigned, std::string>> received() {
    // Joining first means `received_` is read only after the thread that fills it has ended, which
    // is why it needs no lock. The joinable check here and in the destructor lets both run on one
    // peer.
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void serve(std::vector<std::string> chunks, bool answer_with_first) {
    tcp::socket socket(context_);
    boost::system::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec) return;
    // Without this the system may hold small writes back and merge them, and the cuts between
    // chunks would be lost.
    socket.set_option(tcp::no_delay(true), ec);
    asio::streambuf request;
    asio::read_until(socket, request, "\r\n\r\n", ec);
    if (ec) return;
    std::string head(asio::buffers_begin(request.data()), asio::buffers_end(request.data()));
    // The search is case-sensitive and expects the header name in lower case. It is 19 characters
    // long with its colon and space, and the key after it is 24 characters, the base64 form of 16
    // bytes.
    const auto at = head.find("sec-websocket-key: ");
    if (at == std::string::npos) return;
    const std::string key = head.substr(at + 19, 24);
    boost::beast::websocket::detail::sec_ws_accept_type accept;
    boost::beast::websocket::detail::make_sec_ws_accept(accept, key);
    std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " + std::string(accept.data(), accept.size()) + "\r\n\r\n";
    // Puts the first chunk right behind the blank line of the HTTP answer, so the client can
    // receive frame bytes in the read that completes the upgrade. The chunk is then removed so
    // that the loop below doesn't send it again.
    if (answer_with_first && !chunks.empty()) {
      answer += chunks.front();
      chunks.erase(chunks.begin());
    }
    asio::write(socket, asio::buffer(answer), ec);
    for (const auto& chunk : chunks) {
      // TCP keeps no write boundaries; the pause gives the client time to read one chunk before
      // the next arrives.
      std::this_thread::sleep_for(2ms);
      asio::write(socket, asio::buffer(chunk), ec);
      if (ec) return;
    }
    // The client's frames are masked. After its Close the peer ends the connection, as a
    // server does.
    std::string bytes;
    char piece[4096];
    // Offset of the first frame not yet taken; `bytes` itself is never trimmed.
    std::size_t at_frame = 0;
    for (;;) {
      const std::size_t n = socket.read_some(asio::buffer(piece), ec);
      if (ec) return;
      bytes.append(piece, n);
      // Six bytes are the smallest masked frame: two of head and four of mask key. One read may
      // bring several frames, or only part of one.
      while (at_frame + 6 <= bytes.size()) {
        const unsigned opcode = bytes[at_frame] & 0x0f;
        const std::size_t length = bytes[at_frame + 1] & 0x7f;  // the client sends only short frames here
        const std::size_t mask = at_frame + 2, payload = at_frame + 6;
        // The frame is incomplete: `at_frame` stays at its head, and parsing starts there again
        // after the next read.
        if (payload + length > bytes.size()) break;
        std::string text;
        // Unmasks by XOR with the four key bytes in turn.
        for (std::size_t k = 0; k < length; ++k) text += static_cast<char>(bytes[payload + k] ^ bytes[mask + k % 4]);
        received_.emplace_back(opcode, std::move(text));
        at_frame = payload + length;
        if (opcode == 8) {
          if (!hold_after_close_) return;
          // The answer goes out, then reads discard what comes until one fails, which happens when
          // the client ends the connection.
          asio::write(socket, asio::buffer(close_frame(1000)), ec);
          while (!ec) socket.read_some(asio::buffer(piece), ec);
          return;
        }
      }
    }
  }

  bool hold_after_close_;
  // Declared before the acceptor, which is constructed from it.
  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::vector<std::pair<unsigned, std::string>> received_;
};

// Every message until the connection ends, then how it ended.
std::vector<std::string> read_all(runtime::IoRunner& runner, const std::string& url) {
  auto client = Client::create().value();
  // The lambda captures nothing and takes its arguments by value, so they live in the coroutine's
  // own frame and not in the lambda object.
  auto body = [](std::shared_ptr<Client> c, std::string url) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    auto connection = co_await c->open(url, {});
    if (!connection) co_return std::vector<std::string>{"open: " + connection.error().text};
    for (;;) {
      auto message = co_await connection->read();
      if (!message) {
        const Error& e = message.error();
        // A close becomes "closed 4000", or "closed 0" when it carried no code, so a test can
        // compare the whole course of a connection as one list.
        seen.push_back(e.kind == Error::Kind::closed ? "closed " + std::to_string(e.close_code.value_or(0))
                                                     : "failed " + e.text);
        co_return seen;
      }
      seen.push_back((message->binary ? "binary " : "text ") + message->payload);
    }
  };
  return runner.block_on(body(client, url)).value();
}

// Each byte in its own write.
std::vector<std::string> bytes_of(const std::string& text) {
  std::vector<std::string> out;
  for (char c : text) out.emplace_back(1, c);
  return out;
}

TEST(WsSplitFrames, MessagesComeWholeHoweverTheBytesArrive) {
  // The sizes pick the length forms: 300 needs the 16-bit one, 70,000 the 64-bit one.
  const std::string medium(300, 'm'), large(70'000, 'L');
  const std::string two_small = frame(1, "one") + frame(2, "\x01\x02");
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    bool answer_with_first;
    std::vector<std::string> expected;
  };
  // The cuts fall inside heads as well as payloads. "three" is cut after 81 05 and its first
  // letter; the large frame's head is ten bytes, so a cut at 5 splits its length field; and the
  // lone 81 is parted from its length byte 02.
  const std::vector<Case> cases{
      {"frames in the upgrade's own write, the last cut short",
       {two_small + frame(1, "three").substr(0, 3), frame(1, "three").substr(3) + close_frame(4000)}, true,
       {"text one", "binary \x01\x02", "text three", "closed 4000"}},
      {"one byte a write", bytes_of(two_small + frame(1, medium) + close_frame(4001)), false,
       {"text one", "binary \x01\x02", "text " + medium, "closed 4001"}},
      {"a long frame in pieces, a short one cut in its head",
       {frame(1, large).substr(0, 5), frame(1, large).substr(5, 40'000), frame(1, large).substr(40'005) + "\x81",
        std::string("\x02") + "hi" + close_frame(4002)},
       false,
       {"text " + large, "text hi", "closed 4002"}},
      {"long frames behind a short one in one write",
       {frame(1, "a") + frame(1, large) + frame(2, medium) + frame(1, "b") + close_frame(4003)}, false,
       {"text a", "text " + large, "binary " + medium, "text b", "closed 4003"}},
  };
  runtime::IoRunner runner{2};
  for (const auto& c : cases) {
    // A peer serves a single connection, so each case gets its own.
    RawPeer peer(c.chunks, c.answer_with_first);
    EXPECT_EQ(read_all(runner, peer.url()), c.expected) << c.name;
  }
}

TEST(WsSplitFrames, AFragmentedMessageWithAPingBetweenIsReadWholeAndThePingAnswered) {
  // The ping stands between "hel" and its continuation "lo", where control frames are allowed. It
  // must neither end the message nor show up among those read.
  RawPeer peer({frame(1, "hel", false) + frame(9, "p1") + frame(0, "lo") + frame(1, "next") + close_frame(1000)},
               true);
  runtime::IoRunner runner{1};
  EXPECT_EQ(read_all(runner, peer.url()), (std::vector<std::string>{"text hello", "text next", "closed 1000"}));
  const auto sent = peer.received();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), (std::pair<unsigned, std::string>{10, "p1"}));  // the pong, with the ping's payload
}

TEST(WsSplitFrames, OurCloseEndsWhenThePeerAnswersItButKeepsTheConnectionOpen) {
  RawPeer peer({}, false, true);
  ClientOptions options;
  options.close_timeout = 100ms;
  auto client = Client::create(std::move(options)).value();
  auto body = [](std::shared_ptr<Client> c, std::string url) -> asio::awaitable<bool> {
    auto connection = co_await c->open(url, {});
    if (!connection) co_return false;
    (void)co_await connection->send_close();
    co_return true;
  };
  runtime::IoRunner runner{1};
  EXPECT_TRUE(runner.block_on(body(client, peer.url())).value());
  const auto sent = peer.received();  // the peer saw the connection end
  // The peer stops recording at the Close, so a single entry means that no other frame came before
  // it.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent.front().first, 8u);
}

}  // namespace
}  // namespace nimbrel::ws
