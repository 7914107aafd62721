/*
 * Runs the HTTP client against local servers and checks what it sends, what it returns and how it
 * fails. Most tests register handlers on a TestServer, start it, and send through a blocking
 * helper that drives the client's coroutine to its end; the concurrency and cancellation tests
 * drive an io_context themselves. Failures are checked by kind, often by stage and by exact
 * message, because callers tell them apart that way and a message must not leak a URL or a token.
 * Handlers that must hold an answer back wait on a gate that the test opens.
 */
#include "platform/http/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/http/reason_phrase.h"
#include "platform/http/tests/support.h"

namespace nimbrel::http {
namespace {

using namespace testing;
using namespace boost::asio::experimental::awaitable_operators;

// Drives the coroutine to completion and hands back its result, so tests can be written as plain
// sequential code.
Result<Response, Error> send(const Client& client, Request request) { return run(client.send(std::move(request))); }

// Echoes what arrived, as "METHOD|x-test|content-type|expect|body".
void add_echo(httplib::Server& s) {
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    // A dash stands for a header that did not arrive, which keeps it apart from one that arrived
    // empty. X-Test has no such mark: absent and empty look the same in the echo.
    std::string ct = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "-";
    std::string expect = req.has_header("Expect") ? req.get_header_value("Expect") : "-";
    // Not the usual 200, so the test sees that the status comes from the answer.
    res.status = 201;
    res.set_header("X-Reply", "yes");
    res.set_header("X-Multi", "one");
    // The header collection is a multimap, so this adds a second field of the same name beside the
    // first.
    res.headers.emplace("X-Multi", "two");
    res.set_content(req.method + "|" + req.get_header_value("X-Test") + "|" + ct + "|" + expect + "|" + req.body,
                    "application/octet-stream");
  };
  s.Get("/echo", echo);
  s.Post("/echo", echo);
  s.Put("/echo", echo);
  s.Patch("/echo", echo);
  s.Delete("/echo", echo);
}

TEST(HttpClient, SendsMethodHeadersAndBody) {
  TestServer server;
  add_echo(*server);
  server.start();
  auto client = make_client();
  // The length is given because the bytes include a NUL: built from the literal alone, the string
  // would end after "a". The four bytes show that a body is passed through without regard to text
  // or encoding.
  std::string binary("a\0b\xff", 4);

  struct Case {
    const char* method;
    std::optional<std::string> body;
    std::string expected;
  };
  // The dashes expect that the client adds neither a Content-Type nor an Expect of its own, even
  // when there is a body. The POST without a body must still go out as a POST.
  const Case cases[] = {
      {"GET", std::nullopt, "GET|v|-|-|"},
      {"POST", binary, "POST|v|-|-|" + binary},
      {"POST", std::nullopt, "POST|v|-|-|"},
      {"PUT", std::string("put body"), "PUT|v|-|-|put body"},
      {"PATCH", std::string("{}"), "PATCH|v|-|-|{}"},
      {"DELETE", std::nullopt, "DELETE|v|-|-|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto request = Request::make(c.method, server.url("/echo"));
    request.header("X-Test", "v");
    if (c.body) request.set_body(*c.body);
    auto response = send(client, std::move(request));
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, c.expected);
    // Looked up in lower case although the server sent "X-Reply": names match regardless of case.
    EXPECT_EQ(response->header("x-reply"), "yes");
    EXPECT_EQ(response->header("Content-Length"), std::to_string(c.expected.size()));
    EXPECT_EQ(response->content_length(), c.expected.size());
    // A lookup by name yields a single value, so the repeated field is counted in the list itself;
    // both must survive.
    int multi = 0;
    for (const auto& h : response->headers) multi += iequals(h.name, "X-Multi") ? 1 : 0;
    EXPECT_EQ(multi, 2);
  }

  // A content type the caller sets is sent as it is; a large body goes without "Expect".
  auto request = Request::make("POST", server.url("/echo"));
  request.header("Content-Type", "application/json").header("X-Test", "").set_body(std::string(2 << 20, 'x'));
  auto response = send(client, std::move(request));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  // The prefix up to and including the last bar is 25 characters, so the whole echo is 25 plus the
  // 2097152 bytes of the body.
  EXPECT_EQ(response->body.substr(0, 25), "POST||application/json|-|");
  EXPECT_EQ(response->body.size(), 25u + (2u << 20));
}

TEST(HttpClient, ErrorStatusesAreAnswersWithTheirBody) {
  TestServer server;
  // The status to answer with is taken from the path, so /status/429 answers 429.
  server->Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content(R"({"error":{"code":"x","message":"m"}})", "application/json");
  });
  server.start();
  auto client = make_client();
  for (int status : {400, 401, 404, 409, 429, 500, 502, 503}) {
    auto response = send(client, Request::make("GET", server.url("/status/" + std::to_string(status))));
    ASSERT_TRUE(response.has_value()) << response.error().message();
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, R"({"error":{"code":"x","message":"m"}})");
    EXPECT_EQ(response->header("content-type"), "application/json");
  }
  // The library serves HEAD through the GET handler but sends no body. The client must take the
  // head as the whole answer and not wait for the bytes its Content-Length announces.
  auto head = send(client, Request::make("HEAD", server.url("/status/404")));
  ASSERT_TRUE(head.has_value()) << head.error().message();
  EXPECT_EQ(head->status, 404);
  EXPECT_EQ(head->body, "");
}

