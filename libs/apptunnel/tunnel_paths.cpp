// The path layer: which way each datagram leaves, how arrivals are sorted, and how the path
// follows the route of the latest datagram the session accepted.
#include <algorithm>
#include <string>

#include "libs/apptunnel/tunnel_driver.h"
#include "platform/log/log.h"

namespace nimbrel::apptunnel {

namespace {

constexpr std::array<std::uint8_t, 4> magic = {'N', 'M', 'R', 'V'};

std::string target_debug(const PathTarget& t) {
  if (const auto* a = std::get_if<udp_endpoint>(&t)) return "Udp(" + endpoint_text(*a) + ")";
  return "Relay";
}

std::string optional_text(const std::optional<udp_endpoint>& a) { return a ? endpoint_text(*a) : "none"; }

// The TCP segment inside an IPv4 packet: its flags and whether it carries payload.
struct Segment {
  std::uint8_t flags = 0;
  bool payload = false;
};
std::optional<Segment> tcp_segment(std::span<const std::uint8_t> p) {
  if (p.size() < 20 || (p[0] >> 4) != 4 || p[9] != 6) return std::nullopt;
  const std::size_t header = std::size_t(p[0] & 0x0f) * 4;
  const std::size_t total = std::min<std::size_t>(p.size(), std::size_t(p[2]) << 8 | p[3]);
  if (total < header) return std::nullopt;
  const std::size_t segment = total - header;
  if (segment < 20) return std::nullopt;
  const std::uint8_t* tcp = p.data() + header;
  const std::size_t offset = std::size_t(tcp[12] >> 4) * 4;
  return Segment{tcp[13], offset < segment};
}

constexpr std::uint8_t fin = 0x01, syn = 0x02, rst = 0x04, ack = 0x10;

std::uint64_t whole_ms(Instant since, Instant now) {
  if (since > now) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

}  // namespace

bool wants_answer(std::span<const std::uint8_t> packet) noexcept {
  const auto s = tcp_segment(packet);
  return s && ((s->flags & (syn | fin)) != 0 || s->payload);
}

bool is_answer(std::span<const std::uint8_t> packet) noexcept {
  const auto s = tcp_segment(packet);
  return s && (s->flags & rst) == 0 && (((s->flags & syn) && (s->flags & ack)) || s->payload);
}

PathKind TunnelDriver::path_kind(const PathTarget& t) const {
  const auto* a = std::get_if<udp_endpoint>(&t);
  if (a == nullptr) return PathKind::relayed;
  return endpoint_addr_ && *endpoint_addr_ == *a ? PathKind::direct : PathKind::punched;
}

bool TunnelDriver::relay_usable(Instant now) const {
  if (searching_since_ > now) return false;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - searching_since_);
  return whole >= relay_moment && registration_valid(now);
}

void TunnelDriver::send_to(std::span<const std::uint8_t> datagram, const udp_endpoint& to) {
  auto sent = transport_->send_to(datagram, to);
  if (!sent) log::debug(driver_log_target, "tunnel send dropped", {{"error", sent.error().message()}, {"to", endpoint_text(to)}});
}

void TunnelDriver::send_via(std::span<const std::uint8_t> datagram, const PathTarget& t) {
  if (const auto* a = std::get_if<udp_endpoint>(&t)) {
    send_to(datagram, *a);
    return;
  }
  if (!rendezvous_client_) return;
  rendezvous_client::RelayTo relay{server_key_, rendezvous_client::Bytes(datagram.begin(), datagram.end())};
  const auto encoded = rendezvous_client::encode(relay);
  send_to(encoded, to_endpoint(rendezvous_client_->rendezvous_addr));
}

void TunnelDriver::send_on_path(std::span<const std::uint8_t> datagram, Instant now) {
  if (path_) {
    send_via(datagram, *path_);
    return;
  }
  if (backoff_pending(now)) return;
  if (relay_usable(now)) {
    send_via(datagram, Relay{});
    return;
  }
  if (endpoint_addr_) send_to(datagram, *endpoint_addr_);
  for (const auto& c : candidates_) {
    if (!endpoint_addr_ || c != *endpoint_addr_) send_to(datagram, c);
  }
}

void TunnelDriver::send_handshake(Instant now) {
  handshake_sent_at_ = now;
  if (backoff_pending(now)) return;
  const auto outcome = session_->format_handshake_initiation(scratch_, true, now);
  const auto* w = std::get_if<wireguard::WriteToNetwork>(&outcome);
  if (w == nullptr) return;
  const std::vector<std::uint8_t> initiation(w->datagram.begin(), w->datagram.end());
  if (!path_) {
    if (relay_usable(now)) {
      log::debug(driver_log_target, "tunnel handshake through the relay");
    } else if (log::enabled(log::Level::debug, driver_log_target)) {
      log::debug(driver_log_target, "tunnel handshake",
                 {{"direct", optional_text(endpoint_addr_)}, {"candidates", endpoints_text(candidates_)}});
    }
  }
  send_on_path(initiation, now);
}

void TunnelDriver::send_packet(std::span<const std::uint8_t> packet, Instant now) {
  if (!path_ && backoff_pending(now)) return;
  const auto outcome = session_->encapsulate(packet, scratch_, now);
  if (const auto* w = std::get_if<wireguard::WriteToNetwork>(&outcome)) send_on_path(w->datagram, now);
  if (path_ && !awaiting_answer_since_ && wants_answer(packet)) awaiting_answer_since_ = now;
}

void TunnelDriver::handle_datagram(std::span<const std::uint8_t> bytes, const udp_endpoint& raw_source, Instant now) {
  const udp_endpoint source = normalise(raw_source);
  if (bytes.size() < 6 || !std::equal(magic.begin(), magic.end(), bytes.begin())) {
    handle_wireguard(bytes, source, now);
    return;
  }
  auto decoded = rendezvous_client::decode(bytes);
  if (!decoded) return;
  const bool from_rendezvous = rendezvous_client_ && source == to_endpoint(rendezvous_client_->rendezvous_addr);
  auto& message = *decoded;
  if (const auto* reply = std::get_if<rendezvous_client::LookupReply>(&message);
      reply && from_rendezvous && reply->key == server_key_) {
    bool added = false;
    std::vector<udp_endpoint> endpoints;
    for (const auto& a : reply->addresses) {
      endpoints.push_back(to_endpoint(a));
      added = add_candidate(endpoints.back()) || added;
    }
    if (log::enabled(log::Level::debug, driver_log_target)) {
      log::debug(driver_log_target, "tunnel lookup result", {{"endpoints", endpoints_text(endpoints)}, {"new", added}});
    }
    if (added && !path_) send_handshake(now);
    return;
  }
  if (const auto* punch = std::get_if<rendezvous_client::Punch>(&message); punch && punch->key == server_key_) {
    const bool added = add_candidate(source);
    log::debug(driver_log_target, "tunnel punch from the server",
               {{"src", endpoint_text(source)}, {"new", added}, {"path", path_ ? to_text(path_kind(*path_)) : "none"}});
    if (path_ && std::holds_alternative<Relay>(*path_)) {
      if (punch_turn(source, false, now)) keepalive_toward(source, now);
    } else if (!path_ && added && punch_turn(source, true, now)) {
      send_handshake(now);
    }
    return;
  }
  if (!from_rendezvous) return;
  if (const auto* relayed = std::get_if<rendezvous_client::RelayFrom>(&message); relayed && relayed->key == server_key_) {
    handle_wireguard(relayed->datagram, Relay{}, now);
    return;
  }
  if (const auto* error = std::get_if<rendezvous_client::Error>(&message)) {
    log::debug(driver_log_target, "tunnel rendezvous error", {{"code", rendezvous_client::to_text(error->code)}});
  }
  if (auto answer = rendezvous_client_->handle(message, now)) {
    send_to(*answer, to_endpoint(rendezvous_client_->rendezvous_addr));
  }
}

void TunnelDriver::send_outcome(const wireguard::Outcome& outcome, const PathTarget& via, Instant now) {
  const auto* w = std::get_if<wireguard::WriteToNetwork>(&outcome);
  if (w == nullptr) return;
  send_via(w->datagram, via);
  for (;;) {
    const auto more = session_->decapsulate(std::nullopt, {}, scratch_, now);
    const auto* m = std::get_if<wireguard::WriteToNetwork>(&more);
    if (m == nullptr) return;
    send_via(m->datagram, via);
  }
}

void TunnelDriver::handle_wireguard(std::span<const std::uint8_t> datagram, const PathTarget& via, Instant now) {
  if (!path_ && backoff_pending(now)) return;
  std::optional<wireguard::SourceAddress> source;
  std::optional<udp_endpoint> outer;
  if (const auto* a = std::get_if<udp_endpoint>(&via)) {
    outer = *a;
  } else if (rendezvous_client_) {
    outer = to_endpoint(rendezvous_client_->rendezvous_addr);
  }
  if (outer) {
    wireguard::SourceAddress s;
    const auto address = outer->address();
    if (address.is_v4()) {
      const auto bytes = address.to_v4().to_bytes();
      std::copy(bytes.begin(), bytes.end(), s.bytes.begin());
      s.size = 4;
    } else {
      const auto bytes = address.to_v6().to_bytes();
      std::copy(bytes.begin(), bytes.end(), s.bytes.begin());
      s.size = 16;
    }
    source = s;
  }
  const auto outcome = session_->decapsulate(source, datagram, scratch_, now);
  bool answered = false;
  if (const auto* error = std::get_if<wireguard::SessionError>(&outcome)) {
    log::debug(driver_log_target, "tunnel datagram rejected", {{"error", wireguard::message(*error)}, {"via", target_debug(via)}});
    return;
  }
  if (std::holds_alternative<wireguard::WriteToNetwork>(outcome)) {
    send_outcome(outcome, via, now);
  } else if (const auto* p = std::get_if<wireguard::WriteToTunnelV4>(&outcome); p && p->source == server_ip_.octets) {
    answered = is_answer(p->packet);
    stack_.deliver(Packet(p->packet.begin(), p->packet.end()), !holding_wake_);
    delivered_ = true;
    awaiting_answer_since_.reset();
  }
  if (session_->time_since_last_handshake(now)) {
    if (outer && std::get_if<udp_endpoint>(&via) != nullptr && std::ranges::find(candidates_, *outer) != candidates_.end() &&
        std::ranges::find(answered_, *outer) == answered_.end()) {
      answered_.push_back(*outer);
    }
    const bool differs = !path_ || *path_ != via;
    if (differs) {
      const std::string from = path_ ? std::string(to_text(path_kind(*path_))) : "none";
      path_ = via;
      log::info(driver_log_target, "tunnel path",
                {{"path", to_text(path_kind(via))}, {"from", from}, {"after_ms", whole_ms(searching_since_, now)}});
    }
  }
  if (answered && !carrying_ && path_) {
    carrying_ = true;
    failures_ = 0;
    last_failure_.reset();
    log::info(driver_log_target, "tunnel carries the server's answers",
              {{"path", to_text(path_kind(*path_))}, {"after_ms", whole_ms(searching_since_, now)}});
  }
}

bool TunnelDriver::add_candidate(const udp_endpoint& raw) {
  const udp_endpoint address = normalise(raw);
  if (address.port() == 0 || address.address().is_unspecified()) return false;
  if (std::ranges::find(candidates_, address) != candidates_.end()) return false;
  if (candidates_.size() >= max_candidates) {
    // The oldest that never answered makes room; one that answered is never pushed out by
    // an address that has not.
    const auto oldest = std::ranges::find_if(
        candidates_, [&](const udp_endpoint& c) { return std::ranges::find(answered_, c) == answered_.end(); });
    if (oldest == candidates_.end()) return false;
    candidates_.erase(oldest);
  }
  candidates_.push_back(address);
  return true;
}

bool TunnelDriver::punch_turn(const udp_endpoint& source, bool handshake, Instant now) {
  const auto recent = std::ranges::find_if(punch_sources_, [&](const auto& s) { return s.first == source; });
  if (recent != punch_sources_.end() && now - recent->second < punch_source_spacing) return false;
  if (handshake && punch_handshake_at_ && now - *punch_handshake_at_ < punch_spacing) return false;
  if (recent != punch_sources_.end()) punch_sources_.erase(recent);
  punch_sources_.insert(punch_sources_.begin(), {source, now});
  if (punch_sources_.size() > punch_sources_kept) punch_sources_.pop_back();
  if (handshake) punch_handshake_at_ = now;
  return true;
}

void TunnelDriver::keepalive_toward(const udp_endpoint& address, Instant now) {
  const auto outcome = session_->encapsulate({}, scratch_, now);
  const auto* w = std::get_if<wireguard::WriteToNetwork>(&outcome);
  if (w == nullptr) return;
  log::debug(driver_log_target, "tunnel keepalive toward a punched endpoint", {{"to", endpoint_text(address)}});
  send_to(w->datagram, address);
}

}  // namespace nimbrel::apptunnel
