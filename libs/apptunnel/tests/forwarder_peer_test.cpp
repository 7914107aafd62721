// Which local user is at the other end of a loopback connection, as the forwarder asks before
// it serves one.
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "libs/apptunnel/app_tunnel.h"

namespace nimbrel::apptunnel {
namespace {

namespace ip = boost::asio::ip;

tcp_endpoint tcp_at(const char* address, std::uint16_t port) { return {ip::make_address(address), port}; }

TEST(TcpSocketOwner, FindsTheLineOfThatConnection) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:223D 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 291793 1\n"
      "   1: 0100007F:D431 0100007F:223D 01 00000000:00000000 00:00000000 00000000  1001        0 291794 1\n"
      "   2: 0100007F:223D 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 291795 1\n"
      "   3: 0200007F:D432 0100007F:223D 01 00000000:00000000 00:00000000 00000000    65534        0 1 1\n"
      "   4: 0100007F:D433 0100007F:223D 01 00000000:00000000 00:00000000 00000000   x1        0 1 1\n";
  const tcp_endpoint local = tcp_at("127.0.0.1", 0x223D);
  struct Case {
    tcp_endpoint peer;
    std::optional<unsigned> owner;
  };
  const Case cases[] = {
      {tcp_at("127.0.0.1", 0xD431), 1001u},
      {tcp_at("127.0.0.2", 0xD432), 65534u},
      {tcp_at("127.0.0.1", 0xD432), std::nullopt},  // no such line
      {tcp_at("127.0.0.1", 0xD433), std::nullopt},  // no number
      {tcp_at("::1", 0xD431), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tcp_socket_owner(table, c.peer, local), c.owner) << c.peer;
  EXPECT_EQ(tcp_socket_owner("", tcp_at("127.0.0.1", 0xD431), local), std::nullopt);
}

std::string kernel_table() {
  std::ifstream in("/proc/net/tcp");
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A real connection from this process, and one from a child running as another user.
TEST(TcpSocketOwner, RealConnections) {
  boost::asio::io_context io;
  ip::tcp::acceptor acceptor(io, tcp_at("127.0.0.1", 0));
  const auto local = acceptor.local_endpoint();
  ip::tcp::socket own(io);
  own.connect(local);
  ip::tcp::socket accepted = acceptor.accept();
  EXPECT_EQ(tcp_socket_owner(kernel_table(), accepted.remote_endpoint(), local), ::geteuid());

  if (::geteuid() != 0) GTEST_SKIP() << "another user's connection needs root to start it";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(local.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(3);
    char byte;
    (void)::read(fd, &byte, 1);  // held open until the parent closes its end
    ::_exit(0);
  }
  pollfd waiting{acceptor.native_handle(), POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 10000), 1) << "the child did not connect";
  ip::tcp::socket theirs = acceptor.accept();
  EXPECT_EQ(tcp_socket_owner(kernel_table(), theirs.remote_endpoint(), local), 65534u);
  theirs.close();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace nimbrel::apptunnel
