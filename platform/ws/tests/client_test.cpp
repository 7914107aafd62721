// The WebSocket client against a real peer (python3-websockets).
#include <gtest/gtest.h>

#include <thread>

#include "platform/runtime/io_runner.h"
#include "platform/ws/client.h"
#include "platform/ws/tests/ws_peer.h"
#include "testing/child_fds.h"
#include "testing/closed_port.h"
#include "testing/silent_port.h"

namespace nimbrel::ws {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Members are destroyed in reverse order, so the runner goes before the peer its coroutines talk
// to.
struct Fixture : ::testing::Test {
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so no test has to check the peer itself.
    if (!peer.ok()) GTEST_SKIP() << "python3-websockets is not installed";
  }
  std::shared_ptr<Client> client(ClientOptions options = {}) { return Client::create(std::move(options)).value(); }
  template <class T>
  T run(asio::awaitable<T> body) {
    // This value() unwraps only the task's own outcome. When T is itself a Result, as with an open
    // or a read, that inner one is returned untouched for the test to check.
    return runner.block_on(std::move(body)).value();
  }

  testing::WsPeer peer;
  runtime::IoRunner runner{2};
};

using ClientTest = Fixture;

TEST_F(ClientTest, SendsHeadersInOrderAndReadsMessagesUntilClose) {
  auto c = client();
  // The lambda captures nothing: client and URL are parameters, which the coroutine's frame keeps
  // for as long as it runs, whereas captures would live only as long as the lambda object.
  auto body = [](std::shared_ptr<Client> c, std::string url) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    Headers headers{{"Authorization", "Bearer secret"}, {"X-Extra", "1"}};
    auto connection = co_await c->open(url, std::move(headers));
    if (!connection) {
      seen.push_back("open: " + connection.error().text);
      co_return seen;
    }
    for (;;) {
      auto message = co_await connection->read();
      if (!message) {
        const Error& e = message.error();
        // A Close frame without a code would read "closed 0", so the "closed 4000" expected below
        // shows that the peer's code came through.
        std::string end = e.kind == Error::Kind::closed ? "closed " + std::to_string(e.close_code.value_or(0))
                                                        : "failed " + e.text;
        seen.push_back(end);
        co_return seen;
      }
      std::string kind = message->binary ? "binary " : "text ";
      seen.push_back(kind + message->payload);
    }
  };
  auto seen = run(body(c, peer.url("frames/api/v1/events?vault=x")));
  EXPECT_EQ(seen, (std::vector<std::string>{"text one", "binary \x01\x02", "text two", "closed 4000"}));

  auto request = peer.wait_for_key("headers");
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["path"], "/frames/api/v1/events?vault=x");
  std::vector<std::string> names;
  for (const auto& h : (*request)["headers"]) names.push_back(h[0]);
  // The test's own two headers must stand between Host and the protocol's. The checks by index
  // below rest on this order: 1 is Authorization, 5 the version, 6 the key.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Authorization", "X-Extra", "Connection", "Upgrade",
                                             "sec-websocket-version", "sec-websocket-key"}));
  EXPECT_EQ((*request)["headers"][1][1], "Bearer secret");
  EXPECT_EQ((*request)["headers"][5][1], "13");
  // The key is 16 bytes in base64: six groups of four characters, padding included, make 24.
  EXPECT_EQ((*request)["headers"][6][1].get<std::string>().size(), 24u);
  // The peer's ping was answered with its own payload.
  auto pong = peer.wait_for_key("pong");
  ASSERT_TRUE(pong);
  EXPECT_EQ((*pong)["pong"], "abc");
}

TEST_F(ClientTest, AnswersOtherThanUpgradeComeBackAsTheirStatusAndRedirectsAreNotFollowed) {
  auto c = client();
  for (int status : {401, 403, 302, 500}) {
    auto body = [](std::shared_ptr<Client> c, std::string url) -> asio::awaitable<Result<Connection, Error>> {
      co_return co_await c->open(url, Headers());
    };
    auto opened = run(body(c, peer.url("status/" + std::to_string(status))));
    ASSERT_FALSE(opened) << status;
    EXPECT_EQ(opened.error().kind, Error::Kind::status) << status << opened.error().text;
    EXPECT_EQ(opened.error().status, status);
    EXPECT_EQ(opened.error().body, "refused\n");
  }
  // Records without a path read as "" and pass; the 302 above is the case this loop is for.
  for (const auto& r : peer.records()) EXPECT_NE(r.value("path", ""), "/frames") << "redirect followed";
}

