// The tunnel's TCP on a slow, lossy link, against the kernel's TCP on the same link.
//
// In a network namespace of the program's own, the kernel listens on 10.72.0.1 behind a TUN
// interface. Two clients reach it through the same user-space link (testing/lossy_link.h:
// 20 ms each way, a given share of packets dropped at random from a fixed seed): the
// tunnel's network stack (10.72.0.2, what a TunnelStream through AppTunnel runs on), and the
// kernel's TCP in a second namespace behind a second TUN interface (10.72.0.3). Each moves
// 16 MiB up (client to server) and down, at 0 %, 1 % and 5 % loss, with the same draws of
// loss for both; ratio: the stack's seconds over the kernel's, goal at most 1.5. The kernel
// runs the system's congestion control, named in each line. 16 MiB (not 50) takes the
// kernel some 25 round trips and, at 5 %, some 700 losses to repair each way: enough for the
// ratio to show how each side recovers, while the run stays short.
// Needs root and /dev/net/tun; says so and ends when they fail.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "libs/apptunnel/net_stack.h"
#include "libs/apptunnel/tunnel_stream.h"
#include "platform/runtime/io_runner.h"
#include "platform/runtime/task.h"
#include "testing/lossy_link.h"

namespace {

using namespace nimbrel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Packet = std::vector<std::uint8_t>;
namespace asio = runtime::asio;

constexpr std::size_t transfer_size = std::size_t{16} << 20;
constexpr auto one_way_delay = 20ms;
constexpr std::uint16_t sink_port = 9101, source_port = 9102;
constexpr double goal = 1.5;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A TUN interface with an address, MTU 1380 (the tunnel's) and up, in the calling thread's
// network namespace.
int open_tun(const char* name, const char* address) {
  const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bool ok = ::ioctl(fd, TUNSETIFF, &request) == 0;
  auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
  in->sin_family = AF_INET;
  ok = ok && ::inet_pton(AF_INET, address, &in->sin_addr) == 1 && ::ioctl(control, SIOCSIFADDR, &request) == 0;
  in->sin_addr.s_addr = htonl(0xFFFF0000u);
  ok = ok && ::ioctl(control, SIOCSIFNETMASK, &request) == 0;
  request.ifr_mtu = 1380;
  ok = ok && ::ioctl(control, SIOCSIFMTU, &request) == 0;
  ok = ok && ::ioctl(control, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  ok = ok && ::ioctl(control, SIOCSIFFLAGS, &request) == 0;
  ::close(control);
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads packets from a TUN interface until stopped, handing each to `take`.
class TunReader {
 public:
  TunReader(int fd, std::function<void(Packet&&)> take)
      : thread_([this, fd, take = std::move(take)] {
          std::vector<std::uint8_t> buffer(65536);
          while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n > 20) take(Packet(buffer.begin(), buffer.begin() + n));
          }
        }) {}
  ~TunReader() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void write_all(int fd, std::size_t size) {
  std::vector<std::uint8_t> buffer(65536, 0x5a);
  for (std::size_t done = 0; done < size;) {
    const ssize_t w = ::write(fd, buffer.data(), std::min(buffer.size(), size - done));
    if (w <= 0) return;
    done += static_cast<std::size_t>(w);
  }
}

std::size_t read_all(int fd) {
  std::vector<std::uint8_t> buffer(65536);
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) return total;
    total += static_cast<std::size_t>(n);
  }
}

// The kernel's end: the sink reads to the end and answers one byte; the source writes the
// transfer and then waits for the client's end.
class Server {
 public:
  Server() {
    for (std::uint16_t port : {sink_port, source_port}) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(0x0A480001u);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        continue;
      }
      listeners_.push_back(fd);
      threads_.emplace_back([fd, port] {
        for (;;) {
          const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
          if (c < 0) return;
          if (port == sink_port) {
            read_all(c);
            const std::uint8_t done = 1;
            [[maybe_unused]] auto w = ::write(c, &done, 1);
          } else {
            write_all(c, transfer_size);
            ::shutdown(c, SHUT_WR);
            read_all(c);
          }
          ::close(c);
        }
      });
    }
  }
  ~Server() {
    for (int fd : listeners_) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
    for (auto& t : threads_) t.join();
  }
  bool ok() const { return listeners_.size() == 2; }

 private:
  std::vector<int> listeners_;
  std::vector<std::thread> threads_;
};

// The kernel's choice for its clients (the system's default), for the report.
std::string kernel_congestion_control = "?";

// One transfer by the kernel's TCP from the reference namespace: seconds, or -1.
double kernel_transfer(int namespace_fd, bool up) {
  std::promise<double> took;
  std::thread client([&] {
    if (::setns(namespace_fd, CLONE_NEWNET) != 0) return took.set_value(-1);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(up ? sink_port : source_port);
    address.sin_addr.s_addr = htonl(0x0A480001u);
    char name[16] = {};
    socklen_t length = sizeof name;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_CONGESTION, name, &length) == 0) kernel_congestion_control = name;
    const auto start = Clock::now();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return took.set_value(-1);
    }
    std::size_t got = 0;
    if (up) {
      write_all(fd, transfer_size);
      ::shutdown(fd, SHUT_WR);
      got = read_all(fd) == 1 ? transfer_size : 0;
    } else {
      got = read_all(fd);
    }
    const double seconds = since(start);
    ::close(fd);
    took.set_value(got == transfer_size ? seconds : -1);
  });
  const double seconds = took.get_future().get();
  client.join();
  return seconds;
}

