#include "libs/apptunnel/tunnel_driver.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/log/log.h"
#include "platform/runtime/select.h"
#include "platform/runtime/task.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::apptunnel {

namespace asio = runtime::asio;


std::string_view to_text(PathKind kind) noexcept {
  switch (kind) {
    case PathKind::direct:
      return "direct";
    case PathKind::punched:
      return "punched";
    case PathKind::relayed:
      return "relayed";
  }
  return "direct";
}

bool counts_as_change(const TunnelStatus& a, const TunnelStatus& b) noexcept {
  return a.carrying != b.carrying || a.path != b.path || a.remote != b.remote || a.registered != b.registered ||
         a.seen_as != b.seen_as || a.retry_in.has_value() != b.retry_in.has_value() ||
         a.last_failure != b.last_failure || a.last_handshake.has_value() != b.last_handshake.has_value();
}

std::string endpoints_text(const std::vector<udp_endpoint>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + endpoint_text(list[i]);
  return out + "]";
}

std::string endpoint_text(const udp_endpoint& endpoint) {
  const auto address = endpoint.address();
  std::string out = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return out + ":" + std::to_string(endpoint.port());
}

udp_endpoint normalise(const udp_endpoint& address) {
  const auto a = address.address();
  if (a.is_v6()) {
    const auto v6 = a.to_v6();
    if (v6.is_v4_mapped()) {
      return udp_endpoint(asio::ip::make_address_v4(asio::ip::v4_mapped, v6), address.port());
    }
    return udp_endpoint(asio::ip::address_v6(v6.to_bytes()), address.port());
  }
  return address;
}

rendezvous_client::SocketAddress to_socket_address(const udp_endpoint& address) {
  rendezvous_client::SocketAddress out;
  const auto a = address.address();
  if (a.is_v4()) {
    out.family = rendezvous_client::SocketAddress::Family::v4;
    const auto bytes = a.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.address.begin());
  } else {
    out.family = rendezvous_client::SocketAddress::Family::v6;
    const auto bytes = a.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), out.address.begin());
  }
  out.port = address.port();
  return out;
}

udp_endpoint to_endpoint(const rendezvous_client::SocketAddress& address) {
  if (address.family == rendezvous_client::SocketAddress::Family::v4) {
    asio::ip::address_v4::bytes_type bytes;
    std::copy_n(address.address.begin(), 4, bytes.begin());
    return udp_endpoint(asio::ip::address_v4(bytes), address.port);
  }
  asio::ip::address_v6::bytes_type bytes;
  std::copy_n(address.address.begin(), 16, bytes.begin());
  return udp_endpoint(asio::ip::address_v6(bytes), address.port);
}

NameResolver system_resolver() {
  return [](std::string host, std::uint16_t port) -> asio::awaitable<Result<std::vector<udp_endpoint>, std::string>> {
    const auto executor = co_await asio::this_coro::executor;
    udp::resolver resolver(executor);
    boost::system::error_code ec;
    auto results = co_await resolver.async_resolve(host, std::to_string(port),
                                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return fail(ec.message());
    std::vector<udp_endpoint> out;
    for (const auto& entry : results) out.push_back(entry.endpoint());
    co_return out;
  };
}

TunnelDriver::TunnelDriver(DriverParts parts, Instant created)
    : session_(std::make_unique<wireguard::Session>(parts.own_secret, parts.server_key, parts.session_options)),
      server_key_(parts.server_key),
      own_secret_(parts.own_secret),
      own_public_(crypto::x25519_public_key(parts.own_secret)),
      server_ip_(parts.server_ip),
      transport_(std::move(parts.transport)),
      stack_(std::move(parts.stack)),
      status_(std::move(parts.status)),
      resolver_(std::move(parts.resolver)),
      endpoint_(std::move(parts.endpoint)),
      rendezvous_(std::move(parts.rendezvous)),
      searching_since_(created),
      relay_exit_tried_at_(created),
      backoff_base_(parts.backoff_base),
      scratch_(scratch_size) {}

TunnelDriver::~TunnelDriver() = default;

namespace {

using Datagram = std::pair<Packet, udp_endpoint>;

// The receive task: one buffer for its whole life, each datagram copied once. After a wait it
// drains what else is queued on the socket and hands the driver the burst as one item.
asio::awaitable<void> receive_datagrams(std::shared_ptr<DatagramTransport> transport,
                                        runtime::ChannelSender<std::vector<Datagram>> sender) {
  std::vector<std::uint8_t> buffer(scratch_size);
  for (;;) {
    auto got = co_await transport->receive(buffer);
    if (!got) {
      log::debug(driver_log_target, "tunnel receive failed", {{"error", got.error().message()}});
      auto nap = runtime::sleep_for(std::chrono::milliseconds(100));
      if (!co_await std::move(nap)) co_return;
      continue;
    }
    std::vector<Datagram> burst;
    burst.reserve(datagram_batch);
    burst.emplace_back(Packet(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got->first)), got->second);
    while (burst.size() < datagram_batch) {
      auto more = transport->try_receive(buffer);
      if (!more) break;
      burst.emplace_back(Packet(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(more->first)),
                         more->second);
    }
    auto sent = co_await sender.send(std::move(burst));
    if (!sent) co_return;
  }
}

}  // namespace

