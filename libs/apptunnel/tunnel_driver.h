#pragma once
// The driver of one running tunnel: the only owner of its WireGuard session, its UDP
// transport, its path and its search and back-off timers. Its task moves received
// datagrams to the path layer, the stack's packets into the session, ticks every 250 ms
// and publishes the tunnel's status.
//
// Every operation takes the instant it runs at, so tests drive the rules with made-up
// instants and a fake transport; only run() reads the clock. Nothing here is locked: one
// task owns the record. Log target "apptunnel::driver".
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "libs/apptunnel/net_stack.h"
#include "libs/apptunnel/tunnel_status.h"
#include "libs/apptunnel/udp_transport.h"
#include "libs/rendezvous_client/rendezvous_client.h"
#include "platform/crypto/x25519.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/watch.h"
#include "platform/wireguard/session.h"

namespace nimbrel::apptunnel {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

inline constexpr auto tick_period = std::chrono::milliseconds(250);
inline constexpr auto handshake_spacing = std::chrono::milliseconds(1500);
inline constexpr auto relay_moment = std::chrono::seconds(3);
inline constexpr auto lookup_spacing = std::chrono::seconds(1);
inline constexpr auto re_resolution = std::chrono::seconds(30);
inline constexpr auto answer_wait = std::chrono::seconds(8);
inline constexpr auto session_age = std::chrono::seconds(180);
inline constexpr auto relay_exit_spacing = std::chrono::seconds(15);
inline constexpr auto backoff_ceiling = std::chrono::seconds(1920);
inline constexpr std::size_t max_candidates = 8;
// A punch carries only a key, and its source may be forged: what punches make the tunnel
// send is held to one handshake in all per second, and one handshake or keepalive per
// source per five seconds.
inline constexpr auto punch_spacing = std::chrono::seconds(1);
inline constexpr auto punch_source_spacing = std::chrono::seconds(5);
inline constexpr std::size_t punch_sources_kept = 64;
inline constexpr std::size_t datagram_capacity = 1024;
// Datagrams the receive task takes from the socket on one wake-up, and packets of the stack
// the driver sends on one turn: fewer hand-offs between tasks for a fast download.
inline constexpr std::size_t datagram_batch = 64;
inline constexpr std::size_t scratch_size = 65600;

struct Relay {
  friend bool operator==(const Relay&, const Relay&) = default;
};
// Where a datagram goes or came from: straight to a socket address, or through the relay.
using PathTarget = std::variant<udp_endpoint, Relay>;

// Names a host and port; an answer without addresses is no failure.
using NameResolver = std::function<runtime::asio::awaitable<Result<std::vector<udp_endpoint>, std::string>>(
    std::string host, std::uint16_t port)>;
// The system resolver, on Asio's own resolver thread.
NameResolver system_resolver();

// ::ffff:a.b.c.d becomes a.b.c.d; other IPv6 addresses lose flow label and scope id.
udp_endpoint normalise(const udp_endpoint& address);
// The local interface address toward `destination` with `port`; none for loopback,
// unspecified, or when the system has no route.
std::optional<udp_endpoint> local_address_toward(const udp_endpoint& destination, std::uint16_t port);
rendezvous_client::SocketAddress to_socket_address(const udp_endpoint& address);
udp_endpoint to_endpoint(const rendezvous_client::SocketAddress& address);

struct RendezvousHost {
  std::string host;
  std::uint16_t port = 0;
};

struct DriverParts {
  crypto::X25519Secret own_secret;
  crypto::X25519PublicKey server_key{};
  Ipv4Address server_ip;
  std::shared_ptr<DatagramTransport> transport;
  NetStack stack;
  runtime::WatchSender<TunnelStatus> status;
  std::optional<std::string> endpoint;
  std::optional<RendezvousHost> rendezvous;
  Duration backoff_base = std::chrono::seconds(60);
  NameResolver resolver = system_resolver();
  wireguard::SessionOptions session_options{};
};

class TunnelDriver {
 public:
  TunnelDriver(DriverParts parts, Instant created);
  TunnelDriver(const TunnelDriver&) = delete;
  TunnelDriver& operator=(const TunnelDriver&) = delete;
  ~TunnelDriver();

  // The driver task's body: ends when a channel closes, or when aborted.
  static runtime::asio::awaitable<void> run(std::unique_ptr<TunnelDriver> driver,
                                            runtime::ChannelReceiver<Packet> outgoing,
                                            runtime::ChannelReceiver<bool> stop);

