// The events socket against a real peer (python3-websockets), on a clock moved by hand:
// frames to events, bad frames dropped, back-off with jitter, 401, back-pressure, ends.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "libs/syncclient/events/events_socket.h"
#include "platform/runtime/io_runner.h"
#include "platform/runtime/task.h"
#include "platform/ws/tests/ws_peer.h"
#include "testing/closed_port.h"
#include "testing/log_capture.h"

namespace nimbrel::syncclient::events {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace asio = runtime::asio;

const codec::Ulid kVault = codec::Ulid::parse("01HZY3Q7AE0000000000000000").value();

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds patience = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(EventsUrl, TrailingSlashesGoAndTheVaultIsAQuery) {
  struct Case {
    const char* base;
    std::optional<codec::Ulid> vault;
    const char* url;
  } cases[] = {
      {"https://example.org//", kVault, "https://example.org/api/v1/events?vault=01HZY3Q7AE0000000000000000"},
      {"https://example.org", std::nullopt, "https://example.org/api/v1/events"},
      {"http://127.0.0.1:8080/", std::nullopt, "http://127.0.0.1:8080/api/v1/events"},
  };
  for (const auto& c : cases) EXPECT_EQ(events_url(c.base, c.vault), c.url) << c.base;
}

// One run of the socket task against the peer, with everything it was given in reach.
struct SocketRun {
  explicit SocketRun(std::string base, std::shared_ptr<ws::Client> client = ws::Client::create().value())
      : runner(2), channel(runtime::make_channel<WsEvent>(64)), stop(false), base(std::move(base)) {
    EventsSocketInputs inputs{
        .client = std::move(client),
        .server_url = "https://server.example",
        .api_base = [this](std::string_view) { return route(); },
        .current_token = [this] {
          std::lock_guard lock(mutex);
          return token;
        },
        .vault = kVault,
        .events = std::move(channel.first),
        .stop = stop.subscribe(),
        .on_connected = [this] { ++connected; },
        .clock = clock,
    };
    task.emplace(runtime::spawn_task(runner.executor(), run_events_socket(std::move(inputs))));
  }
  ~SocketRun() {
    stop.send(true);
    if (task) (void)task->join_blocking();
  }

  std::string route() {
    std::lock_guard lock(mutex);
    return base;
  }
  void set_route(std::string b) {
    std::lock_guard lock(mutex);
    base = std::move(b);
  }
  void set_token(std::string t) {
    std::lock_guard lock(mutex);
    token = std::move(t);
  }
  bool sleeping() { return eventually([&] { return clock->waiting() == 1; }); }
  bool finished() { return eventually([&] { return task->is_finished(); }); }

  std::optional<WsEvent> receive() {
    auto body = [](runtime::ChannelReceiver<WsEvent>* r) -> asio::awaitable<std::optional<WsEvent>> {
      auto got = co_await r->receive();
      if (!got) co_return std::nullopt;
      co_return std::move(*got);
    };
    return runner.block_on(body(&channel.second)).value();
  }

