// 64 MiB of terminal output in 16 KiB frames from the fake server's sign-in tool through a
// whole sign-in session (signin_open, then signin_relay turning each frame into an "output"
// event with its bytes in base64) into a counting event sink, against a bare WebSocket
// client of platform/ws reading the same frames from the same tool. Throughput ratio, ours
// over theirs; goal >= 0.5.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/run_command.h"
#include "app/state/app_state.h"
#include "app/state/keychain.h"
#include "bench/bench_support.h"
#include "platform/keychain/map_keychain.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"
#include "platform/ws/client.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/signin_routes.h"

namespace nb = nimbrel::bench;
namespace app = nimbrel::app;
namespace asio = nimbrel::runtime::asio;

namespace {

// At these sizes the tool's output makes 67108864 / 16384 = 4096 frames, and the check at the end
// of each round in main takes its lower bounds from these two constants. Changing one moves the
// bounds with it, though the text printed at the end names 64 MiB and 16 KiB outright.
constexpr std::size_t output_bytes = 64u << 20;
constexpr std::size_t frame_bytes = 16u << 10;
constexpr int rounds = 5;

// Counts the output events and their base64 text; wakes the waiter at the session's end.
class CountingSink final : public app::EventSink {
 public:
  // Events of other kinds pass through uncounted. Because this is noexcept, an exception from the
  // JSON access, such as a dataBase64 that is not a string, would end the process instead of
  // reaching the caller.
  void emit(const nlohmann::json& payload) noexcept override {
    std::lock_guard lock(mutex_);
    const std::string kind = payload.value("kind", "");
    if (kind == "output") {
      ++frames_;
      // Adds the length of the base64 text, not of the bytes it stands for, so no decoding is
      // added to the timed span. The reference avoids a copy of each frame's text.
      text_ += payload["dataBase64"].get_ref<const std::string&>().size();
    } else if (kind == "exit") {
      // Set under the mutex, so an exit that arrives before main starts waiting is remembered and
      // not lost.
      ended_ = true;
      changed_.notify_all();
    }
  }
  // The output frames and base64 bytes of the session, once it ended.
  std::pair<std::size_t, std::size_t> wait_for_end() {
    std::unique_lock lock(mutex_);
    // The predicate covers both orders: it returns at once when the session has already ended, and
    // it goes back to sleep on a spurious wake-up.
    changed_.wait(lock, [&] { return ended_; });
    auto counts = std::pair{frames_, text_};
    // Resets under the same lock, so one sink can serve every round. A second call for the same
    // session would find ended_ false and wait for another exit event.
    frames_ = text_ = 0;
    ended_ = false;
    return counts;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Both counters and ended_ are touched only with mutex_ held.
  std::size_t frames_ = 0, text_ = 0;
  bool ended_ = false;
};

// Takes its arguments by value so that the coroutine's frame holds them across each suspension. A
// connection that does not open gives 0 bytes, which main rejects as output that did not arrive
// whole.
asio::awaitable<std::size_t> bare(std::shared_ptr<nimbrel::ws::Client> client, std::string url, std::string token) {
  nimbrel::ws::Headers headers{{"Authorization", "Bearer " + token}};
  auto opening = client->open(std::move(url), std::move(headers));
  auto connection = co_await std::move(opening);
  if (!connection) co_return 0;
  std::size_t bytes = 0;
  for (;;) {
    auto reading = connection->read();
    auto message = co_await std::move(reading);
    // A read without a message ends the loop whatever its cause, so the count alone tells main
    // whether the stream was complete.
    if (!message) co_return bytes;
    // Messages that are not binary are read but left out of the count.
    if (message->binary) bytes += message->payload.size();
  }
}

}  // namespace

int main() {
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  nimbrel::fakeserver::FakeServer server;
  std::string token;
  // The calls nest from the inside out: a user, then a device of that user, then a token for that
  // device.
  server.with_model([&](nimbrel::fakeserver::Model& m) { token = m.issue_token(m.add_device(m.add_user("b"), "d")); });
  nimbrel::fakeserver::with_signin_terminal(server, [](nimbrel::fakeserver::SigninTerminal& t) {
    // The session has to end by itself after the output, since wait_for_end waits for an exit
    // event and bare reads until no message comes.
    t.script = {.output_bytes = output_bytes, .frame_bytes = frame_bytes, .close_after_output = true};
  });
  nb::TempDir temp("signin");
  auto pool = std::make_shared<nimbrel::runtime::BlockingPool>(1);
  nimbrel::runtime::IoRunner runner(2);
  auto http = nimbrel::http::Client::create();
  if (!http || temp.path().empty()) return 1;
  auto keychain = std::make_shared<nimbrel::keychain::MemoryKeychain>();
  (void)keychain->set(app::token_entry(server.url()), token);
  // The state shares this sink, while main keeps its own pointer to wait on it.
  auto sink = std::make_shared<CountingSink>();
  app::AppStateParts parts{.data_dir = temp.path(),
                           .keychain = keychain,
                           .blocking = pool,
                           .http = std::move(*http),
                           .events = sink,
                           .headless = true,
                           .now = nimbrel::codec::UtcTime(std::chrono::system_clock::now())};
  auto state = std::make_shared<app::AppState>(std::move(parts));
  // Built once, outside the timed spans, so a round times the connection and its frames but not
  // the client's set-up.
  auto client = nimbrel::ws::build_upgrade_client(false);
  if (!client) return 1;
  const std::string url = server.url() + "/api/v1/providers/bench/signin";

  nb::Versus times;
  // Each round runs both sides one after the other, so a slow spell of the machine is less likely
  // to weigh on one side alone.
  for (int round = 0; round < rounds; ++round) {
    auto start = nb::Clock::now();
    const nlohmann::json args = {{"server", server.url()}, {"id", "bench"}, {"cols", 80}, {"rows", 24}};
    // The result has two layers: the runner's, then the command's own. Both must hold before the
    // wait below, or no exit event might ever come to end it.
    auto opened = runner.block_on(app::commands::run_command(state, "signin_open", args));
    if (!opened || !*opened) {
      std::fprintf(stderr, "signin_open failed\n");
      return 1;
    }
    // The return of signin_open is not the end of the output, so the clock stops only after the
    // exit event.
    const auto [frames, text] = sink->wait_for_end();
    const double ours = nb::seconds_since(start);
    start = nb::Clock::now();
    auto read = runner.block_on(bare(*client, url, token));
    const double theirs = nb::seconds_since(start);
    // The greeting frame comes first both ways.
    if (!read || *read < output_bytes || frames < output_bytes / frame_bytes || text < output_bytes / 3 * 4) {
      // The text bound follows from base64 turning 3 bytes into 4 characters: 67108864 / 3 * 4 is
      // 89478484 in whole numbers. Padding and the greeting can only add to that, so the checks
      // are lower bounds and not equalities.
      std::fprintf(stderr, "the output did not arrive whole\n");
      return 1;
    }
    times.add({true, ours, 0}, {true, theirs, 0});
  }
  const double mib = static_cast<double>(output_bytes) / (1 << 20);
  // Both sides move the same bytes, so the throughput ratio is their time over ours: 0.50 s
  // against 0.25 s is 128 against 256 MiB/s, a ratio of 0.50.
  const double ours = nb::median(times.ours), theirs = nb::median(times.theirs);
  std::printf("64 MiB of sign-in terminal output in 16 KiB frames: through signin_relay into events %.0f MiB/s; "
              "a bare platform/ws client %.0f MiB/s (medians of %d); throughput ratio %.2f (goal >= 0.5)\n",
              mib / ours, mib / theirs, rounds, theirs / ours);
  pool->stop();
  pool->join();
  return 0;
}
