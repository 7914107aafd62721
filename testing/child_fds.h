#pragma once
// What a program started now would inherit: the sockets that a short-lived child holds,
// and the socket of this process that is connected to a given local port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

namespace nimbrel::testing {

// The "socket:[inode]" links among the descriptors of process `pid`.
inline std::set<std::string> socket_links(const std::string& pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd", ec)) {
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with("socket:")) out.insert(target.string());
  }
  return out;
}

// Starts a child as any program would (posix_spawn, no descriptor touched), reads its
// sockets once it runs the new program, and ends it.
inline std::set<std::string> sockets_a_child_inherits() {
  pid_t pid = 0;
  char program[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {program, seconds, nullptr};
  if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return {"spawn failed"};
  const std::string id = std::to_string(pid);
  // The descriptors to look at are those left after exec: wait until the child runs sleep.
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (std::filesystem::read_symlink("/proc/" + id + "/exe", ec).filename() == "sleep") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto sockets = socket_links(id);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return sockets;
}

// The link of this process's TCP socket whose local port is `port` (empty when none).
inline std::string own_socket_on_port(int port) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec || !target.string().starts_with("socket:")) continue;
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    int local = 0;
    if (address.ss_family == AF_INET) local = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) local = ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    if (local == port) return target.string();
  }
  return {};
}

// The local port of the peer of the next connection waiting on `listening_fd` (accepted and
// kept open by the caller through `accepted`), or 0.
inline int accept_peer_port(int listening_fd, int& accepted) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  accepted = ::accept4(listening_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  return accepted < 0 ? 0 : ntohs(peer.sin_port);
}

}  // namespace nimbrel::testing