// The same through the tunnel's stack.
asio::awaitable<double> stack_transfer(apptunnel::NetStack stack, bool up) {
  const auto start = Clock::now();
  auto stream = co_await apptunnel::TunnelStream::connect(stack, apptunnel::Ipv4Address{{10, 72, 0, 1}},
                                                          up ? sink_port : source_port);
  if (!stream) co_return -1;
  std::vector<std::uint8_t> buffer(65536, 0x5a);
  std::size_t got = 0;
  if (up) {
    for (std::size_t done = 0; done < transfer_size;) {
      auto wrote = co_await stream->write(std::span(buffer).first(std::min(buffer.size(), transfer_size - done)));
      if (!wrote) co_return -1;
      done += *wrote;
    }
    co_await stream->shutdown();
    while (const std::size_t n = co_await stream->read(buffer)) got += n;
    got = got == 1 ? transfer_size : 0;
  } else {
    while (const std::size_t n = co_await stream->read(buffer)) got += n;
  }
  co_return got == transfer_size ? since(start) : -1;
}

asio::awaitable<void> pass_outgoing(runtime::ChannelReceiver<Packet> outgoing, testing::LossyLink* link) {
  for (;;) {
    auto got = co_await outgoing.receive();
    if (!got) co_return;
    link->send(std::move(*got));
  }
}

}  // namespace

int main() {
  if (::unshare(CLONE_NEWNET) != 0) {
    std::printf("tunnel_loss: skipped, no network namespace of its own (root needed)\n");
    return 0;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const int server_tun = open_tun("nlossa", "10.72.0.1");
  // The reference client's namespace: a thread moves to a new one and leaves its handle.
  int reference_tun = -1, reference_namespace = -1;
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) return;
    reference_namespace = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    reference_tun = open_tun("nlossb", "10.72.0.3");
  }).join();
  if (server_tun < 0 || reference_tun < 0 || reference_namespace < 0) {
    std::printf("tunnel_loss: skipped, no TUN interfaces (root and /dev/net/tun needed)\n");
    return 0;
  }
  Server server;
  if (!server.ok()) {
    std::printf("tunnel_loss: the kernel cannot listen on 10.72.0.1\n");
    return 1;
  }

  runtime::IoRunner runner(2);
  auto made = apptunnel::NetStack::create(runner.executor(), apptunnel::Ipv4Address{{10, 72, 0, 2}}, 16);
  if (!made) return 1;
  apptunnel::NetStack stack = made->first;
  auto to_server = [fd = server_tun](Packet&& p) { [[maybe_unused]] auto w = ::write(fd, p.data(), p.size()); };
  testing::LossyLink stack_up(one_way_delay, 0, 1, to_server);
  testing::LossyLink stack_down(one_way_delay, 0, 2, [stack](Packet&& p) { stack.deliver(std::move(p)); });
  testing::LossyLink kernel_up(one_way_delay, 0, 1, to_server);
  testing::LossyLink kernel_down(one_way_delay, 0, 2, [fd = reference_tun](Packet&& p) {
    [[maybe_unused]] auto w = ::write(fd, p.data(), p.size());
  });
  auto outgoing = runtime::spawn_task(runner.executor(), pass_outgoing(std::move(made->second), &stack_up));
  TunReader from_server(server_tun, [&](Packet&& p) {
    if (p[19] == 2) stack_down.send(std::move(p));
    else if (p[19] == 3) kernel_down.send(std::move(p));
  });
  TunReader from_reference(reference_tun, [&](Packet&& p) { kernel_up.send(std::move(p)); });

  int code = 0;
  const double mib = static_cast<double>(transfer_size) / (1 << 20);
  for (const double loss : {0.0, 0.01, 0.05}) {
    for (const bool up : {true, false}) {
      // The same draws for both clients: each direction starts from its own seed.
      stack_up.set_loss(loss, 11);
      kernel_up.set_loss(loss, 11);
      stack_down.set_loss(loss, 12);
      kernel_down.set_loss(loss, 12);
      const double kernel = kernel_transfer(reference_namespace, up);
      stack_up.set_loss(loss, 11);
      stack_down.set_loss(loss, 12);
      const auto ours = runner.block_on(stack_transfer(stack, up));
      const double tunnel = ours ? *ours : -1;
      if (kernel < 0 || tunnel < 0) {
        std::printf("tunnel_loss: %.0f MiB %s at %.0f %% loss did not complete (stack %.1f s, kernel %.1f s)\n", mib,
                    up ? "up" : "down", loss * 100, tunnel, kernel);
        code = 1;
        continue;
      }
      std::printf("%.0f MiB %-4s at %.0f %% loss, 40 ms round trip: tunnel's stack %.2f s, kernel TCP (%s) %.2f s; ratio %.2f (goal <= %.1f)\n",
                  mib, up ? "up" : "down", loss * 100, tunnel, kernel_congestion_control.c_str(), kernel, tunnel / kernel, goal);
    }
  }
  outgoing.abort();
  (void)outgoing.join_blocking();
  ::close(reference_namespace);
  return code;
}
