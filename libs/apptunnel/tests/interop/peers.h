#pragma once
// The real peers of the tunnel tests, inside the test's own network namespace
// (testing/netns): the kernel's TCP behind a TUN interface (TunPeer), and wireguard-go
// configured by wg (WgPeer). Both take 10.72.0.1/16; names are unique per process because
// /var/run/wireguard is shared by every namespace.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "libs/apptunnel/net_stack.h"
#include "platform/runtime/io_runner.h"
#include "platform/runtime/task.h"
#include "testing/lossy_link.h"

namespace nimbrel::apptunnel::interop {

inline const Ipv4Address peer_address{{10, 72, 0, 1}};
inline const Ipv4Address own_address{{10, 72, 0, 2}};

// Runs a command without a shell; false when it could not run or exited non-zero.
bool run(const std::vector<std::string>& argv);
std::string unique_name(const std::string& prefix);

// Drops, reorders and duplicates packets, each with its own probability, from a fixed seed.
class Shim {
 public:
  Shim(double rate, std::uint64_t seed) : rate_(rate), random_(seed) {}
  // The packets to pass on now, in order.
  std::vector<Packet> pass(Packet packet);

 private:
  double rate_;
  std::mt19937_64 random_;
  std::vector<Packet> held_;
};

// A link between the stack and the kernel: 20 ms each way and `loss` of the packets dropped.
struct SlowLink {
  std::chrono::milliseconds delay{20};
  double loss = 0;
};

// /dev/net/tun as ntun<unique> with 10.72.0.1/16, MTU 1380, joined to a NetStack: the
// kernel is the stack's peer, directly or through a Shim or a SlowLink.
class TunPeer {
 public:
  TunPeer(runtime::IoRunner& runner, const NetStack& stack, runtime::ChannelReceiver<Packet> outgoing,
          double shim_rate = 0, std::uint64_t seed = 1);
  TunPeer(runtime::IoRunner& runner, const NetStack& stack, runtime::ChannelReceiver<Packet> outgoing, SlowLink link,
          std::uint64_t seed = 1);
  ~TunPeer();
  bool ok() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int fd_ = -1;
  bool open_interface();

  std::atomic<bool> stop_{false};
  std::unique_ptr<testing::LossyLink> to_kernel_, to_stack_;
  std::thread reader_;
  std::optional<runtime::TaskHandle<void>> writer_;
};

// A TCP listener of the kernel on 10.72.0.1:port whose connections are handed to `serve`,
// each on a thread of its own.
class KernelServer {
 public:
  KernelServer(std::uint16_t port, std::function<void(int fd)> serve);
  ~KernelServer();
  bool ok() const { return listen_fd_ >= 0; }

 private:
  int listen_fd_ = -1;
  std::thread accept_;
  std::vector<std::thread> connections_;
};

}  // namespace nimbrel::apptunnel::interop