TEST(HttpClient, RequestsThatCannotBeBuiltNeverLeave) {
  TestServer server;
  std::atomic<int> hits = 0;
  // Matches any path, so a request that slipped out would be counted wherever it went.
  server->Get("/.*", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("x", "text/plain");
  });
  server.start();
  auto client = make_client();
  const std::string good = server.url("/p?token=SECRET");

  struct Case {
    std::string method, url, name, value, reason;
  };
  // Each row has one thing wrong and the reason expected for it. The URLs and values carry SECRET,
  // and since the message is compared whole, none of it can appear there.
  const Case cases[] = {
      {"GET", "not a url", "A", "b", "URL not acceptable"},
      {"GET", "127.0.0.1/p?token=SECRET", "A", "b", "URL not acceptable"},
      {"GET", "ftp://127.0.0.1/p?token=SECRET", "A", "b", "URL scheme is not http or https"},
      {"GET", "https://", "A", "b", "URL not acceptable"},
      {"GE T", good, "A", "b", "method not acceptable"},
      {"", good, "A", "b", "method not acceptable"},
      {"GET", good, "Bad Name", "b", "header name not acceptable"},
      {"GET", good, "", "b", "header name not acceptable"},
      {"GET", good, "Authorization", "Bearer SECRET\r\nX-Injected: 1", "header value holds a control character"},
      {"GET", good, "Authorization", std::string("Bearer \0x", 9), "header value holds a control character"},
      {"GET", good, "Authorization", "Bearer \x7f", "header value holds a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.url + " " + c.name);
    auto request = Request::make(c.method, c.url);
    request.header(c.name, c.value, true);
    auto response = send(client, std::move(request));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, ErrorKind::invalid_request);
    // The build stage means the request was turned down before any transfer began.
    EXPECT_EQ(response.error().stage, Stage::build);
    EXPECT_EQ(response.error().message(), "invalid request: " + c.reason);
  }
  EXPECT_EQ(hits, 0);

  // A tab is allowed in a value.
  auto ok = send(client, Request::make("GET", good).header("X-Tab", "a\tb"));
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  // Exactly one hit also proves that the counter works, so the zero above means something.
  EXPECT_EQ(hits, 1);
}

TEST(HttpClient, RefusedConnectionIsAConnectError) {
  ClosedPort closed;
  auto client = make_client();
  // The path and token are there to be leaked: the exact message below leaves no room for them.
  auto url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/secret/path?token=SECRET";
  auto response = send(client, Request::make("GET", url));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, ErrorKind::connect);
  // A failed connection counts as the send stage, the part before an answer's head has arrived.
  EXPECT_EQ(response.error().stage, Stage::send);
  EXPECT_EQ(response.error().message(), "connection refused");
}

TEST(HttpClient, TimeOutsNameTheStageAndNeverTheUrl) {
  TestServer server;
  Gate gate;  // declared after the server: opened before the server stops
  // Sends nothing until the gate opens, so the limit strikes while the client still waits for the
  // head.
  server->Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content("late", "text/plain");
  });
  // Sends the head and five bytes, then holds the rest, so the limit strikes inside the body.
  server->Get("/half", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
      sink.write("first", 5);
      gate.wait();
      sink.done();
      return true;
    });
  });
  server.start();

  struct Case {
    std::string path;
    Stage stage;
    bool client_wide;
    std::chrono::milliseconds limit;  // /half: long enough for its head to arrive
  };
  // The limit is set on the request in the first two cases and on the client in the third; both
  // must end with the same error.
  for (const Case& c : {Case{"/stall", Stage::send, false, 200ms}, Case{"/half", Stage::body, false, 500ms},
                        Case{"/stall", Stage::send, true, 200ms}}) {
    SCOPED_TRACE(c.path);
    ClientOptions options;
    if (c.client_wide) options.timeout = c.limit;
    auto client = make_client(options);
    auto url = server.url(c.path + "?token=SECRET-TOKEN-42");
    auto request = Request::make("GET", url);
    if (!c.client_wide) request.timeout = c.limit;
    auto response = send(client, std::move(request));
    ASSERT_FALSE(response.has_value());
    const Error& e = response.error();
    EXPECT_EQ(e.kind, ErrorKind::timeout);
    EXPECT_EQ(e.stage, c.stage);
    EXPECT_EQ(e.message(), "timed out");
    EXPECT_EQ(e.message().find("SECRET-TOKEN-42"), std::string::npos);
    EXPECT_EQ(e.message().find(url), std::string::npos);
    EXPECT_EQ(e.message().find(c.path), std::string::npos);
  }
}

