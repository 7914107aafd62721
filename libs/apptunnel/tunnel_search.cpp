// The timer step: searching for a path, the rendezvous lookups and hellos, losing a path
// with the back-off after failures on data, and resolving the endpoint names.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>

#include "libs/apptunnel/tunnel_driver.h"
#include "platform/log/log.h"

namespace nimbrel::apptunnel {

namespace {


Duration age(std::optional<Instant> at, Instant now) {
  if (!at || *at > now) return Duration::zero();
  return now - *at;
}

// The first address of the preferred family, else the first.
std::optional<udp_endpoint> pick(const std::vector<udp_endpoint>& answer, bool v4) {
  for (const auto& a : answer) {
    if (a.address().is_v4() == v4) return a;
  }
  if (answer.empty()) return std::nullopt;
  return answer.front();
}

// "host:port" split at the last ':' (brackets removed from an IPv6 literal).
std::optional<std::pair<std::string, std::uint16_t>> split_host_port(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port_text = text.substr(colon + 1);
  if (port_text.empty() || port_text.size() > 5 || !std::ranges::all_of(port_text, ::isdigit)) return std::nullopt;
  const unsigned long port = std::stoul(port_text);
  if (port > 65535) return std::nullopt;
  return std::pair{host, static_cast<std::uint16_t>(port)};
}

}  // namespace

std::optional<udp_endpoint> local_address_toward(const udp_endpoint& destination, std::uint16_t port) {
  boost::system::error_code ec;
  boost::asio::io_context io;
  udp::socket socket(io);
  socket.open(destination.protocol(), ec);
  if (ec) return std::nullopt;
  socket.bind(udp_endpoint(destination.protocol(), 0), ec);
  if (ec) return std::nullopt;
  socket.connect(destination, ec);
  if (ec) return std::nullopt;
  const auto local = socket.local_endpoint(ec);
  if (ec) return std::nullopt;
  const auto a = local.address();
  if (a.is_unspecified() || a.is_loopback()) return std::nullopt;
  return normalise(udp_endpoint(a, port));
}

runtime::asio::awaitable<void> TunnelDriver::tick(Instant now) {
  if (!path_ && retry_at_) {
    if (now < *retry_at_) {
      send_due_hello(now);
      publish_status(now);
      co_return;
    }
    retry_at_.reset();
    log::info(driver_log_target, "tunnel back-off over; searching again", {{"failures", failures_}});
    path_lost(now, "", false);
  }
  if (!resolved_at_) co_await resolve(now);

  const auto timers = session_->update_timers(scratch_, now);
  if (const auto* w = std::get_if<wireguard::WriteToNetwork>(&timers)) {
    const std::vector<std::uint8_t> copy(w->datagram.begin(), w->datagram.end());
    send_on_path(copy, now);
  }
  send_due_hello(now);

  if (!path_) {
    const bool registered = registration_valid(now);
    if (registered && (!lookup_sent_at_ || age(lookup_sent_at_, now) >= lookup_spacing)) {
      lookup_sent_at_ = now;
      log::debug(driver_log_target, "tunnel lookup of the server");
      send_to(rendezvous_client::encode_lookup(server_key_), to_endpoint(rendezvous_client_->rendezvous_addr));
    }
    const Duration search_age = age(searching_since_, now);
    if (search_age >= relay_moment && registered && handshake_sent_at_ &&
        *handshake_sent_at_ < searching_since_ + relay_moment) {
      send_handshake(now);
    } else if (!handshake_sent_at_ || age(handshake_sent_at_, now) >= handshake_spacing) {
      send_handshake(now);
    }
    if (search_age > re_resolution && resolved_at_ && age(resolved_at_, now) > re_resolution) co_await resolve(now);
  } else {
    const auto since = session_->time_since_last_handshake(now);
    if (awaiting_answer_since_ && age(awaiting_answer_since_, now) >= answer_wait) {
      path_lost(now, "no answer to data", true);
    } else if (!since || *since > session_age) {
      path_lost(now, "session expired", false);
    } else if (std::holds_alternative<Relay>(*path_) && age(relay_exit_tried_at_, now) >= relay_exit_spacing) {
      relay_exit_tried_at_ = now;
      const auto punch = rendezvous_client::encode_punch(own_public_);
      for (const auto& c : candidates_) send_to(punch, c);
      if (rendezvous_client_) {
        log::debug(driver_log_target, "tunnel tries to leave the relay", {{"candidates", endpoints_text(candidates_)}});
        send_to(rendezvous_client::encode_lookup(server_key_), to_endpoint(rendezvous_client_->rendezvous_addr));
      }
    }
  }
  publish_status(now);
}

void TunnelDriver::send_due_hello(Instant now) {
  if (!rendezvous_client_) return;
  if (auto hello = rendezvous_client_->hello(now)) send_to(*hello, to_endpoint(rendezvous_client_->rendezvous_addr));
}

void TunnelDriver::path_lost(Instant now, std::string_view why, bool backoff) {
  const auto lost = path_;
  path_.reset();
  std::optional<PathKind> kind;
  if (lost) kind = path_kind(*lost);
  const std::string kind_text = kind ? std::string(to_text(*kind)) : "none";
  if (backoff) {
    if (failures_ < std::numeric_limits<std::uint32_t>::max()) ++failures_;
    const unsigned exponent = std::min<std::uint32_t>(failures_ - 1, 16);
    const auto base = std::chrono::duration_cast<std::chrono::nanoseconds>(backoff_base_);
    const auto ceiling = std::max<std::chrono::nanoseconds>(base, backoff_ceiling);
    std::chrono::nanoseconds delay = ceiling;
    const auto factor = std::int64_t{1} << exponent;
    if (base.count() <= std::numeric_limits<std::int64_t>::max() / factor) delay = std::min(base * factor, ceiling);
    retry_at_ = now + delay;
    std::string failure = std::string(why) + " through the tunnel";
    if (kind) failure += " (" + kind_text + ")";
    last_failure_ = failure;
    log::warn(driver_log_target, "tunnel failed on data; using the server's address until the back-off passes",
              {{"path", kind_text},
               {"why", why},
               {"rest_secs", std::chrono::duration_cast<std::chrono::seconds>(delay).count()},
               {"failures", failures_}});
  } else if (lost) {
    log::info(driver_log_target, "tunnel path lost; searching again", {{"path", kind_text}, {"why", why}});
  }
  carrying_ = false;
  searching_since_ = now;
  handshake_sent_at_.reset();
  lookup_sent_at_.reset();
  awaiting_answer_since_.reset();
  resolved_at_.reset();
  if (rendezvous_client_) {
    rendezvous_client_->registered_until.reset();
    rendezvous_client_->registered_at.reset();
    rendezvous_client_->hello_sent_at.reset();
  }
}

runtime::asio::awaitable<void> TunnelDriver::resolve(Instant now) {
  resolved_at_ = now;
  const auto local = transport_->local_address();
  const bool prefer_v4 = !local || local->address().is_v4();
  if (endpoint_) {
    const auto split = split_host_port(*endpoint_);
    Result<std::vector<udp_endpoint>, std::string> answer = fail(std::string("not host:port"));
    if (split) answer = co_await resolver_(split->first, split->second);
    if (!answer) {
      log::debug(driver_log_target, "tunnel endpoint does not resolve", {{"error", answer.error()}});
    } else {
      endpoint_addr_ = pick(*answer, prefer_v4);
      if (endpoint_addr_) endpoint_addr_ = normalise(*endpoint_addr_);
    }
  }
  if (rendezvous_) {
    auto answer = co_await resolver_(rendezvous_->host, rendezvous_->port);
    if (!answer) {
      log::debug(driver_log_target, "rendezvous does not resolve", {{"error", answer.error()}});
    } else if (auto picked = pick(*answer, prefer_v4)) {
      const udp_endpoint service = normalise(*picked);
      std::vector<rendezvous_client::SocketAddress> own;
      if (local) {
        if (auto candidate = local_address_toward(service, local->port())) own.push_back(to_socket_address(*candidate));
      }
      const auto service_address = to_socket_address(service);
      if (rendezvous_client_ && rendezvous_client_->rendezvous_addr == service_address) {
        rendezvous_client_->addresses = std::move(own);
      } else {
        // The replaced client's secret is wiped by its own destructor.
        rendezvous_client_.emplace(service_address, own_secret_, std::move(own));
      }
    }
  }
  if (log::enabled(log::Level::debug, driver_log_target)) {
    log::debug(driver_log_target, "tunnel endpoints resolved",
               {{"direct", endpoint_addr_ ? endpoint_text(*endpoint_addr_) : "none"},
                {"rendezvous", rendezvous_client_ ? endpoint_text(to_endpoint(rendezvous_client_->rendezvous_addr))
                                                  : std::string("none")}});
  }
}

}  // namespace nimbrel::apptunnel