asio::awaitable<void> TunnelDriver::run(std::unique_ptr<TunnelDriver> driver,
                                        runtime::ChannelReceiver<Packet> outgoing,
                                        runtime::ChannelReceiver<bool> stop) {
  const auto executor = co_await asio::this_coro::executor;
  auto [sender, datagrams] = runtime::make_channel<std::vector<Datagram>>(datagram_capacity / datagram_batch);
  struct AbortOnExit {
    runtime::TaskHandle<void> task;
    ~AbortOnExit() { task.abort(); }
  } receiver{runtime::spawn_task(executor, receive_datagrams(driver->transport_, std::move(sender)))};

  auto clock_now = [] { return std::chrono::steady_clock::now(); };
  co_await driver->resolve(clock_now());
  driver->send_handshake(clock_now());
  co_await driver->tick(clock_now());

  // Missed ticks come at once: the schedule moves by whole periods, never from now.
  auto next_tick = clock_now();
  for (;;) {
    auto chosen = co_await runtime::select(runtime::source::receive(datagrams), runtime::source::receive(outgoing),
                                           runtime::source::at(next_tick), runtime::source::receive(stop));
    if (!chosen) co_return;
    const Instant now = clock_now();
    switch (chosen->index()) {
      case 0: {
        auto& item = std::get<0>(*chosen);
        if (!item) co_return;
        const auto before_path = driver->path_;
        const bool before_carrying = driver->carrying_;
        driver->holding_wake_ = true;
        driver->delivered_ = false;
        for (const auto& [bytes, source] : *item) driver->handle_datagram(bytes, source, now);
        driver->holding_wake_ = false;
        if (driver->delivered_) driver->stack_.wake();
        if (driver->path_ != before_path || driver->carrying_ != before_carrying) driver->publish_status(now);
        break;
      }
      case 1: {
        auto& packet = std::get<1>(*chosen);
        if (!packet) co_return;
        driver->send_packet(*packet, now);
        // What else the stack has emitted goes out on this turn.
        for (std::size_t more = 1; more < datagram_batch; ++more) {
          auto next = outgoing.try_receive();
          if (!next) break;
          driver->send_packet(*next, now);
        }
        break;
      }
      case 2:
        next_tick += tick_period;
        co_await driver->tick(now);
        break;
      case 3:
        // Nothing is ever sent on the stop channel: anything from it means it closed.
        co_return;
    }
  }
}

TunnelStatus TunnelDriver::status_at(Instant now) const {
  TunnelStatus s;
  if (path_) {
    s.path = path_kind(*path_);
    if (const auto* udp_target = std::get_if<udp_endpoint>(&*path_)) {
      s.remote = *udp_target;
    } else if (rendezvous_client_) {
      s.remote = to_endpoint(rendezvous_client_->rendezvous_addr);
    }
    if (carrying_) s.carrying = s.path;
  }
  if (retry_at_ && *retry_at_ > now) s.retry_in = *retry_at_ - now;
  s.last_handshake = session_->time_since_last_handshake(now);
  if (!path_ && !s.retry_in) s.searching_for = searching_since_ > now ? Duration::zero() : now - searching_since_;
  s.last_failure = last_failure_;
  s.registered = registration_valid(now);
  if (rendezvous_client_ && rendezvous_client_->seen_as) s.seen_as = to_endpoint(*rendezvous_client_->seen_as);
  return s;
}

void TunnelDriver::publish_status(Instant now) {
  status_.store(status_at(now), counts_as_change);
}

bool TunnelDriver::registration_valid(Instant now) const {
  return rendezvous_client_ && rendezvous_client_->registered_until && now < *rendezvous_client_->registered_until;
}

}  // namespace nimbrel::apptunnel