// The stall limit ends a transfer that moves nothing, not one that keeps moving slowly.
TEST(HttpClient, StallLimit) {
  TestServer server;
  Gate gate;
  server->Get("/half", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
      sink.write("first", 5);
      gate.wait();
      sink.done();
      return true;
    });
  });
  server->Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
      // Eight bytes, 300 ms apart, take about 2.4 s. That is longer than the stall limit of 1 s,
      // so the transfer passes only if the limit looks at progress and not at total time.
      for (int i = 0; i < 8; ++i) {
        sink.write("x", 1);
        std::this_thread::sleep_for(300ms);
      }
      sink.done();
      return true;
    });
  });
  server.start();

  ClientOptions options;
  options.stall_timeout = std::chrono::seconds(1);
  // The slow body moves about 3 bytes a second and stays above this floor; the held one moves none
  // after its first piece.
  options.min_bytes_per_second = 1;
  auto client = make_client(options);
  auto stalled = send(client, Request::make("GET", server.url("/half")));
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().kind, ErrorKind::timeout);
  EXPECT_EQ(stalled.error().stage, Stage::body);
  // Lets the held handler finish before the next request, so it no longer occupies a server
  // thread.
  gate.open();

  auto slow = send(client, Request::make("GET", server.url("/slow")));
  ASSERT_TRUE(slow.has_value()) << slow.error().message();
  EXPECT_EQ(slow->body, "xxxxxxxx");
}

TEST(HttpClient, FollowsRedirectsByChoice) {
  TestServer server;
  server->Get("/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to", 302); });
  server->Get("/to", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("arrived", "text/plain");
  });
  server->Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 307); });
  server->Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("ftp://127.0.0.1/file", 301);
  });
  server.start();

  auto client = make_client();
  auto followed = send(client, Request::make("GET", server.url("/from")));
  ASSERT_TRUE(followed.has_value()) << followed.error().message();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
  // The head belongs to the final answer; the redirect's own fields are not mixed into it.
  EXPECT_FALSE(followed->header("Location").has_value());

  auto request = Request::make("GET", server.url("/from"));
  // The client follows by default, so this shows a single request overriding its client. Further
  // down the same is switched off for a whole client.
  request.follow_redirects = false;
  auto kept = send(client, std::move(request));
  ASSERT_TRUE(kept.has_value()) << kept.error().message();
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->header("Location"), "/to");

  ClientOptions no_follow;
  no_follow.follow_redirects = false;
  auto not_following = make_client(no_follow);
  auto kept_by_client = send(not_following, Request::make("GET", server.url("/from")));
  ASSERT_TRUE(kept_by_client.has_value());
  EXPECT_EQ(kept_by_client->status, 302);

  // Too many hops is an error, not an answer: the last 307 is not handed back as a response.
  auto loop = send(client, Request::make("GET", server.url("/loop")));
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error().kind, ErrorKind::redirect);
  EXPECT_EQ(loop.error().message(), "too many redirects");

  auto ftp = send(client, Request::make("GET", server.url("/elsewhere")));
  ASSERT_FALSE(ftp.has_value());
  // A redirect to ftp is reported as a redirect error, unlike an ftp URL given by the caller,
  // which is an invalid request.
  EXPECT_EQ(ftp.error().kind, ErrorKind::redirect);
}

TEST(HttpClient, ManyConcurrentRequestsFromManyThreads) {
  TestServer server;
  server->Post("/twice", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body + req.body, "text/plain");
  });
  server.start();
  auto client = make_client();

  constexpr int kRequests = 48;
  // Sized once up front and never resized, so each coroutine writes to an element of its own and
  // the threads need no lock. An element left empty means its coroutine never finished.
  std::vector<std::optional<Result<Response, Error>>> results(kRequests);
  asio::io_context io;
  for (int i = 0; i < kRequests; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          results[i] = co_await client.send(Request::make("POST", server.url("/twice")).set_body(std::to_string(i)));
        },
        asio::detached);
  }
  // The threads start after the coroutines are spawned: run returns at once when an io_context has
  // no work. With four threads on one context, sends overlap on the shared client.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  // Joining makes the results visible here and ends all writing to them.
  for (auto& t : threads) t.join();

  for (int i = 0; i < kRequests; ++i) {
    ASSERT_TRUE(results[i].has_value()) << i;
    ASSERT_TRUE(results[i]->has_value()) << results[i]->error().message();
    // Request 12 must get "1212"; any other number would mean that answers were swapped between
    // requests.
    EXPECT_EQ((*results[i])->body, std::to_string(i) + std::to_string(i));
  }
}

