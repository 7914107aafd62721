// Our WireGuard session against wireguard-go, with TCP streams to the fake server on
// 10.72.0.1:8787 behind it.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "libs/apptunnel/tests/interop/peers.h"
#include "libs/apptunnel/tests/interop/wg_peer.h"
#include "libs/apptunnel/tunnel_stream.h"
#include "platform/crypto/random.h"
#include "platform/wireguard/session.h"
#include "testing/fakeserver/fake_server.h"

namespace nimbrel::apptunnel::interop {
namespace {

namespace asio = runtime::asio;
using namespace std::chrono_literals;
using wireguard::Outcome;

// A test's stand-in for the tunnel driver: one UDP socket on 127.0.0.1, the session, and
// the stack's packets both ways, on a thread of its own.
class Loop {
 public:
  Loop(runtime::IoRunner& runner) : secret_(random_secret()) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    auto made = NetStack::create(runner.executor(), own_address, 16);
    stack_.emplace(made->first);
    outgoing_.emplace(std::move(made->second));
  }
  ~Loop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  static crypto::X25519Secret random_secret() {
    crypto::X25519Secret s;
    crypto::random_bytes(s.writable());
    return s;
  }
  crypto::X25519PublicKey public_key() const { return crypto::x25519_public_key(secret_); }
  std::uint16_t port() const { return port_; }
  const NetStack& stack() const { return *stack_; }

  void start(const WgPeer& peer, bool under_load = false, bool initiate = true) {
    peer_port_ = peer.port();
    session_.emplace(secret_, peer.public_key());
    session_->force_under_load(under_load);
    thread_ = std::thread([this, initiate] { run(initiate); });
  }
  std::optional<std::chrono::nanoseconds> since_handshake() {
    std::lock_guard lock(mutex_);
    return session_->time_since_last_handshake(std::chrono::steady_clock::now());
  }
  wireguard::SessionStats stats() {
    std::lock_guard lock(mutex_);
    return session_->stats();
  }
  int cookies_sent() const { return cookies_sent_; }
  int udp_from_peer() const { return udp_from_peer_; }

 private:
  void send(std::span<const std::uint8_t> datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(peer_port_);
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  void handle(const Outcome& o, const wireguard::SourceAddress& source, std::chrono::steady_clock::time_point now) {
    if (const auto* w = std::get_if<wireguard::WriteToNetwork>(&o)) {
      if (w->datagram.size() == wireguard::cookie_reply_size) ++cookies_sent_;
      send(w->datagram);
      for (;;) {
        const Outcome more = session_->decapsulate(std::nullopt, {}, buffer_, now);
        const auto* m = std::get_if<wireguard::WriteToNetwork>(&more);
        if (m == nullptr) break;
        send(m->datagram);
      }
    } else if (const auto* p = std::get_if<wireguard::WriteToTunnelV4>(&o)) {
      if (p->packet.size() > 9 && p->packet[9] == 17) ++udp_from_peer_;
      if (p->source == peer_address.octets) stack_->deliver(Packet(p->packet.begin(), p->packet.end()));
    }
    (void)source;
  }
  void run(bool initiate) {
    std::vector<std::uint8_t> datagram(65600);
    const wireguard::SourceAddress source{{127, 0, 0, 1}, 4};
    auto next_timer = std::chrono::steady_clock::now();
    if (initiate) {
      std::lock_guard lock(mutex_);
      handle(session_->format_handshake_initiation(buffer_, true, std::chrono::steady_clock::now()), source,
             std::chrono::steady_clock::now());
    }
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 2);
      std::lock_guard lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      for (;;) {
        const ssize_t n = ::recv(fd_, datagram.data(), datagram.size(), 0);
        if (n <= 0) break;
        handle(session_->decapsulate(source, std::span(datagram).first(static_cast<std::size_t>(n)), buffer_, now),
               source, now);
      }
      for (;;) {
        auto packet = outgoing_->try_receive();
        if (!packet) break;
        handle(session_->encapsulate(*packet, buffer_, now), source, now);
      }
      if (now >= next_timer) {
        handle(session_->update_timers(buffer_, now), source, now);
        next_timer = now + 100ms;
      }
    }
  }

  crypto::X25519Secret secret_;
  int fd_ = -1;
  std::uint16_t port_ = 0, peer_port_ = 0;
  std::optional<NetStack> stack_;
  std::optional<runtime::ChannelReceiver<Packet>> outgoing_;
  std::optional<wireguard::Session> session_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(65600);
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::atomic<int> cookies_sent_{0}, udp_from_peer_{0};
  std::thread thread_;
};

