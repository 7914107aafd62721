/*
 * Checks the client's streamed answers against a real HTTP server in the same process: arrival in
 * time, back-pressure, early ends and failures. Handlers run on the server's threads while each
 * client coroutine runs inside run() on the test's thread, so the two sides signal through atomics
 * and gates. A gate is opened once the client has reached a known point, which fixes the order of
 * events without guessing at delays. ASSERT_ macros use a plain return, which a coroutine forbids,
 * so the coroutines use EXPECT_ with co_return and leave the ASSERT_ checks to the test body.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/http/client.h"
#include "platform/http/tests/support.h"

namespace nimbrel::http {
namespace {

using namespace testing;
using namespace boost::asio::experimental::awaitable_operators;

// Byte i of the test body.
char pattern(std::size_t i) { return static_cast<char>('a' + (i * 7 + i / 251) % 26); }

// The i / 251 term shifts the 26-letter cycle, so a lost or swapped block shows up as a mismatch.
// Byte 1 is 'a' + 7, 'h'; byte 251 is 'a' + 1758 % 26, which is 'a' + 16, 'q'.
TEST(HttpStream, HeadFirstThenEachEventAsItIsSent) {
  // Event n+1 is only sent once the client has seen event n, so a client that
  // waited for the end (or for more bytes) would never get there.
  TestServer server;
  // Written by the client coroutine and polled by the server's handler thread, hence atomic.
  std::atomic<int> seen = 0;
  Gate head_seen;
  server->Post("/events", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_header("X-Stream", "1");
    res.set_chunked_content_provider("text/event-stream", [&](std::size_t, httplib::DataSink& sink) {
      // No body byte leaves before the client has the head, so an open() that waited for body data
      // would stall here until the gate gives up.
      if (!head_seen.wait()) return false;
      for (int n = 0; n < 3; ++n) {
        std::string event = "data: " + std::to_string(n) + "\n\n";
        if (!sink.write(event.data(), event.size())) return false;
        // For event n this waits until seen reaches n + 1. The wait is bounded at 2000 rounds of 5
        // ms, about 10 s, so a client that never reports an event fails the test instead of
        // hanging it.
        for (int i = 0; i < 2000 && seen.load() <= n; ++i) std::this_thread::sleep_for(5ms);
      }
      sink.done();
      return true;
    });
  });
  server.start();
  auto client = make_client();

  auto events = run([&]() -> asio::awaitable<Result<std::vector<std::string>, Error>> {
    auto stream = co_await client.open(Request::make("POST", server.url("/events"))
                                           .header("Accept", "text/event-stream")
                                           .set_body(R"({"model":"m"})"));
    if (!stream) co_return fail(stream.error());
    EXPECT_EQ(stream->status(), 200);
    EXPECT_EQ(stream->head().header("x-stream"), "1");
    EXPECT_EQ(stream->head().header("Content-Type"), "text/event-stream");
    head_seen.open();
    std::vector<std::string> got;
    std::string text;
    for (;;) {
      auto chunk = co_await stream->next();
      if (!chunk) co_return fail(chunk.error());
      // next() has three answers: an error, an empty optional for the end of the body, or a string
      // of bytes.
      if (!*chunk) break;
      EXPECT_FALSE((*chunk)->empty());
      text += **chunk;
      std::size_t end;
      // Chunks need not line up with events. If text is "data: 0\n\nda", the loop takes "data: 0"
      // and leaves "da" for the next chunk to complete.
      while ((end = text.find("\n\n")) != std::string::npos) {
        got.push_back(text.substr(0, end));
        text.erase(0, end + 2);
        ++seen;
      }
    }
    // The end stays the end.
    auto again = co_await stream->next();
    EXPECT_TRUE(again.has_value() && !again->has_value());
    co_return got;
  }());
  ASSERT_TRUE(events.has_value()) << events.error().message();
  EXPECT_EQ(*events, (std::vector<std::string>{"data: 0", "data: 1", "data: 2"}));
}

TEST(HttpStream, SlowConsumerHoldsBackTheServerAndGetsEveryByte) {
  constexpr std::size_t kTotal = 24u << 20;
  constexpr std::size_t kPiece = 64u << 10;
  TestServer server;
  std::atomic<std::size_t> written = 0;
  server->Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kTotal, "application/octet-stream",
                             [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // The server asks with the length still to send, so the last piece
                               // may be shorter than kPiece.
                               std::string piece(std::min(length, kPiece), '\0');
                               for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = pattern(offset + i);
                               if (!sink.write(piece.data(), piece.size())) return false;
                               written += piece.size();
                               return true;
                             });
  });
  server.start();
  ClientOptions options;
  // A small buffer makes the transfer pause soon after the consumer stops reading.
  options.stream_buffer_bytes = 64u << 10;
  auto client = make_client(options);

  // Carries the results out of the coroutine, so that the fatal check on error can run in the test
  // body.
  struct Outcome {
    std::size_t received = 0;
    std::size_t written_while_stalled = 0;
    bool in_order = true;
    std::optional<Error> error;
  };
  auto outcome = run([&]() -> asio::awaitable<Outcome> {
    Outcome out;
    auto stream = co_await client.open(Request::make("GET", server.url("/big")));
    if (!stream) {
      out.error = stream.error();
      co_return out;
    }
    EXPECT_EQ(stream->head().content_length(), kTotal);
    int reads = 0;
    for (;;) {
      auto chunk = co_await stream->next();
      if (!chunk) {
        out.error = chunk.error();
        break;
      }
      if (!*chunk) break;
      // Stops comparing at the first wrong byte, and in_order then stays false for the later
      // chunks. received must grow after this loop, because it is the offset of the chunk's first
      // byte.
      for (std::size_t i = 0; i < (*chunk)->size() && out.in_order; ++i) {
        out.in_order = (**chunk)[i] == pattern(out.received + i);
      }
      out.received += (*chunk)->size();
      if (++reads == 1) {
        // Stop reading for a while: the server must get stuck far from the end.
        co_await sleep_for(300ms);
        // Sampled after the pause and before the next read, so it counts what the server could
        // push with nobody consuming.
        out.written_while_stalled = written.load();
      } else if (reads % 64 == 0) {
        // Short rests every 64 reads let the buffer fill again, so that resuming after a pause is
        // tried more than once.
        co_await sleep_for(1ms);
      }
    }
    co_return out;
  }());
  ASSERT_FALSE(outcome.error.has_value()) << outcome.error->message();
  EXPECT_EQ(outcome.received, kTotal);
  EXPECT_TRUE(outcome.in_order);
  // Socket buffers hold a few MiB at most; without back-pressure it all arrives.
  EXPECT_LT(outcome.written_while_stalled, kTotal / 2);
}

TEST(HttpStream, DroppingOrCancellingAStreamStopsTheTransfer) {
  TestServer server;
  Trickle dropped;
  Trickle cancelled;
  dropped.serve(*server, "/dropped", "text/plain", "first", "more");
  cancelled.serve(*server, "/cancelled", "text/plain", "first", "more");
  server.start();
  auto client = make_client();

  run([&]() -> asio::awaitable<void> {
    {
      // The inner scope matters: its end destroys the stream while the handler still waits at the
      // gate.
      auto stream = co_await client.open(Request::make("GET", server.url("/dropped")));
      EXPECT_TRUE(stream.has_value());
      if (!stream) co_return;
      auto first = co_await stream->next();
      EXPECT_TRUE(first.has_value() && first->has_value());
    }  // dropped here, mid-body
    // Only now does the handler write again. Its writes must run into the closed connection, which
    // sets gone.
    dropped.gate.open();

    auto stream = co_await client.open(Request::make("GET", server.url("/cancelled")));
    EXPECT_TRUE(stream.has_value());
    if (!stream) co_return;
    std::string got;
    // "first" may come in several pieces. Reading exactly these 5 bytes leaves nothing buffered,
    // so the next read has to wait.
    while (got.size() < 5) {
      auto chunk = co_await stream->next();
      EXPECT_TRUE(chunk.has_value() && chunk->has_value());
      if (!chunk || !*chunk) co_return;
      got += **chunk;
    }
    EXPECT_EQ(got, "first");
    asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
    // The || operator cancels the side that loses. The gate is still closed, so no byte can win
    // the race and the timer, index 1, must finish first; that cancels the pending read.
    auto raced = co_await (stream->next() || timer.async_wait(asio::use_awaitable));
    EXPECT_EQ(raced.index(), 1u);
    cancelled.gate.open();
    // The server may send again by now, yet the cancelled stream has to report the cancellation
    // and not fresh bytes.
    auto after = co_await stream->next();
    EXPECT_FALSE(after.has_value());
    if (!after) {
      EXPECT_EQ(after.error().kind, ErrorKind::canceled);
      EXPECT_EQ(after.error().stage, Stage::body);
    }
  }());
  // The handlers notice a lost client only when a later write fails, so the flags are polled
  // rather than read once.
  EXPECT_TRUE(run(eventually([&] { return dropped.gone.load() && cancelled.gone.load(); })));
}

TEST(HttpStream, FailuresBeforeAndDuringTheBody) {
  TestServer server;
  Gate gate;
  server->Get("/half", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
      sink.write("part", 4);
      // The test never opens this gate, so the body stays unfinished well past the 500 ms limit of
      // the request.
      gate.wait();
      sink.done();
      return true;
    });
  });
  server->Get("/status", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content("busy", "text/plain");
  });
  server.start();
  auto client = make_client();

  run([&]() -> asio::awaitable<void> {
    // An error status is an answer with a readable body.
    auto busy = co_await client.open(Request::make("GET", server.url("/status")));
    EXPECT_TRUE(busy.has_value()) << busy.error().message();
    if (busy) {
      EXPECT_EQ(busy->status(), 503);
      auto body = co_await busy->next();
      EXPECT_TRUE(body.has_value() && body->has_value() && **body == "busy");
    }

    ClosedPort closed;
    auto refused = co_await client.open(
        Request::make("GET", "http://127.0.0.1:" + std::to_string(closed.port()) + "/x?token=SECRET"));
    EXPECT_FALSE(refused.has_value());
    if (!refused) {
      EXPECT_EQ(refused.error().kind, ErrorKind::connect);
    }

    auto request = Request::make("GET", server.url("/half?token=SECRET"));
    // The limit covers the whole transfer, not just the wait for the head. The head and "part"
    // arrive first, which is why the timeout is expected at the body stage.
    request.timeout = 500ms;
    auto half = co_await client.open(std::move(request));
    EXPECT_TRUE(half.has_value());
    if (!half) co_return;
    std::optional<Error> error;
    for (;;) {
      auto chunk = co_await half->next();
      if (!chunk) {
        error = chunk.error();
        break;
      }
      // A clean end leaves error empty, and the check after the loop then fails.
      if (!*chunk) break;
    }
    EXPECT_TRUE(error.has_value());
    if (error) {
      EXPECT_EQ(error->kind, ErrorKind::timeout);
      EXPECT_EQ(error->stage, Stage::body);
      EXPECT_EQ(error->message().find("SECRET"), std::string::npos);
    }
  }());
}

}  // namespace
}  // namespace nimbrel::http
