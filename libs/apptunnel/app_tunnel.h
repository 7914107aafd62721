#pragma once
// A running in-app tunnel: its UDP socket, network stack, driver task and status cell,
// built from a TunnelConfig. It is shared; the last reference aborts the driver, closes the
// stop channel and lets the stack's poll task end. It never changes after it is built.
//
// Its two services for the application: a loopback TCP forwarder to a port on the server's
// tunnel address, and a direct probe of the server's API through the tunnel.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/ip/tcp.hpp>

#include "libs/apptunnel/net_stack.h"
#include "libs/apptunnel/tunnel_driver.h"
#include "libs/apptunnel/tunnel_status.h"
#include "platform/crypto/x25519.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/task.h"
#include "platform/runtime/watch.h"

namespace nimbrel::apptunnel {

using tcp_endpoint = boost::asio::ip::tcp::endpoint;

struct TunnelConfig {
  std::optional<std::string> endpoint;
  std::optional<std::string> rendezvous;
  Duration backoff_base = std::chrono::seconds(60);
  crypto::X25519Secret private_key;
  crypto::X25519PublicKey server_key{};
  Ipv4Address address;
  Ipv4Address server_ip{{10, 72, 0, 1}};
  // Where names are looked up; the system's resolver unless a test gives its own.
  NameResolver resolver = system_resolver();
};

// Connections one forwarder serves at once: each holds 512 KiB of tunnel buffers.
inline constexpr std::size_t forwarder_limit = 256;

class AppTunnel {
 public:
  // Fails with "the tunnel needs an endpoint or a rendezvous", the rendezvous parser's
  // message, the socket's bind error or the stack's.
  static runtime::asio::awaitable<Result<std::shared_ptr<AppTunnel>, std::string>> start(TunnelConfig config);

  AppTunnel(NetStack stack, runtime::WatchReceiver<TunnelStatus> status, runtime::ChannelSender<bool> stop,
            runtime::TaskHandle<void> driver, Ipv4Address server_ip);
  AppTunnel(const AppTunnel&) = delete;
  AppTunnel& operator=(const AppTunnel&) = delete;
  ~AppTunnel();

  // A listener on 127.0.0.1 (a port of the system's choice) whose connections are joined to
  // server_ip:port; the accept loop runs until its task is aborted, and its connections
  // with it.
  runtime::asio::awaitable<Result<std::pair<tcp_endpoint, runtime::TaskHandle<void>>, std::error_code>> forward(
      std::uint16_t port) const;

  const NetStack& stack() const { return stack_; }
  const runtime::WatchReceiver<TunnelStatus>& status() const { return status_; }
  Ipv4Address server_ip() const { return server_ip_; }
  // A copy of the current status; marks nothing seen.
  TunnelStatus snapshot() const { return status_.get(); }

 private:
  NetStack stack_;
  runtime::WatchReceiver<TunnelStatus> status_;
  std::optional<runtime::ChannelSender<bool>> stop_;
  runtime::TaskHandle<void> driver_;
  Ipv4Address server_ip_;
};

struct ProbeAnswer {
  std::string body;
};
struct ProbeBadAnswer {};
struct ProbeUnreachable {};
using ProbeOutcome = std::variant<ProbeAnswer, ProbeBadAnswer, ProbeUnreachable>;

// GET /api/v1/server straight to server_ip:port through the tunnel, judged as an HTTP/1.x
// 200 answer with a blank line after its header; everything under `timeout`.
runtime::asio::awaitable<ProbeOutcome> probe_server_api(std::chrono::nanoseconds timeout, const AppTunnel& tunnel,
                                                        std::uint16_t port);
// The judgement of an answer's bytes (at most 262,144 + 4,096 of them).
ProbeOutcome judge_probe_answer(std::string_view bytes);
// The data of a chunked body, up to the first chunk that is malformed or cut.
std::string decode_chunked(std::string_view text);

// The user that owns the socket at `peer` connected to `local` (both IPv4), as the kernel's
// table of TCP sockets (`table`: the text of /proc/net/tcp) lists it; none when it is not there.
std::optional<unsigned> tcp_socket_owner(std::string_view table, const tcp_endpoint& peer, const tcp_endpoint& local);

// The prefix length of the tunnel interface: the leading bits the two share, at most 16.
std::uint8_t tunnel_prefix(Ipv4Address address, Ipv4Address server_ip) noexcept;

}  // namespace nimbrel::apptunnel
