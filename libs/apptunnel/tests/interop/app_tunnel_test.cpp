// A whole tunnel (driver, stack, forwarder) against wireguard-go, with the kernel's TCP on
// 10.72.0.1 behind it: the direct path, the probe, the forwarder's limit and a reset that
// must reach the loopback client as a reset, and the memory a long download holds.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "libs/apptunnel/app_tunnel.h"
#include "libs/apptunnel/tests/interop/peers.h"
#include "libs/apptunnel/tests/interop/wg_peer.h"
#include "platform/crypto/random.h"
#include "platform/runtime/io_runner.h"

namespace nimbrel::apptunnel::interop {
namespace {

using namespace std::chrono_literals;

// The process's resident size in bytes, from /proc/self/status.
std::size_t resident_bytes() {
  // A line such as "VmRSS:     5120 kB" gives 5242880: substr(6) cuts off the six-character label,
  // stoull skips the blanks and stops at the unit, and 1024 turns kB into bytes.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  // Zero stands for "not readable"; the download test asserts that its first reading is above it.
  return 0;
}

// One client tunnel and the wireguard-go it talks to. Members are destroyed in reverse order, so
// the tunnel reference goes first and the runner last. Keep the runner as the first member.
struct Running {
  Running() {
    // The secret must be filled before the peer is made, because the peer is configured with the
    // public key derived from it. With no endpoint given, wireguard-go does not know where we are
    // and the tunnel has to speak first.
    crypto::random_bytes(own.writable());
    peer.emplace(crypto::x25519_public_key(own), std::nullopt);
  }
  bool start() {
    if (!peer->ok()) return false;
    TunnelConfig config;
    config.endpoint = "127.0.0.1:" + std::to_string(peer->port());
    config.private_key = own;
    config.server_key = peer->public_key();
    config.address = own_address;
    config.server_ip = peer_address;
    // block_on wraps the result of start() in one of its own, so there are two layers to check and
    // two to unwrap: the task may fail, or the start itself.
    auto started = runner.block_on(AppTunnel::start(std::move(config)));
    if (!started || !*started) return false;
    tunnel = std::move(**started);
    // A started tunnel may not have a path yet. This waits up to 500 times 10 ms, 5 s, and the
    // return value tells whether one was found.
    for (int i = 0; i < 500 && !tunnel->snapshot().path; ++i) std::this_thread::sleep_for(10ms);
    return tunnel->snapshot().path.has_value();
  }
  // Gives a connected descriptor that the caller must close, or -1 when the connect fails.
  int connect_loopback(std::uint16_t port) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  runtime::IoRunner runner{2};
  crypto::X25519Secret own;
  std::optional<WgPeer> peer;
  std::shared_ptr<AppTunnel> tunnel;
};

TEST(AppTunnelWithWireguardGo, DirectPathAndTheProbe) {
  Running r;
  ASSERT_TRUE(r.start()) << "the test needs root, /dev/net/tun, wireguard-go and wg";
  KernelServer api(7000, [](int fd) {
    char request[1024];
    [[maybe_unused]] const ssize_t n = ::read(fd, request, sizeof request);
    // The array holds a terminating NUL, so the write sends sizeof answer - 1 bytes; otherwise the
    // body would end in a zero byte and the comparison below would fail.
    const char answer[] = "HTTP/1.1 200 OK\r\nconnection: close\r\n\r\n{\"id\":\"x\"}";
    [[maybe_unused]] const ssize_t w = ::write(fd, answer, sizeof answer - 1);
  });
  EXPECT_EQ(r.tunnel->snapshot().path, PathKind::direct);
  const auto outcome = r.runner.block_on(probe_server_api(4s, *r.tunnel, 7000));
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(std::holds_alternative<ProbeAnswer>(*outcome));
  EXPECT_EQ(std::get<ProbeAnswer>(*outcome).body, "{\"id\":\"x\"}");
  // The answer came over the path: it now carries the server's answers.
  for (int i = 0; i < 100 && !r.tunnel->snapshot().carrying; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(r.tunnel->snapshot().carrying, PathKind::direct);
  // No server was started on 7009, so the probe has to report an unreachable API and not an
  // answer.
  const auto closed = r.runner.block_on(probe_server_api(4s, *r.tunnel, 7009));
  EXPECT_TRUE(std::holds_alternative<ProbeUnreachable>(*closed)) << "nobody listens there";
}

TEST(AppTunnelWithWireguardGo, TheForwarderServes256ConnectionsAndClosesTheRest) {
  // Each connection is served on its own thread, hence atomics. They are declared before the
  // server so that they outlive its threads, which its destructor joins.
  std::atomic<int> served{0}, ended{0};
  std::atomic<bool> stop{false};
  Running r;
  ASSERT_TRUE(r.start());
  KernelServer holding(7001, [&](int fd) {
    ++served;
    [[maybe_unused]] const ssize_t w = ::write(fd, "hi", 2);
    // Until the forwarded connection's end arrives through the tunnel; never past the test.
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      // The 100 ms limit lets a quiet connection look at stop again; a blocking read would not
      // return until the peer acted.
      if (::poll(&p, 1, 100) <= 0) continue;
      char byte;
      // Both a clean end and an error count as the end of the connection. Bytes from the client
      // are read one at a time and ignored.
      if (::read(fd, &byte, 1) <= 0) {
        ++ended;
        return;
      }
    }
  });
  ASSERT_TRUE(holding.ok());
  auto forwarded = r.runner.block_on(r.tunnel->forward(7001));
  ASSERT_TRUE(forwarded && *forwarded);
  auto [local, accept_loop] = std::move(**forwarded);
  std::vector<int> clients;
  // The kernel completes a loopback connect from the listen queue, so success here does not show
  // that the forwarder keeps the connection. The read below tells the two apart.
  for (int i = 0; i < 1000; ++i) clients.push_back(r.connect_loopback(local.port()));
  int greeted = 0, closed = 0;
  for (const int fd : clients) {
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    // A client that times out, or whose read fails, is counted on neither side, so the sums match
    // only if 256 clients are greeted and the other 1000 - 256 = 744 see a clean end.
    if (::poll(&p, 1, 15000) <= 0) continue;
    char buffer[2];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) ++greeted;
    if (n == 0) ++closed;
  }
  EXPECT_EQ(greeted, 256);
  EXPECT_EQ(closed, 744);
  // The clients stay open until both counts are taken; closing one earlier could make room under
  // the limit for another.
  for (const int fd : clients) ::close(fd);
  // Ends take time to cross the tunnel, so this waits up to 200 times 50 ms, 10 s.
  for (int i = 0; i < 200 && ended < served; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(served.load(), 256);
  EXPECT_EQ(ended.load(), 256) << "each closed client ends its tunnel connection";
  accept_loop.abort();
  // The server's destructor joins its handlers, so any that still waits must be told to leave
  // first.
  stop = true;
}

TEST(AppTunnelWithWireguardGo, AResetOnTheTunnelSideResetsTheLoopbackSide) {
  Running r;
  ASSERT_TRUE(r.start());
  KernelServer cutting(7002, [](int fd) {
    const std::string part(20000, 'x');
    [[maybe_unused]] const ssize_t w = ::write(fd, part.data(), part.size());
    // The pause lets the 20000 bytes get through first, since a reset discards data that is still
    // queued.
    std::this_thread::sleep_for(300ms);
    // Linger switched on with zero seconds makes close send a reset in place of a FIN.
    // KernelServer closes the descriptor as soon as this function returns, so the option must be
    // set here.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  });
  auto forwarded = r.runner.block_on(r.tunnel->forward(7002));
  ASSERT_TRUE(forwarded && *forwarded);
  auto [local, accept_loop] = std::move(**forwarded);
  const int fd = r.connect_loopback(local.port());
  ASSERT_GE(fd, 0);
  std::size_t got = 0;
  int error = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // errno is kept at once, before close or another call can change it. A clean end or a time-out
    // leaves error at 0, which fails the test: a cut download must not look complete.
    if (n < 0) error = errno;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  accept_loop.abort();
  EXPECT_EQ(error, ECONNRESET) << "read " << got << " bytes, then a clean end";
}

TEST(AppTunnelWithWireguardGo, AOneGibDownloadThroughTheForwarderKeepsTheProcessWithin64MibOfItsStart) {
  constexpr std::size_t total = std::size_t{1} << 30;
  // 251 is prime, so a lost or repeated block of a power-of-two size shifts the pattern and shows:
  // 65536 mod 251 is 25.
  constexpr std::size_t period = 251;  // the byte at offset o is o mod 251
  // Taken before the tunnel exists, so the runner, the stack, the forwarder and the test's own
  // buffers all count towards the 64 MiB.
  const std::size_t at_start = resident_bytes();
  ASSERT_GT(at_start, 0u);
  Running r;
  ASSERT_TRUE(r.start());
  KernelServer blob(7003, [](int fd) {
    // One period longer than a write: a write starting at phase p begins at chunk[p].
    std::vector<char> chunk(period * 4097);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i % period);
    std::size_t sent = 0;
    while (sent < total) {
      const std::size_t want = std::min(period * 4096, total - sent);
      // A write may take fewer bytes than offered. After 1000 bytes the phase is 1000 % 251 = 247,
      // so the next write starts at chunk[247] and the pattern goes on unbroken. The last phase,
      // 250, plus 251 * 4096 bytes still fits in the 251 * 4097 of chunk.
      const ssize_t w = ::write(fd, chunk.data() + sent % period, want);
      if (w <= 0) return;
      sent += static_cast<std::size_t>(w);
    }
  });
  ASSERT_TRUE(blob.ok());
  auto forwarded = r.runner.block_on(r.tunnel->forward(7003));
  ASSERT_TRUE(forwarded && *forwarded);
  auto [local, accept_loop] = std::move(**forwarded);
  const int fd = r.connect_loopback(local.port());
  ASSERT_GE(fd, 0);
  std::vector<char> buffer(1 << 20);
  std::size_t got = 0, peak = resident_bytes(), wrong = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      // Both sides are compared as char, because values from 128 to 250 are negative where char is
      // signed.
      if (buffer[static_cast<std::size_t>(i)] != static_cast<char>((got + static_cast<std::size_t>(i)) % period)) ++wrong;
    }
    const std::size_t before = got;
    got += static_cast<std::size_t>(n);
    // Memory is sampled whenever the count enters a new 16 MiB step (2^24), about 64 times in all;
    // reading /proc after each read would slow the download. A read of at most 1 MiB cannot jump
    // over a step.
    if (before >> 24 != got >> 24) peak = std::max(peak, resident_bytes());
  }
  ::close(fd);
  accept_loop.abort();
  EXPECT_EQ(got, total);
  EXPECT_EQ(wrong, 0u);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer holds freed memory back on purpose, so residency says nothing here.
  (void)peak;
#else
  EXPECT_LE(peak, at_start + (std::size_t{64} << 20)) << "resident at the start " << at_start << ", at most " << peak;
#endif
}

}  // namespace
}  // namespace nimbrel::apptunnel::interop