  std::shared_ptr<runtime::ManualTaskClock> clock = std::make_shared<runtime::ManualTaskClock>();
  runtime::IoRunner runner;
  std::pair<runtime::ChannelSender<WsEvent>, runtime::ChannelReceiver<WsEvent>> channel;
  runtime::WatchSender<bool> stop;
  std::mutex mutex;
  std::string base;
  std::string token = "tok";
  std::atomic<int> connected{0};
  std::optional<runtime::TaskHandle<void>> task;
};

std::uint64_t rev_of(const WsEvent& event) {
  const auto* change = std::get_if<WsEvent::Change>(&event.kind);
  return change ? change->change.rev : 0;
}

struct EventsSocketTest : ::testing::Test {
  void SetUp() override {
    if (!peer.ok()) GTEST_SKIP() << "python3-websockets is not installed";
  }
  std::vector<json> upgrades() const {
    std::vector<json> out;
    for (auto& r : peer.records()) {
      if (r.contains("path")) out.push_back(r);
    }
    return out;
  }
  // The task sleeps in back-off after its n-th upgrade request.
  bool sleeping_after(SocketRun& run, std::size_t n) {
    return eventually([&] { return upgrades().size() == n && run.clock->waiting() == 1; });
  }
  nimbrel::testing::WsPeer peer;
};

TEST_F(EventsSocketTest, DeliversValidEventsDropsBadFramesAndStopsWithoutClose) {
  SocketRun run(peer.url("events//"));
  auto first = run.receive();
  auto second = run.receive();
  ASSERT_TRUE(first && second);
  // Before them: not JSON, an unknown type, a duplicate key, 128 levels, a second value, a
  // binary frame and a hostile path; all dropped. Trailing blanks are allowed.
  EXPECT_EQ(rev_of(*first), 3u);
  EXPECT_EQ(rev_of(*second), 4u);
  EXPECT_EQ(run.connected.load(), 1);

  auto request = upgrades().at(0);
  EXPECT_EQ(request["path"], "/events/api/v1/events?vault=01HZY3Q7AE0000000000000000");
  EXPECT_EQ(request["headers"][1], json::array({"Authorization", "Bearer tok"}));
  auto pong = peer.wait_for_key("pong");
  ASSERT_TRUE(pong);
  EXPECT_EQ((*pong)["pong"], "abc");

  run.stop.send(true);
  EXPECT_TRUE(run.finished());
  // 1006: the connection went without a Close frame.
  auto closed = peer.wait_for_key("closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["code"], 1006);
}

// A frame over 4 MiB is a protocol error: the connection goes and the task backs off.
TEST_F(EventsSocketTest, AnOversizeFrameDropsTheConnection) {
  SocketRun run(peer.url("big"));
  ASSERT_TRUE(sleeping_after(run, 1));
  EXPECT_EQ(run.connected.load(), 1);
  EXPECT_FALSE(run.channel.second.try_receive().has_value());
  auto closed = peer.wait_for_key("closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["code"], 1009);  // "message too big", from our side
}

TEST_F(EventsSocketTest, SlowDispatchHoldsTheSocketBackAndAGoneQueueGetsAClose) {
  SocketRun run(peer.url("many"));
  ASSERT_TRUE(peer.wait_for_key("sent"));
  // The queue holds 64; the rest wait in the socket, none lost, in order.
  for (std::uint64_t rev = 1; rev <= 70; ++rev) {
    auto event = run.receive();
    ASSERT_TRUE(event);
    ASSERT_EQ(rev_of(*event), rev);
  }
  { auto gone = std::move(run.channel.second); }
  // The next frame finds the dispatch side gone: Close without a status (1005), and the end.
  EXPECT_TRUE(run.finished());
  auto closed = peer.wait_for_key("closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["code"], 1005);
}

// With the queue full the socket reads nothing more: the server's sends stall long before all
// 200 frames of 256 KiB are out, and go on once dispatch takes events.
TEST_F(EventsSocketTest, AFullQueueStopsReadingFromTheNetwork) {
  SocketRun run(peer.url("flood"));
  auto sent = [&] {
    int most = 0;
    for (const auto& r : peer.records()) most = std::max(most, r.value("flood", 0));
    return most;
  };
  int before = -1;
  ASSERT_TRUE(eventually([&] {
    const int now = sent();
    const bool stalled = now > 64 && now == before;
    before = now;
    std::this_thread::sleep_for(200ms);
    return stalled;
  }, 60s));  // the peer's sends are slow under a sanitizer on a loaded machine
  EXPECT_LT(sent(), 200);
  for (std::uint64_t rev = 1; rev <= 200; ++rev) {
    auto event = run.receive();
    ASSERT_TRUE(event);
    ASSERT_EQ(rev_of(*event), rev);
  }
}

TEST_F(EventsSocketTest, BacksOffWithJitterWithinEachStep) {
  SocketRun run(peer.url("status/403"));
  const std::chrono::milliseconds steps[] = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  for (std::size_t k = 0; k < std::size(steps); ++k) {
    ASSERT_TRUE(sleeping_after(run, k + 1)) << k;
    run.clock->advance(steps[k] / 2 - 1ms);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(upgrades().size(), k + 1) << "too early at step " << k;
    run.clock->advance(steps[k] / 2 + 1ms);
  }
  EXPECT_TRUE(eventually([&] { return upgrades().size() == std::size(steps) + 1; }));
  EXPECT_EQ(run.connected.load(), 0);
}

TEST_F(EventsSocketTest, OnlyAConnectionThatLived30SecondsResetsTheBackOff) {
  SocketRun run(peer.url("status/403"));
  std::size_t attempts = 1;
  for (std::chrono::seconds step : {1s, 2s, 4s}) {
    ASSERT_TRUE(sleeping_after(run, attempts++));
    if (step == 4s) run.set_route(peer.url("hangup"));
    run.clock->advance(step);
  }
  // Connected at d = 8 s and hung up at once: the next wait is 4 to 8 s, not 0.5 to 1.
  ASSERT_TRUE(sleeping_after(run, 4));
  EXPECT_EQ(run.connected.load(), 1);
  run.set_route(peer.url("linger"));
  run.clock->advance(4s - 1ms);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(upgrades().size(), 4u) << "a short connection reset the back-off";
  run.clock->advance(4s);
  // This one lives 31 s before the server closes it: the next wait is 0.5 to 1 s.
  ASSERT_TRUE(eventually([&] { return run.connected.load() == 2; }));
  run.clock->advance(31s);
  run.set_route(peer.url("status/403"));
  ASSERT_TRUE(sleeping_after(run, 5));
  run.clock->advance(1s);
  EXPECT_TRUE(eventually([&] { return upgrades().size() == 6; }));
}

TEST_F(EventsSocketTest, UnauthorizedWarnsOnceAndRetriesOnlyWithANewToken) {
  nimbrel::testing::LogCapture log({{log::Level::warn, events_log}});
  SocketRun run(peer.url("status/401"));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(sleeping_after(run, 1));
    run.clock->advance(60s);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(upgrades().size(), 1u) << "the refused token was sent again";
  run.set_token("renewed");
  ASSERT_TRUE(sleeping_after(run, 1));
  run.clock->advance(60s);
  ASSERT_TRUE(sleeping_after(run, 2));
  EXPECT_EQ(upgrades()[1]["headers"][1], json::array({"Authorization", "Bearer renewed"}));
  if (log.ok()) {
    const std::string text = log.text();
    const std::string line = "events socket unauthorized; giving up";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line)) << "warned twice";
    EXPECT_EQ(text.find("renewed"), std::string::npos) << "a token reached the log";
  }
}

TEST(EventsSocket, EndsWithoutClientAndWhenStoppedWhileWaiting) {
  runtime::IoRunner runner(1);
  auto [sender, receiver] = runtime::make_channel<WsEvent>(64);
  runtime::WatchSender<bool> stop(false);
  EventsSocketInputs none{.client = nullptr, .server_url = "", .api_base = {}, .current_token = {}, .vault = {},
                          .events = std::move(sender), .stop = stop.subscribe(), .on_connected = {},
                          .clock = std::make_shared<runtime::ManualTaskClock>()};
  EXPECT_TRUE(runner.block_on(run_events_socket(std::move(none))));

  nimbrel::testing::ClosedPort closed;
  SocketRun run(closed.url());
  ASSERT_TRUE(run.sleeping());
  run.stop.send(true);
  EXPECT_TRUE(run.finished());
  // The queue is closed: the dispatch side sees its end.
  EXPECT_FALSE(run.receive().has_value());
}

}  // namespace
}  // namespace nimbrel::syncclient::events
