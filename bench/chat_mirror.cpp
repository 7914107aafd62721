// chat_mirror's first import of a conversation with four 4 MiB uploads (read from the chat
// database, put into base64, one JSON body, one POST to the fake server) against curl posting
// the same body to the same route. Goal: ratio <= 1.5.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "app/chat/chat_mirror.h"
#include "app/state/keychain.h"
#include "app/state/app_state.h"
#include "bench/bench_support.h"
#include "platform/keychain/map_keychain.h"
#include "platform/runtime/io_runner.h"
#include "testing/fakeserver/fake_server.h"

namespace nb = nimbrel::bench;
namespace app = nimbrel::app;
namespace chat = nimbrel::app::chat;
using Json = nlohmann::json;

namespace {

// Drops every event, so no listener's work enters the timings.
struct QuietSink final : app::EventSink {
  void emit(const Json&) noexcept override {}
};

}  // namespace

// Fills a chat database, then times the import and curl in turn against one fake server. The proxy
// variables are set first, before the HTTP client exists and before curl inherits the environment,
// so that loopback requests go direct. Both spellings are set because programs differ in which one
// they read.
int main() {
  ::setenv("NO_PROXY", "127.0.0.1", 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  nb::TempDir temp("chat-mirror");
  if (temp.path().empty()) return 1;
  nimbrel::fakeserver::FakeServer server;
  std::string token;
  server.with_model([&](nimbrel::fakeserver::Model& m) { token = m.issue_token(m.add_device(m.add_user("ada"), "laptop")); });

  auto keychain = std::make_shared<nimbrel::keychain::MemoryKeychain>();
  (void)keychain->set(app::token_entry(server.url()), token);
  auto pool = std::make_shared<nimbrel::runtime::BlockingPool>(2);
  auto client = nimbrel::http::Client::create();
  if (!client) return 1;
  app::Prefs prefs;
  app::ServerRecord record;
  record.url = server.url();
  record.server_id = *nimbrel::codec::Ulid::parse("01HZX3Q7N7B0V5Y8K4W2C6M9AC");
  record.name = "home";
  record.username = "ada";
  prefs.servers.push_back(record);
  app::AppStateParts parts{.data_dir = temp.path(), .keychain = keychain, .blocking = pool, .http = *client,
                           .events = std::make_shared<QuietSink>(), .prefs = prefs, .registry = {},
                           .chat_db = nullptr, .rendezvous = std::nullopt, .headless = true, .now = {},
                           .copy_sync = nullptr, .device_renewal = {}, .stop_app_tunnel = {}};
  auto state = std::make_shared<app::AppState>(std::move(parts));
  // The state was built with a null chat_db, so the database has to be attached before the first
  // call that reads chats through the state.
  auto db = app::ChatDb::open(temp.path() / "local.db");
  if (!db) return 1;
  state->chat_db = *db;

  nimbrel::runtime::IoRunner runner(0);
  app::ConversationSummary summary;
  summary.id = "01HZX3Q7N7B0V5Y8K4W2C6M9AB";
  summary.title = "Bench";
  summary.endpoint = "device:fake";
  summary.updated_at = chat::chat_time_text();
  summary.where = "device";
  std::mt19937_64 random(7);
  // The closure is a temporary that lives until the end of this full expression, and block_on
  // finishes the coroutine within it. Keeping the awaitable to run later would leave the coroutine
  // with captures of a destroyed closure.
  auto filled = runner.block_on([&]() -> nimbrel::runtime::asio::awaitable<bool> {
    if (!co_await chat::create_conversation(*db, summary)) co_return false;
    for (int i = 0; i < 4; ++i) {
      // 4 << 20 is 4,194,304 bytes. In base64 that is 1,398,102 groups of 4 characters, or
      // 5,592,408 in all, so the four uploads make a body of a little over 21 MiB.
      std::vector<std::uint8_t> bytes(4 << 20);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
      if (!co_await chat::store_upload(*db, "U" + std::to_string(i), summary.id, "photo.bin",
                                       "application/octet-stream", std::move(bytes))) {
        co_return false;
      }
    }
    co_return true;
  }());
  if (!filled || !*filled) return 1;

  // curl's body: the import as chat_mirror builds it.
  auto uploads = runner.block_on(chat::chat_uploads_from(state, summary.id, 0));
  if (!uploads || !*uploads) return 1;
  const nb::fs::path body = temp.path() / "import.json";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // curl opens the file.
  std::ofstream(body) << Json{{"endpoint", "fake"}, {"messages", Json::array()}, {"title", "Bench"},
                              {"uploads", Json(**uploads)}}
                             .dump();

  constexpr int runs = 7;
  nb::Versus times;
  // Each round first puts back an empty mirror state, outside the clock. Without that, only the
  // first round would start as a conversation that has not been imported yet.
  for (int i = 0; i < runs; ++i) {
    (void)runner.block_on(chat::set_mirror_state(*db, summary.id, chat::MirrorState{}));
    const auto start = nb::Clock::now();
    auto mirrored = runner.block_on(chat::chat_mirror(state, {summary.id, true}));
    const double ours = nb::seconds_since(start);
    if (!mirrored || !*mirrored) {
      std::fprintf(stderr, "chat_mirror failed\n");
      return 1;
    }
    // --data-binary sends the file byte for byte, and -f turns an HTTP error status into a failing
    // exit code, so a refused import is not timed as a success.
    const nb::ProgramRun theirs =
        nb::timed_run({"curl", "-s", "-f", "-o", "/dev/null", "-X", "POST", "-H", "Authorization: Bearer " + token, "-H",
                       "Content-Type: application/json", "--data-binary", "@" + body.string(),
                       server.url() + "/api/v1/chat/conversations/import"});
    if (!theirs.ok) {
      std::fprintf(stderr, "curl failed (is it installed?)\n");
      return 1;
    }
    times.add(nb::ProgramRun{true, ours, 0}, theirs);
  }
  std::printf("chat_mirror first import (4 x 4 MiB uploads): %.0f ms; curl posting the same body: %.0f ms "
              "(medians of %d); ratio %.2f (goal <= 1.5)\n",
              nb::median(times.ours) * 1e3, nb::median(times.theirs) * 1e3, runs, times.ratio());
  pool->stop();
  pool->join();
  return 0;
}
