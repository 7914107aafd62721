#pragma once
// Test support: an in-process HTTP server on 127.0.0.1 and helpers to run
// coroutines to their end.
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "platform/http/client.h"

namespace nimbrel::http::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs a coroutine on a fresh io_context with `threads` threads and returns its result.
template <class T>
T run(asio::awaitable<T> task, int threads = 1) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  std::vector<std::thread> extra;
  for (int i = 1; i < threads; ++i) extra.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : extra) t.join();
  return future.get();
}

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// Waits until pred holds or the limit passes; answers pred's last value.
inline asio::awaitable<bool> eventually(std::function<bool()> pred, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    co_await sleep_for(5ms);
  }
  co_return true;
}

// A door that server handlers wait at; opening it (or destroying it) lets them on.
class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  // False when the wait gave up.
  bool wait(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

class TestServer {
 public:
  explicit TestServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>(),
                      std::string scheme = "http")
      : server_(std::move(server)), scheme_(std::move(scheme)) {
    // Plenty of workers: idle keep-alive connections each hold one.
    server_->new_task_queue = [] { return new httplib::ThreadPool(48); };
  }
  ~TestServer() { stop(); }

  httplib::Server& operator*() { return *server_; }
  httplib::Server* operator->() { return server_.get(); }

  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop() before the listen loop runs would be lost and the join would hang.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void stop() {
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
};

// A client with the given options; a failure to create it fails the test.
Client make_client(ClientOptions options = {});

// A streamed body that stalls: `opening` at once, then nothing until the gate opens, then
// `chunk` every 5 ms until the client has gone, which `gone` then tells.
struct Trickle {
  Gate gate;
  std::atomic<bool> gone = false;

  void serve(httplib::Server& s, const std::string& path, std::string content_type, std::string opening,
             std::string chunk);
};

// A port on 127.0.0.1 that refuses connections for as long as this lives.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace nimbrel::http::testing