// The kernel's side of 10.72.0.1:8787, passed on to the fake server on 127.0.0.1.
void relay_to(int fd, int port) {
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
  auto copy = [](int from, int into) {
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(from, buffer, sizeof buffer);
      if (n <= 0 || ::write(into, buffer, static_cast<std::size_t>(n)) != n) break;
    }
    ::shutdown(into, SHUT_WR);
  };
  std::thread back(copy, upstream, fd);
  copy(fd, upstream);
  back.join();
  ::close(upstream);
}

asio::awaitable<std::string> get_server_info(NetStack stack) {
  auto stream = co_await TunnelStream::connect(stack, peer_address, 8787);
  if (!stream) co_return "connect: " + stream.error().message();
  const std::string request = "GET /api/v1/server HTTP/1.1\r\nHost: 10.72.0.1:8787\r\nConnection: close\r\n\r\n";
  auto wrote = co_await stream->write(std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()));
  if (!wrote) co_return "write: " + wrote.error().message();
  std::string answer;
  std::vector<std::uint8_t> buffer(4096);
  for (;;) {
    const std::size_t n = co_await stream->read(buffer);
    if (n == 0) break;
    answer.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  co_return answer;
}

TEST(WireguardGo, WeInitiateAndStreamsReachTheFakeServerBehindIt) {
  runtime::IoRunner runner(2);
  fakeserver::FakeServer fake;
  Loop loop(runner);
  WgPeer peer(loop.public_key(), std::nullopt);
  ASSERT_TRUE(peer.ok()) << "the test needs root, /dev/net/tun, wireguard-go and wg";
  KernelServer relay(8787, [port = fake.port()](int fd) { relay_to(fd, port); });
  ASSERT_TRUE(relay.ok());
  loop.start(peer);
  for (int round = 0; round < 3; ++round) {
    auto answer = runner.block_on(get_server_info(loop.stack()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->substr(0, 15), "HTTP/1.1 200 OK") << *answer;
    EXPECT_NE(answer->find("\r\n\r\n{"), std::string::npos) << *answer;
  }
  ASSERT_TRUE(loop.since_handshake());
  const auto latest = peer.latest_handshake();
  ASSERT_TRUE(latest);
  const auto wall = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(std::abs(wall - static_cast<std::int64_t>(*latest) -
                     std::chrono::duration_cast<std::chrono::seconds>(*loop.since_handshake()).count()),
            2);
  // Once traffic settles, wireguard-go's counts are ours the other way round.
  std::optional<WgTransfer> theirs;
  wireguard::SessionStats ours;
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(20ms);
    theirs = peer.transfer();
    ours = loop.stats();
    if (theirs && theirs->rx == ours.tx_bytes && theirs->tx == ours.rx_bytes) break;
  }
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->rx, ours.tx_bytes);
  EXPECT_EQ(theirs->tx, ours.rx_bytes);
}

// A UDP datagram for our tunnel address makes wireguard-go initiate; we answer, and the
// datagram arrives through the session.
void datagram_to_us() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  std::memcpy(&to.sin_addr, own_address.octets.data(), 4);
  to.sin_port = htons(9999);
  const char hello[] = "hello";
  ::sendto(fd, hello, sizeof hello, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(fd);
}

TEST(WireguardGo, TheyInitiateAndWeAnswer) {
  runtime::IoRunner runner(2);
  Loop loop(runner);
  WgPeer peer(loop.public_key(), loop.port());
  ASSERT_TRUE(peer.ok());
  loop.start(peer, false, false);
  datagram_to_us();
  for (int i = 0; i < 200 && loop.udp_from_peer() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(loop.udp_from_peer(), 1);
  EXPECT_TRUE(loop.since_handshake());
}

TEST(WireguardGo, UnderLoadWeSendACookieAndTheirRetryCarriesAValidMac2) {
  runtime::IoRunner runner(2);
  Loop loop(runner);
  WgPeer peer(loop.public_key(), loop.port());
  ASSERT_TRUE(peer.ok());
  loop.start(peer, true, false);
  datagram_to_us();
  // wireguard-go retries its initiation about 5 s later, with the cookie's mac2.
  for (int i = 0; i < 800 && !loop.since_handshake(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(loop.cookies_sent(), 1);
  EXPECT_TRUE(loop.since_handshake());
}

}  // namespace
}  // namespace nimbrel::apptunnel::interop
