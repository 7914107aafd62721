#pragma once
// The tunnel's network stack: one TCP/IPv4 interface whose packets travel through the
// tunnel, driven by a poll task on the runtime. The driver hands it decrypted packets with
// deliver() and takes the packets it emits from the receiver that create() returns.
//
// The handle is shared; the poll task holds the record only through one cycle and its wait,
// so the stack ends within about 500 ms once the last handle is gone, or at once when it
// emits a packet after the receiver is gone.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/netstack/stack.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/task_clock.h"

namespace nimbrel::apptunnel {

using Packet = std::vector<std::uint8_t>;
using netstack::Ipv4Address;

// Inbound packets waiting for the poll task, at most; deliver() drops the newest beyond.
inline constexpr std::size_t inbound_limit = 4096;
inline constexpr auto idle_cycle = std::chrono::milliseconds(500);

struct NetStackCore {
  explicit NetStackCore(netstack::Stack s) : stack(std::move(s)) {}
  netstack::Stack stack;
  std::deque<Packet> rx_queue;
  std::deque<Packet> tx_queue;
  std::vector<netstack::SocketHandle> closing;
  runtime::Clock::time_point started_at{};
  std::uint16_t next_port = 40000;
};

struct NetStackRecord {
  explicit NetStackRecord(netstack::Stack s) : core(std::move(s)) {}
  runtime::Notify wake;
  std::mutex core_mutex;
  NetStackCore core;
  std::mutex inbound_mutex;
  std::deque<Packet> inbound;
  std::atomic<std::size_t> in_cycle{0};  // packets taken into the current cycle
  std::shared_ptr<runtime::TaskClock> clock;
};

struct NetStackOptions {
  std::shared_ptr<runtime::TaskClock> clock = runtime::steady_task_clock();
  std::optional<std::uint64_t> seed;  // drawn at random when none
};

// 40000 + ((r mod 65536) mod 20000).
std::uint16_t first_port(std::uint64_t random) noexcept;

class NetStack {
 public:
  // "the tunnel's address is not a unicast address" for a multicast or broadcast address.
  static Result<std::pair<NetStack, runtime::ChannelReceiver<Packet>>, netstack::StackError> create(
      const runtime::asio::any_io_executor& executor, Ipv4Address address, std::uint8_t prefix,
      NetStackOptions options = {});

  // Queues one inbound packet and wakes the poll task; never waits and never fails. A burst is
  // delivered with `wake` false and one wake() after it: one poll cycle takes it all.
  void deliver(Packet packet, bool wake = true) const;
  void wake() const;

  const std::shared_ptr<NetStackRecord>& record() const noexcept { return record_; }

 private:
  explicit NetStack(std::shared_ptr<NetStackRecord> record) : record_(std::move(record)) {}
  std::shared_ptr<NetStackRecord> record_;
};

}  // namespace nimbrel::apptunnel
