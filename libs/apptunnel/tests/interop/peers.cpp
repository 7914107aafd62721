/*
 * Packets cross between the user-space stack and the kernel's TUN device in two directions: a
 * thread polls the device and delivers what it reads to the stack, and a task takes the stack's
 * outgoing packets from a channel and writes them to the device. A Shim or a pair of LossyLinks
 * may disturb them on the way. The kernel's listener runs one accepting thread, which starts a
 * further thread for each connection. A set-up that fails leaves the descriptor at -1, which ok()
 * reports, and the destructors cope with that state.
 */
#include "libs/apptunnel/tests/interop/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "testing/run_program.h"

namespace nimbrel::apptunnel::interop {
namespace {

// Runs until the channel closes or the task is aborted. It owns its Shim, so no lock is needed for
// the held packets.
runtime::asio::awaitable<void> write_packets(int fd, runtime::ChannelReceiver<Packet> outgoing, Shim shim) {
  for (;;) {
    auto got = co_await outgoing.receive();
    if (!got) co_return;
    for (Packet& packet : shim.pass(std::move(*got))) {
      // A full TUN queue drops the packet, as a link would.
      [[maybe_unused]] const ssize_t n = ::write(fd, packet.data(), packet.size());
    }
  }
}

// The link is borrowed and must outlive this task, so the TunPeer joins the task before it frees
// the link.
runtime::asio::awaitable<void> pass_packets(runtime::ChannelReceiver<Packet> outgoing, testing::LossyLink* link) {
  for (;;) {
    auto got = co_await outgoing.receive();
    if (!got) co_return;
    link->send(std::move(*got));
  }
}

}  // namespace

bool run(const std::vector<std::string>& argv) {
  // The command's error output goes to the test's own, so a failing ip or wg explains itself in
  // the log.
  const auto result = testing::run_program(argv, {.error_output = testing::ErrorOutput::inherit});
  return result && result->exit_code == 0;
}

// An interface name may have at most 15 characters, so the pid is cut to five digits: pid 1234567
// gives "ntun34567x0". The counter keeps names apart within one process.
std::string unique_name(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + std::to_string(::getpid() % 100000) + "x" + std::to_string(counter++);
}

std::vector<Packet> Shim::pass(Packet packet) {
  std::vector<Packet> out;
  std::uniform_real_distribution<double> coin(0, 1);
  if (rate_ > 0) {
    // The coins are thrown in turn, each only if the one before let the packet through. At a rate
    // of 0.03, 3 % are dropped, 2.91 % held and about 2.82 % doubled.
    if (coin(random_) < rate_) return out;  // dropped
    if (coin(random_) < rate_) {            // held back behind the next one
      held_.push_back(std::move(packet));
      return out;
    }
    if (coin(random_) < rate_) out.push_back(packet);  // duplicated
  }
  out.push_back(std::move(packet));
  // Held packets follow the one that gets through: with A and B held, C leaves as C, A, B. They
  // wait as long as later packets are dropped or held too.
  for (Packet& h : held_) out.push_back(std::move(h));
  held_.clear();
  return out;
}

bool TunPeer::open_interface() {
  const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ifreq request{};
  // IFF_NO_PI leaves out the four-byte header that would otherwise precede each packet; the stack
  // expects bare IP packets.
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, name_.c_str(), IFNAMSIZ - 1);
  // TUNSETIFF creates the interface, so it must come before the ip commands that name it.
  if (::ioctl(fd, TUNSETIFF, &request) != 0 ||
      !run({"ip", "addr", "add", "10.72.0.1/16", "dev", name_}) ||
      !run({"ip", "link", "set", "dev", name_, "mtu", "1380", "up"})) {
    ::close(fd);
    return false;
  }
  // Set only once everything has worked, so a valid descriptor also means an address and a running
  // link.
  fd_ = fd;
  return true;
}

TunPeer::TunPeer(runtime::IoRunner& runner, const NetStack& stack, runtime::ChannelReceiver<Packet> outgoing,
                 double shim_rate, std::uint64_t seed)
    : name_(unique_name("ntun")) {
  if (!open_interface()) return;
  // The thread has its own copy of the stack handle and its own Shim. The other direction uses
  // seed + 1, so the two do not lose packets in step.
  reader_ = std::thread([this, stack, shim = Shim(shim_rate, seed)]() mutable {
    std::vector<std::uint8_t> buffer(65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit lets the thread see stop_ when no packet arrives.
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n <= 0) continue;
      for (Packet& packet : shim.pass(Packet(buffer.begin(), buffer.begin() + n))) stack.deliver(std::move(packet));
    }
  });
  writer_ = runtime::spawn_task(runner.executor(), write_packets(fd_, std::move(outgoing), Shim(shim_rate, seed + 1)));
}

TunPeer::TunPeer(runtime::IoRunner& runner, const NetStack& stack, runtime::ChannelReceiver<Packet> outgoing,
                 SlowLink link, std::uint64_t seed)
    : name_(unique_name("ntun")) {
  if (!open_interface()) return;
  // Both links exist before the reader and the writer start, because those use them at once.
  to_kernel_ = std::make_unique<testing::LossyLink>(link.delay, link.loss, seed, [fd = fd_](Packet&& p) {
    [[maybe_unused]] const ssize_t n = ::write(fd, p.data(), p.size());
  });
  to_stack_ = std::make_unique<testing::LossyLink>(link.delay, link.loss, seed + 1,
                                                   [stack](Packet&& p) { stack.deliver(std::move(p)); });
  reader_ = std::thread([this] {
    std::vector<std::uint8_t> buffer(65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n > 0) to_stack_->send(Packet(buffer.begin(), buffer.begin() + n));
    }
  });
  writer_ = runtime::spawn_task(runner.executor(), pass_packets(std::move(outgoing), to_kernel_.get()));
}

TunPeer::~TunPeer() {
  // The order matters: the reader and the writer use the links and the descriptor, so both end
  // first. Then the links go, since their callbacks still write to the descriptor, and the
  // descriptor is closed last.
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (writer_) {
    // abort() only asks; the join makes sure that the task no longer touches the link or the
    // descriptor.
    writer_->abort();
    (void)writer_->join_blocking();
  }
  to_kernel_.reset();
  to_stack_.reset();
  if (fd_ >= 0) ::close(fd_);
}

KernelServer::KernelServer(std::uint16_t port, std::function<void(int fd)> serve) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Lets a port be bound again while connections of an earlier run are still in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  std::memcpy(&address.sin_addr, peer_address.octets.data(), 4);
  // Room for a whole burst of connects: with the queue full the kernel turns to SYN cookies
  // and drops final ACKs, and a server that speaks first then never hears of the connection.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return;
  }
  // Stored before the thread starts, because the thread reads it.
  listen_fd_ = fd;
  accept_ = std::thread([this, serve] {
    for (;;) {
      // The destructor shuts the listener down, which makes this call fail and ends the thread.
      const int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      connections_.emplace_back([c, serve] {
        // The descriptor belongs to this thread and is closed after serve returns, so serve must
        // neither close it nor leave it in use.
        serve(c);
        ::close(c);
      });
    }
  });
}

KernelServer::~KernelServer() {
  if (listen_fd_ >= 0) {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
  }
  // The accepting thread is the only one that adds to connections_. Once it is joined the list can
  // be walked without a lock, and each handler must return for the destructor to finish.
  if (accept_.joinable()) accept_.join();
  for (auto& t : connections_) t.join();
}

}  // namespace nimbrel::apptunnel::interop
