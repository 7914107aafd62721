// The sign-in registry, the callback listener against a browser's requests, and the pieces
// of the relay that read the tool's authorisation address.
#include <gtest/gtest.h>
#include <poll.h>

#include <mutex>
#include <thread>

#include "app/signin/callback_listener.h"
#include "app/signin/signin_registry.h"
#include "app/signin/signin_relay.h"
#include "app/state/tests/state_test_support.h"
#include "platform/runtime/task.h"
#include "platform/runtime/timeout.h"
#include "testing/loopback.h"
#include "testing/run_program.h"

namespace nimbrel::app::signin {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace asio = runtime::asio;

TEST(CallbackPort, ReadsOnlyALoopbackCallbackAddress) {
  const std::string base = "https://auth.example/authorize?client_id=x&redirect_uri=";
  const struct {
    std::string address;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {base + "http%3A%2F%2Flocalhost%3A54545%2Fcallback&state=s", 54545},
      {base + "http://127.0.0.1:007/callback", 7},
      {base + "http%3A%2F%2Flocalhost%3A54545%2Fcallback%2F", std::nullopt},
      {base + "https%3A%2F%2Flocalhost%3A54545%2Fcallback", std::nullopt},
      {base + "http%3A%2F%2FLOCALHOST%3A54545%2Fcallback", std::nullopt},
      {base + "http%3A%2F%2Flocalhost%3A0%2Fcallback", std::nullopt},
      {base + "http%3A%2F%2Flocalhost%3A70000%2Fcallback", std::nullopt},
      {base + "http%3A%2F%2Flocalhost%3A54545%2Fcallback%2", std::nullopt},
      {base + "http%3A%2F%2Flocalhost%3A%2Fcallback", std::nullopt},
      // Only the first redirect_uri counts, and the fragment is not part of the query.
      {base + "http%3A%2F%2Fevil.example%2Fcallback&redirect_uri=http://127.0.0.1:5/callback", std::nullopt},
      {"https://a.example/x?redirect_uri=http://127.0.0.1:5/callback#redirect_uri=http://127.0.0.1:6/callback", 5},
      {"https://a.example/x#?redirect_uri=http://127.0.0.1:5/callback", 5},
      {"https://a.example/x", std::nullopt},
      {base + "http%3A%2F%2Flocalhost%3A5%2Fcallback%FF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(callback_port(c.address), c.port) << c.address;
}

TEST(CallbackPort, TheStateIsTheFirstDecodedOne) {
  EXPECT_EQ(authorisation_state("https://a/x?state=a%2Bb+c&state=other"), "a+b c");
  EXPECT_EQ(authorisation_state("https://a/x?state="), std::nullopt);
  EXPECT_EQ(authorisation_state("https://a/x?code=1"), std::nullopt);
  EXPECT_EQ(authorisation_state("https://a/x?state=%zz"), std::nullopt);
}

std::string page(std::string_view title, std::string_view message) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + std::string(title) +
         "</title><meta name=\"viewport\" content=\"width=device-width\"></head><body style=\"font:16px "
         "system-ui,sans-serif;max-width:32rem;margin:4rem auto;padding:0 1rem\"><h1>" +
         std::string(title) + "</h1><p>" + std::string(message) + "</p></body></html>";
}
const std::string tail = ". Go back to Nimbrel and try again, or paste the code there.";

TEST(ResultPage, SuccessAndEachFormOfFailure) {
  const auto ok = result_page(Json{{"status", 302}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.html, page("Signed in", "Signed in \u2014 you can go back to Nimbrel."));
  const std::string body(600, 'b');
  const struct {
    Json answer;
    std::string message;
  } failures[] = {
      {{{"status", 400}, {"error", "  bad <grant>  "}},
       "The sign-in tool did not accept the sign-in: bad &lt;grant&gt;" + tail},
      {{{"status", 200.0}, {"error", "a \"q\" & 'b'"}},
       "The sign-in tool did not accept the sign-in: a &quot;q&quot; &amp; 'b'" + tail},
      {{{"status", -200}, {"error", 5}, {"body", body}},
       "The sign-in tool did not accept the sign-in: " + std::string(500, 'b') + tail},
      {{{"body", std::string(499, 'x') + "\u00e9\u00e9"}},
       "The sign-in tool did not accept the sign-in: " + std::string(499, 'x') + "\u00e9" + tail},
      {Json::array({200}), "The sign-in tool did not accept the sign-in" + tail},
      {{{"error", "   "}}, "The sign-in tool did not accept the sign-in" + tail},
  };
  for (const auto& f : failures) {
    const auto failed = result_page(f.answer);
    EXPECT_EQ(failed.status, 502) << f.answer;
    EXPECT_EQ(failed.html, page("Sign-in failed", f.message)) << f.answer;
  }
  EXPECT_EQ(answer_status(Json{{"status", 200.0}}), std::nullopt);
  EXPECT_EQ(answer_status(Json{{"status", 400}}), 400u);
}

TEST(SigninRegistry, FindsSessionsByTheirExactIdAndClosesAllWithoutWaiting) {
  runtime::IoRunner runner{2};
  SigninRegistry registry;
  auto [sender, receiver] = runtime::make_channel<SigninInput>(signin_queue_capacity);
  auto [other, other_receiver] = runtime::make_channel<SigninInput>(signin_queue_capacity);
  ASSERT_TRUE(registry.register_session("01ABC", sender, runner.executor()));
  ASSERT_TRUE(registry.register_session("01ABD", other, runner.executor()));
  EXPECT_TRUE(registry.session_sender("01ABC"));
  for (const char* id : {"01abc", " 01ABC", "01ABC ", ""}) {
    EXPECT_EQ(registry.session_sender(id).error(), no_such_session()) << id;
  }
  // A full queue: the Close waits behind what is queued, and close_all returns at once.
  for (std::size_t i = 0; i < signin_queue_capacity; ++i) {
    ASSERT_TRUE(sender.try_send(SigninInput(std::in_place_type<signin_input::Code>, std::to_string(i))));
  }
  registry.close_all();
  EXPECT_EQ(registry.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<signin_input::Close>(*other_receiver.try_receive()));
  for (std::size_t i = 0; i < signin_queue_capacity; ++i) {
    auto taken = receiver.try_receive();
    ASSERT_TRUE(taken);
    EXPECT_EQ(std::get<signin_input::Code>(*taken).code, std::to_string(i));
  }
  auto last = [](SigninReceiver& r) -> asio::awaitable<Result<SigninInput, runtime::WaitError>> {
    co_return co_await r.receive();
  };
  auto closing = runner.block_on(last(receiver)).value();
  ASSERT_TRUE(closing);
  EXPECT_TRUE(std::holds_alternative<signin_input::Close>(*closing));
  registry.remove_session("01ABC");
  EXPECT_EQ(registry.session_sender("01ABC").error(), no_such_session());
}

std::string ask(int port, std::string_view request, std::size_t step = 0, std::chrono::milliseconds pause = 0ms) {
  return nimbrel::testing::loopback_exchange(port, request, step, pause);
}

std::string response(int status, std::string_view reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

const std::string not_found = response(404, "Not Found", "Not found");

// A listener on a free port with a stand-in for the relay, which answers every callback
// with `answer` after `delay` and keeps the queries it got.
struct ListenerTest : ::testing::Test, testing::StateFixture {
  std::shared_ptr<AppState> state = make();
  int port = nimbrel::testing::free_loopback_port();
  std::optional<runtime::TaskHandle<void>> listener;
  std::optional<runtime::TaskHandle<void>> relay;
  // Written by the stand-in on the runner's thread, read by the test's.
  struct Queries {
    std::mutex mutex;
    std::vector<std::string> list;
    void add(std::string q) {
      std::lock_guard lock(mutex);
      list.push_back(std::move(q));
    }
    std::vector<std::string> get() {
      std::lock_guard lock(mutex);
      return list;
    }
  };
  std::shared_ptr<Queries> queries = std::make_shared<Queries>();

  void start(Json answer, std::chrono::milliseconds delay = 0ms, bool relay_runs = true) {
    auto [sender, receiver] = runtime::make_channel<SigninInput>(signin_queue_capacity);
    auto sockets = bind_callback_sockets(runner.executor(), static_cast<std::uint16_t>(port));
    ASSERT_TRUE(sockets);
    listener = runtime::spawn_task(runner.executor(),
                                   callback_listener(std::move(*sockets), "S1", sender, state, "st8 +x"));
    if (!relay_runs) return;
    auto stand_in = [](SigninReceiver queue, Json answer, std::chrono::milliseconds delay,
                       std::shared_ptr<Queries> seen) -> asio::awaitable<void> {
      for (;;) {
        auto taking = queue.receive();
        auto input = co_await std::move(taking);
        if (!input) co_return;
        auto* callback = std::get_if<signin_input::Callback>(&*input);
        if (!callback) continue;
        seen->add(callback->query);
        auto sleeping = runtime::sleep_for(delay);
        (void)co_await std::move(sleeping);
        (void)callback->reply.send(answer);
      }
    };
    relay = runtime::spawn_task(runner.executor(), stand_in(std::move(receiver), std::move(answer), delay, queries));
  }
  ~ListenerTest() override {
    if (listener) listener->abort();
    if (relay) relay->abort();
  }
  // A bare connection to the listener's IPv4 socket; -1 when it is refused.
  int connect_raw() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
  }
  bool port_closes() {
    for (int i = 0; i < 500; ++i) {
      if (!nimbrel::testing::loopback_accepts(port)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::vector<Json> callback_events() {
    std::vector<Json> out;
    for (auto& e : sink->take()) {
      if (e.value("kind", "") == "callback") out.push_back(e);
    }
    return out;
  }
  // The listener may send its event just after the browser has its page.
  std::vector<Json> callback_events_within(std::chrono::milliseconds limit) {
    std::vector<Json> out;
    for (auto until = std::chrono::steady_clock::now() + limit;
         out.empty() && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
      out = callback_events();
    }
    return out;
  }
};

TEST_F(ListenerTest, RefusesWhatIsNotThisSignInsCallbackAndStaysOpen) {
  start(Json{{"status", 200}});
  const std::string good_query = "code=a&state=st8+%2Bx";
  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {"POST /callback?" + good_query + " HTTP/1.1\r\n\r\n", not_found},
      {"get /callback?" + good_query + " HTTP/1.1\r\n\r\n", not_found},
      {"GET /callback/?" + good_query + " HTTP/1.1\r\n\r\n", not_found},
      {"GET /Callback?" + good_query + " HTTP/1.1\r\n\r\n", not_found},
      {"GET /callback HTTP/1.1\r\n\r\n", not_found},
      {"GET /callback? HTTP/1.1\r\n\r\n", not_found},
      // A forged or missing state is refused like a wrong path, before the once-flag.
      {"GET /callback?code=a&state=st8+%2By HTTP/1.1\r\n\r\n", not_found},
      {"GET /callback?code=a&state=st8 HTTP/1.1\r\n\r\n", not_found},
      {"GET /callback?code=a HTTP/1.1\r\n\r\n", not_found},
      {"GET /callback?code=a&state=st8+%2Bx%zz HTTP/1.1\r\n\r\n", not_found},
      // No answer at all: not UTF-8, no target, no blank line within 16 KiB.
      {"GET /callback?" + good_query + " HTTP/1.1\r\nX: \xff\r\n\r\n", ""},
      {"GET\r\n\r\n", ""},
      {"GET /callback?" + good_query + " HTTP/1.1\r\nX: " + std::string(17000, 'a'), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(port, c.request), c.answer) << c.request.substr(0, 60);
  EXPECT_TRUE(queries->get().empty());
  EXPECT_TRUE(callback_events().empty());

  // The listener is still there for the real callback, sent a byte at a time, without a version.
  EXPECT_EQ(ask(port, "GET /callback?" + good_query + "\r\n\r\n", 1, 5ms),
            response(200, "OK", result_page(Json{{"status", 200}}).html));
  EXPECT_EQ(queries->get(), std::vector<std::string>{good_query});
  EXPECT_EQ(callback_events_within(5s),
            (std::vector<Json>{{{"type", "signin"}, {"session", "S1"}, {"kind", "callback"}, {"ok", true}, {"status", 200}}}));
  EXPECT_TRUE(port_closes());
}

TEST_F(ListenerTest, TheSecondCallbackWhileTheFirstWaitsIsAConflict) {
  start(Json{{"status", 400}, {"error", "bad <grant>"}}, 500ms);
  const std::string request = "GET /callback?state=st8%20%2Bx&code=a HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string first;
  std::thread browser([&] { first = ask(port, request); });
  while (queries->get().empty()) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(ask(port, request),
            response(409, "Conflict", result_page(Json{{"error", "this sign-in already came back once"}}).html));
  browser.join();
  EXPECT_EQ(first, response(502, "Bad Gateway", result_page(Json{{"status", 400}, {"error", "bad <grant>"}}).html));
  const auto events = callback_events_within(5s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ok"], false);
  EXPECT_EQ(events[0]["status"], 400);
  EXPECT_TRUE(port_closes());
}

TEST_F(ListenerTest, AClosedPaneIsReportedToTheBrowser) {
  start(Json{}, 0ms, /*relay_runs=*/false);
  EXPECT_EQ(ask(port, "GET /callback?code=a&state=st8+%2Bx HTTP/1.1\r\n\r\n"),
            response(502, "Bad Gateway", result_page(Json{{"error", "the sign-in pane has closed"}}).html));
  const auto events = callback_events_within(5s);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Json{{"type", "signin"}, {"session", "S1"}, {"kind", "callback"}, {"ok", false}}));
  EXPECT_TRUE(port_closes());
}

TEST_F(ListenerTest, CurlSeesTheStatusLineHeadersAndPage) {
  start(Json{{"status", 200}});
  auto run = nimbrel::testing::run_program(
      {"/usr/bin/curl", "-s", "-i", "--noproxy", "*", "http://127.0.0.1:" + std::to_string(port) + "/callback?code=x&state=st8+%2Bx"});
  if (!run || run->exit_code != 0) GTEST_SKIP() << "curl did not run";
  EXPECT_EQ(run->output, response(200, "OK", page("Signed in", "Signed in \u2014 you can go back to Nimbrel.")));
}

// Idle connections beyond the limit are closed at once instead of held; once the idle ones
// go, the real callback is served.
TEST_F(ListenerTest, IdleConnectionsAreCapped) {
  start(Json{{"status", 200}});
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(connect_raw());
  std::vector<bool> ended(idle.size());
  std::size_t closed = 0;
  for (auto until = std::chrono::steady_clock::now() + 5s; closed < idle.size() - 32 && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(10ms)) {
    for (std::size_t i = 0; i < idle.size(); ++i) {
      pollfd watched{idle[i], POLLIN, 0};
      char byte = 0;
      if (!ended[i] && ::poll(&watched, 1, 0) == 1 && ::recv(idle[i], &byte, 1, 0) <= 0) {
        ended[i] = true;
        ++closed;
      }
    }
  }
  EXPECT_EQ(closed, idle.size() - 32);
  for (const int fd : idle) ::close(fd);
  // The listener sees the closes as it reads them: until it has, a new connection is one too
  // many and is closed unanswered.
  std::string answer;
  for (auto until = std::chrono::steady_clock::now() + 5s; answer.empty() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(20ms)) {
    answer = ask(port, "GET /callback?code=a&state=st8+%2Bx HTTP/1.1\r\n\r\n");
  }
  EXPECT_EQ(answer, response(200, "OK", result_page(Json{{"status", 200}}).html));
}

TEST_F(ListenerTest, AbortingClosesThePortAndTheConnectionsBeingServed) {
  start(Json{{"status", 200}});
  const int fd = connect_raw();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, "GET /call", 9, MSG_NOSIGNAL), 9);
  std::this_thread::sleep_for(50ms);
  listener->abort();
  EXPECT_TRUE(port_closes());
  char byte = 0;
  pollfd watched{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&watched, 1, 5000), 1);
  EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
  ::close(fd);
}

}  // namespace
}  // namespace nimbrel::app::signin
