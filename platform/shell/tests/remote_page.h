#pragma once
// A web page from elsewhere: one HTML page served on 127.0.0.1 by a server inside the test,
// counting the requests it gets.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace nimbrel::shell::testing {

class RemotePage {
 public:
  explicit RemotePage(std::string html) : html_(std::move(html)) {
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(html_, "text/html; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RemotePage() {
    server_.stop();
    thread_.join();
  }
  RemotePage(const RemotePage&) = delete;
  RemotePage& operator=(const RemotePage&) = delete;

  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return requests_.load(); }

 private:
  std::string html_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> requests_{0};
};

}  // namespace nimbrel::shell::testing
