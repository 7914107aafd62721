#include "libs/apptunnel/net_stack.h"

#include <algorithm>
#include <limits>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/crypto/random.h"
#include "platform/runtime/select.h"
#include "platform/runtime/task.h"

namespace nimbrel::apptunnel {
namespace {

namespace asio = runtime::asio;

// Removes released sockets once they are Closed or TimeWait; the others keep their order.
void reap(NetStackCore& core) {
  std::erase_if(core.closing, [&core](netstack::SocketHandle h) {
    const netstack::TcpSocket* socket = core.stack.get(h);
    if (socket != nullptr && socket->state() != netstack::TcpState::closed &&
        socket->state() != netstack::TcpState::time_wait) {
      return false;
    }
    core.stack.remove(h);
    return true;
  });
}

asio::awaitable<void> run_netstack(std::weak_ptr<NetStackRecord> weak, runtime::ChannelSender<Packet> out) {
  for (;;) {
    std::shared_ptr<NetStackRecord> record = weak.lock();
    if (!record) co_return;
    std::deque<Packet> taken;
    {
      std::lock_guard lock(record->inbound_mutex);
      taken.swap(record->inbound);
      record->in_cycle = taken.size();
    }
    runtime::Clock::duration wait = idle_cycle;
    runtime::Clock::time_point now;
    {
      std::lock_guard lock(record->core_mutex);
      NetStackCore& core = record->core;
      for (Packet& p : taken) core.rx_queue.push_back(std::move(p));
      now = record->clock->now();
      const netstack::Emit emit = [&core](Packet&& p) { core.tx_queue.push_back(std::move(p)); };
      while (!core.rx_queue.empty()) {
        Packet p = std::move(core.rx_queue.front());
        core.rx_queue.pop_front();
        core.stack.receive(p, now, emit);
      }
      record->in_cycle = 0;
      core.stack.poll(now, emit);
      while (!core.tx_queue.empty()) {
        Packet p = std::move(core.tx_queue.front());
        core.tx_queue.pop_front();
        if (!out.try_send(std::move(p))) co_return;  // the driver is gone
      }
      reap(core);
      if (const auto at = core.stack.poll_at()) {
        const auto now_again = record->clock->now();
        wait = *at > now_again ? std::min<runtime::Clock::duration>(*at - now_again, idle_cycle)
                               : runtime::Clock::duration::zero();
      }
    }
    if (wait > runtime::Clock::duration::zero()) {
      co_await runtime::select(runtime::source::notified(record->wake),
                               runtime::source::at(*record->clock, record->clock->now() + wait));
    } else {
      // Due at once: let other tasks run before the next cycle.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  }
}

}  // namespace

std::uint16_t first_port(std::uint64_t random) noexcept {
  return static_cast<std::uint16_t>(40000 + ((random % 65536) % 20000));
}

Result<std::pair<NetStack, runtime::ChannelReceiver<Packet>>, netstack::StackError> NetStack::create(
    const runtime::asio::any_io_executor& executor, Ipv4Address address, std::uint8_t prefix,
    NetStackOptions options) {
  const auto clock = options.clock ? options.clock : runtime::steady_task_clock();
  const auto started = clock->now();
  std::uint64_t r = 0;
  if (options.seed) {
    r = *options.seed;
  } else {
    crypto::random_bytes({reinterpret_cast<std::uint8_t*>(&r), sizeof r});
  }
  auto stack = netstack::Stack::create(address, prefix, r);
  if (!stack) return fail(stack.error());
  auto record = std::make_shared<NetStackRecord>(std::move(*stack));
  record->clock = clock;
  record->core.started_at = started;
  record->core.next_port = first_port(r);
  auto [sender, receiver] = runtime::make_channel<Packet>(std::numeric_limits<std::size_t>::max());
  runtime::spawn_detached(executor, run_netstack(record, std::move(sender)));
  return std::make_pair(NetStack(std::move(record)), std::move(receiver));
}

void NetStack::deliver(Packet packet, bool wake) const {
  {
    std::lock_guard lock(record_->inbound_mutex);
    // TCP resends what is dropped here; the driver never waits.
    if (record_->inbound.size() + record_->in_cycle.load() >= inbound_limit) return;
    record_->inbound.push_back(std::move(packet));
  }
  if (wake) record_->wake.notify_one();
}

void NetStack::wake() const { record_->wake.notify_one(); }

}  // namespace nimbrel::apptunnel
