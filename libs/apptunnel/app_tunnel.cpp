#include "libs/apptunnel/app_tunnel.h"

#include <bit>
#include <limits>

#include "libs/apptunnel/udp_transport.h"
#include "libs/rendezvous_client/rendezvous_address.h"

namespace nimbrel::apptunnel {

namespace asio = runtime::asio;

std::uint8_t tunnel_prefix(Ipv4Address address, Ipv4Address server_ip) noexcept {
  const std::uint32_t differ = address.value() ^ server_ip.value();
  const int common = differ == 0 ? 32 : std::countl_zero(differ);
  return static_cast<std::uint8_t>(std::min(common, 16));
}

AppTunnel::AppTunnel(NetStack stack, runtime::WatchReceiver<TunnelStatus> status,
                     runtime::ChannelSender<bool> stop, runtime::TaskHandle<void> driver, Ipv4Address server_ip)
    : stack_(std::move(stack)), status_(std::move(status)), stop_(std::move(stop)), driver_(std::move(driver)),
      server_ip_(server_ip) {}

AppTunnel::~AppTunnel() {
  driver_.abort();
  stop_.reset();
}

asio::awaitable<Result<std::shared_ptr<AppTunnel>, std::string>> AppTunnel::start(TunnelConfig config) {
  if (!config.endpoint && !config.rendezvous) co_return fail(std::string("the tunnel needs an endpoint or a rendezvous"));
  std::optional<RendezvousHost> rendezvous;
  if (config.rendezvous) {
    auto parsed = rendezvous_client::parse_rendezvous_address(*config.rendezvous);
    if (!parsed) co_return fail(parsed.error().message());
    rendezvous = RendezvousHost{parsed->host, parsed->port};
  }
  const auto executor = co_await asio::this_coro::executor;
  auto transport = UdpTransport::bind(executor, udp_endpoint(asio::ip::address_v4::any(), 0));
  if (!transport) co_return fail(transport.error().message());
  auto made = NetStack::create(executor, config.address, tunnel_prefix(config.address, config.server_ip));
  if (!made) co_return fail(std::string(netstack::message(made.error())));
  auto [status_sender, status_receiver] = runtime::make_watch(TunnelStatus{});
  auto [stop_sender, stop_receiver] = runtime::make_channel<bool>(std::numeric_limits<std::size_t>::max());

  DriverParts parts{.own_secret = config.private_key,
                    .server_key = config.server_key,
                    .server_ip = config.server_ip,
                    .transport = *transport,
                    .stack = made->first,
                    .status = std::move(status_sender),
                    .endpoint = config.endpoint,
                    .rendezvous = rendezvous,
                    .backoff_base = config.backoff_base,
                    .resolver = std::move(config.resolver)};
  auto driver = std::make_unique<TunnelDriver>(std::move(parts), std::chrono::steady_clock::now());
  auto task = runtime::spawn_task(
      executor, TunnelDriver::run(std::move(driver), std::move(made->second), std::move(stop_receiver)));
  co_return std::make_shared<AppTunnel>(made->first, std::move(status_receiver), std::move(stop_sender),
                                        std::move(task), config.server_ip);
}

}  // namespace nimbrel::apptunnel
