// 100,000 change frames from a local WebSocket server through the events socket, its
// queue of 64 and a dispatch-like consumer (acts on the kind) into a counting sink, against
// a bare Beast loop that reads the same frames and parses each with nlohmann::json. Goal:
// throughput ratio (ours / bare) >= 0.8 on a runtime of one thread, >= 0.6 on two. Also shown: the
// strict event reader's own time over the frames against nlohmann's parse, which bounds the
// ratio from above.
#include <atomic>
#include <optional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "libs/syncclient/events/events_socket.h"
#include "platform/runtime/io_runner.h"
#include "platform/runtime/task.h"

namespace nb = nimbrel::bench;
namespace ev = nimbrel::syncclient::events;
namespace rt = nimbrel::runtime;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr int kFrames = 100'000;
constexpr const char* kVault = "01HZY3Q7AE0000000000000000";

std::vector<std::string> make_frames() {
  std::vector<std::string> frames;
  frames.reserve(kFrames);
  for (int i = 1; i <= kFrames; ++i) {
    nlohmann::ordered_json change{{"rev", i},
                                  {"op", "put"},
                                  {"path", "notes/folder" + std::to_string(i % 50) + "/page" + std::to_string(i) + ".md"},
                                  {"hash", std::string(64, 'a')},
                                  {"size", 2048 + i % 100},
                                  {"at", "2026-01-02T03:04:05Z"},
                                  {"origin", {{"device", "01HZY3Q7AF0000000000000000"}}}};
    nlohmann::ordered_json frame{{"type", "change"}, {"vault", kVault}, {"change", change}};
    frames.push_back(frame.dump());
  }
  return frames;
}

// Accepts connections one after another and sends every frame to each, as fast as it can.
class FrameServer {
 public:
  explicit FrameServer(const std::vector<std::string>& frames)
      : frames_(frames), acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~FrameServer() {
    stopping_ = true;
    boost::system::error_code ignored;
    // Wake the blocking accept with one last connection.
    tcp::socket poke(context_);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ignored);
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  void serve() {
    while (!stopping_) {
      tcp::socket socket(context_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept(ec);
      if (ec) continue;
      ws.text(true);
      for (const auto& frame : frames_) {
        ws.write(asio::buffer(frame), ec);
        if (ec) break;
      }
      // Until the client goes.
      boost::beast::flat_buffer buffer;
      while (!ec) ws.read(buffer, ec);
    }
  }

  const std::vector<std::string>& frames_;
  asio::io_context context_;
  tcp::acceptor acceptor_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The bare loop: Beast reads, nlohmann parses.
double bare_seconds(const FrameServer& server) {
  asio::io_context context;
  websocket::stream<tcp::socket> ws(context);
  const auto start = nb::Clock::now();
  ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  ws.handshake("127.0.0.1", "/api/v1/events");
  boost::beast::flat_buffer buffer;
  std::size_t count = 0;
  for (int i = 0; i < kFrames; ++i) {
    ws.read(buffer);
    const auto* data = static_cast<const char*>(buffer.data().data());
    auto value = nlohmann::json::parse(data, data + buffer.size());
    count += value.size();
    buffer.consume(buffer.size());
  }
  const double seconds = nb::seconds_since(start);
  ws.close(websocket::close_code::normal);
  return count > 0 ? seconds : -1;
}

// Ours: socket task, queue of 64, a consumer that acts on the kind, into a counter. As in the
// application's copy tasks, socket and consumer share one strand and the consumer takes what
// waits at each wake (up to the queue's room).
double ours_seconds(const FrameServer& server, rt::IoRunner& runner) {
  auto client = ev::build_events_client(false);
  if (!client) return -1;
  auto [sender, receiver] = rt::make_channel<ev::WsEvent>(64);
  rt::WatchSender<bool> stop(false);
  const std::string base = server.base();
  ev::EventsSocketInputs inputs{.client = *client,
                                .server_url = base,
                                .api_base = [base](std::string_view) { return base; },
                                .current_token = [] { return std::string("bench"); },
                                .vault = nimbrel::codec::Ulid::parse(kVault).value(),
                                .events = std::move(sender),
                                .stop = stop.subscribe(),
                                .on_connected = {},
                                .clock = rt::steady_task_clock()};
  const auto start = nb::Clock::now();
  const auto shared = rt::asio::make_strand(runner.executor());
  auto socket = rt::asio::co_spawn(shared, ev::run_events_socket(std::move(inputs)), rt::asio::use_future);
  auto consume = [](rt::ChannelReceiver<ev::WsEvent>* events) -> asio::awaitable<std::size_t> {
    std::size_t changes = 0, others = 0;
    std::vector<ev::WsEvent> batch;
    while (changes < static_cast<std::size_t>(kFrames)) {
      auto got = co_await events->receive_batch(batch, 64);
      if (!got) break;
      for (const auto& event : batch) {
        if (std::holds_alternative<ev::WsEvent::Change>(event.kind)) {
          ++changes;
        } else {
          ++others;
        }
      }
    }
    co_return others == 0 ? changes : 0;
  };
  std::optional<std::size_t> counted = rt::asio::co_spawn(shared, consume(&receiver), rt::asio::use_future).get();
  const double seconds = nb::seconds_since(start);
  stop.send(true);
  socket.get();
  if (!counted || *counted != static_cast<std::size_t>(kFrames)) return -1;
  return seconds;
}

}  // namespace

// Seconds to read every frame with `read`.
template <class Read>
double reading_seconds(const std::vector<std::string>& frames, Read read) {
  const auto start = nb::Clock::now();
  std::size_t n = 0;
  for (const auto& frame : frames) n += read(frame);
  const double seconds = nb::seconds_since(start);
  return n == frames.size() ? seconds : -1;
}

int main() {
  const auto frames = make_frames();
  const double parse = reading_seconds(frames, [](const std::string& f) { return nlohmann::json::parse(f).size() / 3; });
  const double strict = reading_seconds(frames, [](const std::string& f) { return ev::WsEvent::read_text(f) ? 1 : 0; });
  FrameServer server(frames);
  // The runtime with one thread (as a headless run drives it) and with two.
  rt::IoRunner one(1), two(2);
  double best_bare = 1e9, best_one = 1e9, best_two = 1e9;
  for (int round = 0; round < 5; ++round) {
    const double bare = bare_seconds(server);
    const double ours_one = ours_seconds(server, one);
    const double ours_two = ours_seconds(server, two);
    if (bare < 0 || ours_one < 0 || ours_two < 0) {
      std::fprintf(stderr, "event path: a run did not deliver every frame\n");
      return 1;
    }
    best_bare = std::min(best_bare, bare);
    best_one = std::min(best_one, ours_one);
    best_two = std::min(best_two, ours_two);
  }
  const bool met = best_bare / best_one >= 0.8 && best_bare / best_two >= 0.6;
  std::printf("event path: %d change frames, best of 5; bare Beast + json::parse %.3f s (%.0f/s); events socket + "
              "queue + dispatch-like consumer %.3f s on one runtime thread (%.0f/s), %.3f s on two (%.0f/s); "
              "throughput ratio %.2f / %.2f (goal >= 0.8 / >= 0.6) %s\n",
              kFrames, best_bare, kFrames / best_bare, best_one, kFrames / best_one, best_two, kFrames / best_two,
              best_bare / best_one, best_bare / best_two, met ? "ok" : "MISSED");
  std::printf("event path: parsing alone, nlohmann::json::parse %.3f s, WsEvent::read_text %.3f s\n", parse, strict);
  return 0;
}
