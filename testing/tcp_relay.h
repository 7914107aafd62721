#pragma once
// Listens on one address and port and relays every connection, byte for byte, to a port on
// 127.0.0.1: how tests put a loopback server (the fake server) behind an address of a test
// network namespace. Ends its threads when it goes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace nimbrel::testing {

class TcpRelay {
 public:
  // `ok()` is false when the address could not be bound.
  TcpRelay(const std::string& address, std::uint16_t port, std::uint16_t target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ok_ = ::inet_pton(AF_INET, address.c_str(), &at.sin_addr) == 1 &&
          ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(listener_, 64) == 0;
    if (ok_) accepting_ = std::thread([this] { accept_loop(); });
  }
  ~TcpRelay() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (accepting_.joinable()) accepting_.join();
    ::close(listener_);
    for (auto& t : pipes_) t.join();
  }
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;
  bool ok() const { return ok_; }

 private:
  void accept_loop() {
    for (;;) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) < 0 || stopping_) return;
      if ((p.revents & POLLIN) == 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(target_);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(upstream, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(client);
        ::close(upstream);
        continue;
      }
      pipes_.emplace_back([this, client, upstream] { pump(client, upstream); });
    }
  }
  void pump(int a, int b) {
    char buffer[65536];
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (!stopping_) {
      if (::poll(p, 2, 100) < 0) break;
      bool done = false;
      for (int i = 0; i < 2 && !done; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          done = true;
          break;
        }
        for (ssize_t sent = 0; sent < n;) {
          const ssize_t w = ::write(p[1 - i].fd, buffer + sent, static_cast<std::size_t>(n - sent));
          if (w <= 0) {
            done = true;
            break;
          }
          sent += w;
        }
      }
      if (done) break;
    }
    ::close(a);
    ::close(b);
  }

  std::uint16_t target_;
  int listener_ = -1;
  bool ok_ = false;
  std::atomic<bool> stopping_{false};
  std::thread accepting_;
  std::vector<std::thread> pipes_;  // touched by the accepting thread only, joined after it
};

}  // namespace nimbrel::testing
