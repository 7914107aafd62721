#include "libs/syncclient/events/events_socket.h"

#include <algorithm>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/log/log.h"

namespace nimbrel::syncclient::events {

namespace {

namespace asio = runtime::asio;
using namespace std::chrono_literals;

constexpr runtime::Clock::duration kFirstDelay = 1s;
constexpr runtime::Clock::duration kLongestDelay = 60s;
// A connection that lived this long was a real one: the next wait starts from 1 s again.
constexpr runtime::Clock::duration kLivedLongEnough = 30s;

// The keep-alive loop of the copy's socket.
asio::awaitable<void> keep_open(EventsSocketInputs& in) {
  auto delay = kFirstDelay;
  bool warned = false;
  std::optional<std::string> refused_token;
  for (;;) {
    if (in.events.is_closed()) co_return;
    std::string base = in.api_base ? in.api_base(in.server_url) : in.server_url;
    std::string token = in.current_token ? in.current_token() : std::string();
    if (!refused_token || token != *refused_token) {
      refused_token.reset();
      auto attempt = open_events_socket(in.vault, std::move(base), std::move(token), in.client);
      auto opened = co_await std::move(attempt);
      // The race with the stop signal cancelled this side: leave without a word.
      if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) co_return;
      if (opened) {
        log::debug(events_log, "events socket connected", {{"base", in.server_url}});
        if (in.on_connected) in.on_connected();
        const auto connected_at = in.clock->now();
        ws::Connection& connection = *opened;
        for (;;) {
          auto message = co_await connection.read();
          if (!message) {
            if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
              co_return;
            }
            break;
          }
          if (message->binary) continue;
          auto event = WsEvent::read_text(message->payload);
          if (!event) continue;
          auto sent = co_await in.events.send(std::move(*event));
          if (!sent) {
            if (sent.error() == runtime::WaitError::closed) (void)co_await connection.send_close();
            connection.drop();
            co_return;
          }
        }
        connection.drop();
        log::debug(events_log, "events socket closed", {{"base", in.server_url}});
        if (in.clock->now() - connected_at >= kLivedLongEnough) delay = kFirstDelay;
      } else if (opened.error().kind == SyncError::Kind::unauthorized) {
        // The token may be renewed meanwhile; until then the server would only refuse it again.
        if (!warned) log::warn(events_log, "events socket unauthorized; giving up", {{"error", opened.error().text}});
        warned = true;
        refused_token = in.current_token ? in.current_token() : std::string();
        delay = kLongestDelay;
      } else {
        const std::string text = opened.error().message();
        log::debug(events_log, "events socket unavailable", {{"error", text}});
      }
    }
    auto slept = co_await in.clock->sleep_for(jittered(delay));
    if (!slept) co_return;
    delay = std::min(delay * 2, kLongestDelay);
  }
}

asio::awaitable<void> until_stopped(runtime::WatchReceiver<bool> stop) {
  (void)co_await stop.wait_for([](bool stopped) { return stopped; });
}

}  // namespace

std::string events_url(std::string_view base, const std::optional<codec::Ulid>& vault) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url(base);
  url += "/api/v1/events";
  if (vault) url += "?vault=" + vault->to_string();
  return url;
}

runtime::Clock::duration jittered(runtime::Clock::duration d) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  std::uniform_int_distribution<std::int64_t> pick(ms / 2, ms);
  return std::chrono::milliseconds(pick(random));
}

Result<std::shared_ptr<ws::Client>, SyncError> build_events_client(bool insecure) {
  auto client = ws::build_upgrade_client(insecure);
  if (!client) return fail(SyncError::offline("ws client: " + client.error().text));
  return std::move(*client);
}

asio::awaitable<Result<ws::Connection, SyncError>> open_events_socket(std::optional<codec::Ulid> vault,
                                                                     std::string base, std::string token,
                                                                     std::shared_ptr<ws::Client> client) {
  ws::Headers headers;
  headers.emplace_back("Authorization", "Bearer " + token);
  auto attempt = client->open(events_url(base, vault), std::move(headers));
  auto opened = co_await std::move(attempt);
  if (opened) co_return std::move(*opened);
  const ws::Error& e = opened.error();
  if (e.kind == ws::Error::Kind::status) {
    if (e.status == 401) co_return fail(SyncError::unauthorized("events socket refused"));
    co_return fail(SyncError::server(static_cast<std::uint16_t>(e.status), std::nullopt, "events socket: no upgrade"));
  }
  co_return fail(SyncError::offline(e.text));
}

asio::awaitable<void> run_events_socket(EventsSocketInputs inputs) {
  if (!inputs.client) co_return;
  if (!inputs.clock) inputs.clock = runtime::steady_task_clock();
  // Both sides on one strand: the group's cancellation must not meet a side running elsewhere.
  // The task's own strand serves when there is one. Its hand-overs (a read completing, the
  // strand going on with its next handler) continue on the thread that made them: with
  // several runtime threads, each frame would otherwise wake another thread and move there.
  const auto executor = co_await asio::this_coro::executor;
  const auto continuing = asio::prefer(executor, asio::execution::relationship.continuation);
  const asio::any_io_executor strand = executor.target<asio::strand<asio::any_io_executor>>() != nullptr
                                           ? continuing
                                           : asio::any_io_executor(asio::make_strand(continuing));
  auto stop = until_stopped(inputs.stop);
  auto work = keep_open(inputs);
  auto race = asio::experimental::make_parallel_group(asio::co_spawn(strand, std::move(work), asio::deferred),
                                                      asio::co_spawn(strand, std::move(stop), asio::deferred));
  // Exceptions of a side (a wait after its cancellation throws) end that side only.
  (void)co_await race.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
}

}  // namespace nimbrel::syncclient::events