TEST_F(ClientTest, SendsTextAndBinaryFramesAsSuch) {
  auto c = client();
  auto body = [](std::shared_ptr<Client> c, std::string url) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    auto connection = co_await c->open(url, Headers());
    if (!connection) co_return seen;
    // The length is given because the first byte is NUL: built from the bare literal, the string
    // would end there and be empty.
    const std::string bytes("\x00\xff{}", 4);
    (void)co_await connection->send_binary(bytes);
    (void)co_await connection->send_text("{}");
    (void)co_await connection->send_binary("");
    // One read for each message sent. The empty binary frame must come back as a message with an
    // empty payload, not as an end; a failed read leaves `seen` short and the comparison below
    // fails.
    for (int i = 0; i < 3; ++i) {
      auto message = co_await connection->read();
      if (!message) break;
      seen.push_back((message->binary ? "binary:" : "text:") + message->payload);
    }
    (void)co_await connection->send_close();
    co_return seen;
  };
  const auto seen = run(body(c, peer.url("echo")));
  // 11 is the 7 characters of "binary:" plus the 4 payload bytes, counted out because of the NUL
  // among them.
  EXPECT_EQ(seen, (std::vector<std::string>{std::string("binary:\x00\xff{}", 11), "text:{}", "binary:"}));
  std::vector<std::string> got;
  for (const auto& r : peer.records()) {
    if (r.contains("got")) got.push_back(r["got"].get<std::string>() + " " + r["hex"].get<std::string>());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"binary 00ff7b7d", "text 7b7d", "binary "}));
}

TEST_F(ClientTest, UnreachableAndOversizeFail) {
  auto c = client();
  testing::ClosedPort closed;
  auto open_only = [](std::shared_ptr<Client> c, std::string url) -> asio::awaitable<Result<Connection, Error>> {
    co_return co_await c->open(url, Headers());
  };
  auto refused = run(open_only(c, closed.url() + "/x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::failed);
  // Only the text up to the colon is compared, since the port after it differs from run to run.
  EXPECT_NE(refused.error().text.find("connect to 127.0.0.1:"), std::string::npos) << refused.error().text;

  auto bad = run(open_only(c, "ftp://127.0.0.1/x"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Error::Kind::setup);

  // A message over 4 MiB is a protocol error, not a Close from the peer.
  auto read_big = [](std::shared_ptr<Client> c, std::string url) -> asio::awaitable<Result<Message, Error>> {
    auto connection = co_await c->open(url, Headers());
    // The open's error is wrapped anew because the two Results differ in their value type.
    if (!connection) co_return fail(connection.error());
    co_return co_await connection->read();
  };
  auto big = run(read_big(c, peer.url("big")));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, Error::Kind::failed) << big.error().text;
}

// Silence while reading: a ping after 30 s, the connection dropped after 60 s without a
// frame. The clock is moved by hand; the peer reads nothing, so no pong comes back.
TEST_F(ClientTest, PingsAfterSilenceAndDropsAPeerThatStaysSilent) {
  auto clock = std::make_shared<runtime::ManualTaskClock>();
  ClientOptions options;
  options.clock = clock;
  auto c = client(options);

  // Opened first: the clock moves only once the upgrade is done (it bounds that too).
  auto open = [](std::shared_ptr<Client> c, std::string url) -> asio::awaitable<std::shared_ptr<Connection>> {
    auto connection = co_await c->open(url, Headers());
    if (!connection) co_return nullptr;
    // Connection can only be moved, so it is put behind a shared pointer that both the test and
    // the reading coroutine can hold.
    co_return std::make_shared<Connection>(std::move(*connection));
  };
  auto read = [](std::shared_ptr<Connection> connection) -> asio::awaitable<Result<Message, Error>> {
    co_return co_await connection->read();
  };
  {
    auto connection = run(open(c, peer.url("quiet")));
    ASSERT_TRUE(connection);
    // Spawned rather than run: the read has to wait in the background while this thread moves the
    // clock.
    auto task = runtime::spawn_task(runner.executor(), read(connection));
    std::optional<json> pinged;
    // The read may not be waiting yet at the first advance, so the step is repeated, with up to
    // 300 ms of real time for the ping to be recorded: about 15 s over 50 turns.
    for (int i = 0; i < 50 && !pinged; ++i) {
      clock->advance(30s);
      pinged = peer.wait_for([](const json& r) { return r.contains("ping"); }, 300ms);
    }
    ASSERT_TRUE(pinged);
    // The coroutine holds its own reference to the connection, so leaving this block would not end
    // the read by itself.
    task.abort();
  }

  auto connection = run(open(c, peer.url("deaf")));
  ASSERT_TRUE(connection);
  auto task = runtime::spawn_task(runner.executor(), read(connection));
  // Two steps of 30 s make up the 60 s of `drop_after`. Further turns cover a read that starts
  // late, and the sleep gives the runner real time to act on each step.
  for (int i = 0; i < 200 && !task.is_finished(); ++i) {
    clock->advance(30s);
    std::this_thread::sleep_for(20ms);
  }
  // Checked before joining, which would otherwise block for good on a read that never ends.
  ASSERT_TRUE(task.is_finished());
  auto outcome = task.join_blocking().value();
  ASSERT_FALSE(outcome);
  // The 60 s is the default `drop_after`; these options change the clock alone, so a new default
  // changes this text too.
  EXPECT_EQ(outcome.error().text, "no frame for 60 s");
}

}  // namespace
}  // namespace nimbrel::ws

