// What bounds a request against a server that takes the connection and then says nothing,
// or next to nothing, and what a program started meanwhile inherits.
#include <gtest/gtest.h>

#include "platform/http/client.h"
#include "platform/http/tests/support.h"
#include "testing/child_fds.h"
#include "testing/silent_port.h"

namespace nimbrel::http {
namespace {

using namespace testing;

TEST(HttpDeadline, EveryRequestHasADeadlineAndASpeedFloorUnlessToldOtherwise) {
  // Built with nothing set, so a change that drops a default limit fails here.
  const ClientOptions defaults;
  ASSERT_TRUE(defaults.timeout.has_value());
  ASSERT_TRUE(defaults.stall_timeout.has_value());
  EXPECT_GT(defaults.min_bytes_per_second, 1);
}

TEST(HttpDeadline, ASilentServerTimesOut) {
  nimbrel::testing::SilentPort silent;
  // Sets the same limit once on the client and once on the request; either alone must end the
  // wait.
  for (bool client_wide : {true, false}) {
    SCOPED_TRACE(client_wide ? "client" : "request");
    ClientOptions options;
    if (client_wide) options.timeout = 300ms;
    auto client = make_client(options);
    auto request = Request::make("GET", silent.url("/vaults"));
    if (!client_wide) request.timeout = 300ms;
    const auto started = std::chrono::steady_clock::now();
    auto response = run(client.send(std::move(request)));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, ErrorKind::timeout);
    EXPECT_EQ(response.error().stage, Stage::send);
    // Far above the 300 ms limit, so a busy machine still passes, yet low enough to show that the
    // limit was applied.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  }
}

// A body that keeps coming, but below the floor, fails; the same body passes a lower floor.
TEST(HttpDeadline, TransfersBelowTheSpeedFloorFail) {
  TestServer server;
  server->Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
      // Ten pieces of 10 bytes, 200 ms apart: 100 bytes in about 2 s, or roughly 50 bytes a
      // second. That lies below the floor of 500 and above the floor of 10 used further down.
      for (int i = 0; i < 10; ++i) {
        // A failed write means the client has hung up, as it does in the starved case, so the
        // handler stops early.
        if (!sink.write("0123456789", 10)) return false;
        std::this_thread::sleep_for(200ms);
      }
      sink.done();
      return true;
    });
  });
  server.start();
  ClientOptions options;
  options.stall_timeout = std::chrono::seconds(1);
  auto client = make_client(options);

  auto starved = Request::make("GET", server.url("/slow"));
  // Set on the request, over the default floor the client was built with.
  starved.min_bytes_per_second = 500;
  auto response = run(client.send(std::move(starved)));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, ErrorKind::timeout);
  EXPECT_EQ(response.error().stage, Stage::body);

  auto fed = Request::make("GET", server.url("/slow"));
  fed.min_bytes_per_second = 10;
  auto slow = run(client.send(std::move(fed)));
  ASSERT_TRUE(slow.has_value()) << slow.error().message();
  EXPECT_EQ(slow->body.size(), 100u);
}

// Neither the connection nor any socket the client made for itself.
TEST(HttpSockets, AProgramStartedMeanwhileHoldsNoSocketOfTheClient) {
  nimbrel::testing::SilentPort silent;
  // Taken before the client exists, so that sockets which were open already can be left out of the
  // comparison at the end.
  const auto before = nimbrel::testing::socket_links("self");
  auto client = make_client();
  asio::io_context io;
  auto request = Request::make("GET", silent.url("/"));
  request.timeout = 20s;
  std::optional<Result<Response, Error>> outcome;
  asio::co_spawn(io, client.send(std::move(request)), [&](std::exception_ptr, Result<Response, Error> r) {
    outcome = std::move(r);
  });
  // The request runs on a thread of its own, since it stays pending while this thread inspects the
  // process.
  std::thread runner([&] { io.run(); });

  int accepted = -1;
  const int client_port = nimbrel::testing::accept_peer_port(silent.listening_fd(), accepted);
  ASSERT_NE(client_port, 0);
  std::string connection;
  // The lookup can come up empty at first, so it is repeated for about a second, 500 times 2 ms,
  // before the test gives up.
  for (int i = 0; i < 500 && connection.empty(); ++i) {
    connection = nimbrel::testing::own_socket_on_port(client_port);
    if (connection.empty()) std::this_thread::sleep_for(2ms);
  }
  ASSERT_FALSE(connection.empty());
  const auto inherited = nimbrel::testing::sockets_a_child_inherits();
  EXPECT_FALSE(inherited.contains(connection)) << connection;
  // Sockets that appeared since the first listing are checked too, not just the connection,
  // because a client may open others for its own use.
  for (const auto& socket : nimbrel::testing::socket_links("self")) {
    if (!before.contains(socket)) {
      EXPECT_FALSE(inherited.contains(socket)) << socket;
    }
  }

  ::close(accepted);  // the request then fails, and the runner ends
  // The order matters: with the connection still open, the join would wait for the request's 20 s
  // limit. The outcome may be read only after the join, since the runner's thread writes it.
  runner.join();
  EXPECT_TRUE(outcome.has_value());
}

}  // namespace
}  // namespace nimbrel::http