TEST(HttpClient, CancellationStopsTheTransfer) {
  TestServer server;
  Trickle timed_out;
  Trickle aborted;
  // Nothing until the gate opens, then comments that keep the connection alive.
  timed_out.serve(*server, "/a", "text/event-stream", "", ": keep-alive\n\n");
  aborted.serve(*server, "/b", "text/event-stream", "", ": keep-alive\n\n");
  server.start();
  auto client = make_client();

  // A time-out through awaitable operators.
  auto raced = run([&]() -> asio::awaitable<std::variant<Result<Response, Error>, std::monostate>> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
    // The operator waits for whichever side finishes first and cancels the other. The server stays
    // silent, so the timer wins after 50 ms, which is index 1 in the variant.
    co_return co_await (client.send(Request::make("GET", server.url("/a"))) || timer.async_wait(asio::use_awaitable));
  }());
  EXPECT_EQ(raced.index(), 1u);
  // A server notices a departed client when it writes, so the gate is opened to let the keep-alive
  // comments flow.
  timed_out.gate.open();

  // A task aborted through its cancellation slot.
  asio::io_context io;
  // Declared outside the coroutine's reach and before run, because the slot bound below points
  // into the signal and must stay valid while the transfer runs.
  asio::cancellation_signal signal;
  std::optional<Result<Response, Error>> result;
  asio::co_spawn(io, client.send(Request::make("GET", server.url("/b"))),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr, Result<Response, Error> r) {
                   result = std::move(r);
                 }));
  asio::steady_timer timer(io, 50ms);
  // The handler runs inside the same io.run as the transfer, on a single thread, so the signal is
  // not emitted while the coroutine is executing.
  timer.async_wait([&](auto) { signal.emit(asio::cancellation_type::terminal); });
  io.run();
  // Unlike the race above, which drops the losing result, this task still completes and reports
  // its own cancellation as an ordinary error value.
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().kind, ErrorKind::canceled);
  EXPECT_EQ(result->error().message(), "canceled");
  aborted.gate.open();

  // The servers learn of the closed connections with a delay, so the test polls for it.
  EXPECT_TRUE(run(eventually([&] { return timed_out.gone.load() && aborted.gone.load(); })));

  // The client goes on working.
  server->Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  auto after = send(client, Request::make("GET", server.url("/ok")));
  ASSERT_TRUE(after.has_value()) << after.error().message();
  EXPECT_EQ(after->body, "ok");
}

TEST(HttpClient, CopiesShareOneClientThatOutlivesTheFirst) {
  TestServer server;
  server->Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  server.start();
  std::optional<Client> copy;
  {
    auto client = make_client();
    // The first client is destroyed at the end of this block, before the copy is used, so the copy
    // has to keep the shared state alive by itself.
    copy = client;
  }
  auto response = send(*copy, Request::make("GET", server.url("/x")));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->body, "x");
}

TEST(HttpHeaders, LookupAndContentLength) {
  HeaderList h{{"Content-Type", "a"}, {"content-type", "b"}, {"Content-Length", "12"}};
  // With two fields of the same name the first one wins, whatever the case of the name asked for.
  EXPECT_EQ(find_header(h, "CONTENT-TYPE"), "a");
  EXPECT_FALSE(find_header(h, "X").has_value());
  EXPECT_EQ(content_length(h), 12u);
  // Only a complete run of digits that fits 64 bits counts as a length: a sign, a trailing space,
  // an exponent and an overflowing number all give no value instead of a partial or wrapped one.
  for (const char* bad : {"", "-1", "12 ", "1e3", "99999999999999999999999"}) {
    EXPECT_FALSE(content_length(HeaderList{{"Content-Length", bad}}).has_value()) << bad;
  }
}

TEST(HttpReasonPhrase, StandardPhrases) {
  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(reason_phrase(503), "Service Unavailable");
  // Codes without a standard phrase give no value, including 0, the status of a ResponseHead that
  // was never filled in.
  EXPECT_FALSE(reason_phrase(299).has_value());
  EXPECT_FALSE(reason_phrase(0).has_value());
}

}  // namespace
}  // namespace nimbrel::http