namespace nimbrel::ws {
namespace {

// The socket of a connection is closed on exec: a program started while it is open (a web
// view's helper, an opener) does not hold it.
TEST(WsSockets, AProgramStartedMeanwhileHoldsNoConnection) {
  nimbrel::testing::SilentPort silent;  // takes the connection, never answers the upgrade
  runtime::IoRunner runner{1};
  ClientOptions options;
  // Bounds the open should the upgrade neither be answered nor broken off, so that the opener
  // thread can still end.
  options.open_timeout = std::chrono::seconds(20);
  auto client = Client::create(options).value();
  auto open_only = [](std::shared_ptr<Client> c, std::string url) -> asio::awaitable<bool> {
    co_return (co_await c->open(url, Headers())).has_value();
  };
  // Written by the opener thread and read here only after the join, so it needs no lock.
  std::optional<Result<bool, runtime::TaskError>> opened;
  // Needs its own thread: block_on returns only when the open ends, and that waits on this thread
  // closing the accepted socket.
  std::thread opener([&] { opened = runner.block_on(open_only(client, "ws://127.0.0.1:" + std::to_string(silent.port()) + "/")); });

  int accepted = -1;
  const int client_port = nimbrel::testing::accept_peer_port(silent.listening_fd(), accepted);
  ASSERT_NE(client_port, 0);
  std::string connection;
  for (int i = 0; i < 500 && connection.empty(); ++i) {
    connection = nimbrel::testing::own_socket_on_port(client_port);
    if (connection.empty()) std::this_thread::sleep_for(2ms);
  }
  ASSERT_FALSE(connection.empty());
  // Must come before the close below, while the client's socket is still open and could be
  // inherited.
  EXPECT_FALSE(nimbrel::testing::sockets_a_child_inherits().contains(connection)) << connection;

  ::close(accepted);  // the upgrade then fails
  // Joining before the close would wait until the open times out, 20 s here.
  opener.join();
  ASSERT_TRUE(opened && *opened);
  // One star for the optional and one for the Result reach the coroutine's bool, false because the
  // upgrade never got its answer.
  EXPECT_FALSE(**opened);
}

}  // namespace
}  // namespace nimbrel::ws