  // Path layer.
  void send_handshake(Instant now);
  void send_on_path(std::span<const std::uint8_t> datagram, Instant now);
  void send_via(std::span<const std::uint8_t> datagram, const PathTarget& target);
  void send_to(std::span<const std::uint8_t> datagram, const udp_endpoint& to);
  void send_packet(std::span<const std::uint8_t> packet, Instant now);
  void handle_datagram(std::span<const std::uint8_t> bytes, const udp_endpoint& source, Instant now);
  void handle_wireguard(std::span<const std::uint8_t> datagram, const PathTarget& via, Instant now);
  bool add_candidate(const udp_endpoint& address);
  // Whether a punch from `source` may make the tunnel send now (a handshake when `handshake`),
  // and if so, takes that turn.
  bool punch_turn(const udp_endpoint& source, bool handshake, Instant now);
  PathKind path_kind(const PathTarget& target) const;
  void keepalive_toward(const udp_endpoint& address, Instant now);

  // Search, back-off and resolution.
  runtime::asio::awaitable<void> tick(Instant now);
  void path_lost(Instant now, std::string_view why, bool backoff);
  runtime::asio::awaitable<void> resolve(Instant now);

  void publish_status(Instant now);
  TunnelStatus status_at(Instant now) const;

  // For the tests of the rules.
  wireguard::Session& session() { return *session_; }
  const std::optional<PathTarget>& path() const { return path_; }
  bool carrying() const { return carrying_; }
  const std::vector<udp_endpoint>& candidates() const { return candidates_; }
  const std::vector<udp_endpoint>& answered_candidates() const { return answered_; }
  const std::optional<udp_endpoint>& endpoint_addr() const { return endpoint_addr_; }
  std::optional<rendezvous_client::RendezvousClient>& rendezvous_client() { return rendezvous_client_; }
  std::uint32_t failures() const { return failures_; }
  const std::optional<std::string>& last_failure() const { return last_failure_; }
  const std::optional<Instant>& retry_at() const { return retry_at_; }
  const std::optional<Instant>& handshake_sent_at() const { return handshake_sent_at_; }
  const std::optional<Instant>& awaiting_answer_since() const { return awaiting_answer_since_; }
  const std::optional<Instant>& resolved_at() const { return resolved_at_; }
  Instant searching_since() const { return searching_since_; }
  void set_searching_since(Instant at) { searching_since_ = at; }
  void set_handshake_sent_at(std::optional<Instant> at) { handshake_sent_at_ = at; }
  void set_awaiting_answer_since(std::optional<Instant> at) { awaiting_answer_since_ = at; }
  void set_path(std::optional<PathTarget> path) { path_ = std::move(path); }
  void set_relay_exit_tried_at(Instant at) { relay_exit_tried_at_ = at; }
  bool backoff_pending(Instant now) const { return retry_at_ && now < *retry_at_; }
  bool registration_valid(Instant now) const;
  bool relay_usable(Instant now) const;

 private:
  void send_due_hello(Instant now);
  void send_outcome(const wireguard::Outcome& outcome, const PathTarget& via, Instant now);

  std::unique_ptr<wireguard::Session> session_;
  crypto::X25519PublicKey server_key_{};
  crypto::X25519Secret own_secret_;
  crypto::X25519PublicKey own_public_{};
  Ipv4Address server_ip_;
  std::shared_ptr<DatagramTransport> transport_;
  NetStack stack_;
  runtime::WatchSender<TunnelStatus> status_;
  NameResolver resolver_;

  std::optional<std::string> endpoint_;
  std::optional<RendezvousHost> rendezvous_;
  std::optional<udp_endpoint> endpoint_addr_;
  std::vector<udp_endpoint> candidates_;
  std::vector<udp_endpoint> answered_;  // candidates the session accepted a datagram from
  std::optional<Instant> punch_handshake_at_;
  std::vector<std::pair<udp_endpoint, Instant>> punch_sources_;  // latest first
  std::optional<rendezvous_client::RendezvousClient> rendezvous_client_;

  std::optional<PathTarget> path_;
  bool carrying_ = false;
  Instant searching_since_;
  std::optional<Instant> handshake_sent_at_;
  std::optional<Instant> lookup_sent_at_;
  std::optional<Instant> awaiting_answer_since_;
  std::optional<Instant> resolved_at_;
  std::optional<Instant> retry_at_;
  Instant relay_exit_tried_at_;
  Duration backoff_base_;
  std::uint32_t failures_ = 0;
  std::optional<std::string> last_failure_;
  std::vector<std::uint8_t> scratch_;
  // While a burst of datagrams is handled the stack is woken once, after it.
  bool holding_wake_ = false;
  bool delivered_ = false;
};

// Whether an IPv4 packet is a TCP segment that wants an answer (SYN, FIN or payload), and
// whether it is one that answers (SYN with ACK, or payload, and no RST).
bool wants_answer(std::span<const std::uint8_t> packet) noexcept;
bool is_answer(std::span<const std::uint8_t> packet) noexcept;

}  // namespace nimbrel::apptunnel
