// The fake rendezvous service's tunnel side: registrations, look-ups and the relay.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "libs/rendezvous_client/rendezvous_client.h"
#include "platform/crypto/random.h"
#include "testing/fakeserver/rendezvous.h"

namespace nimbrel::fakeserver {
namespace rc = rendezvous_client;

namespace {

rc::SocketAddress address_of(const sockaddr_in& a) {
  std::array<std::uint8_t, 4> bytes;
  std::memcpy(bytes.data(), &a.sin_addr, 4);
  return rc::SocketAddress::v4(bytes, ntohs(a.sin_port));
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

}  // namespace

void FakeRendezvous::set_wireguard_endpoint(int port) {
  std::lock_guard lock(mutex_);
  wg_port_ = port;
  // The relay socket and its thread are made once; a later call only changes where the next
  // datagram goes. Assigning a new thread over a running one would end the process.
  if (relay_fd_ >= 0) return;
  relay_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose, and the bound socket is where the endpoint's answers come back
  // to.
  sockaddr_in local = loopback(0);
  ::bind(relay_fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
  // The descriptor is set before the thread starts, so serve_relay can read it without the lock.
  relay_thread_ = std::thread([this] { serve_relay(); });
}

void FakeRendezvous::set_lookup_addresses(std::optional<std::vector<rc::SocketAddress>> addresses) {
  std::lock_guard lock(mutex_);
  lookup_ = std::move(addresses);
}

void FakeRendezvous::set_lifetime(std::uint16_t seconds) {
  std::lock_guard lock(mutex_);
  lifetime_ = seconds;
}

void FakeRendezvous::drop_registrations() {
  std::lock_guard lock(mutex_);
  registrations_.clear();
  // Without this, answers from the endpoint would still reach a client whose registration is gone.
  // Cookies stay, so a client can register again without a new Hello.
  relay_client_.reset();
}

// Under mutex_.
std::optional<FakeRendezvous::Bytes> FakeRendezvous::tunnel_answer(const rc::RendezvousMessage& request,
                                                                   const sockaddr_in& from) {
  const auto now = std::chrono::steady_clock::now();
  const auto source = std::pair{from.sin_addr.s_addr, from.sin_port};
  // A client is recognised by the address and port it registered from, not by its key. An expired
  // entry stays in the map but no longer counts, and with a lifetime of 0 none ever counts.
  const auto registered = [&](const sockaddr_in& a) {
    for (const auto& [key, r] : registrations_) {
      if (r.seen.sin_addr.s_addr == a.sin_addr.s_addr && r.seen.sin_port == a.sin_port && now < r.until) return true;
    }
    return false;
  };
  if (std::holds_alternative<rc::Hello>(request)) {
    rc::Cookie cookie;
    crypto::random_bytes(cookie);
    // A second Hello from the same source replaces the cookie, so a tag made for the earlier
    // challenge no longer matches.
    cookies_[source] = cookie;
    return rc::encode(rc::Challenge{crypto::x25519_public_key(service_secret_), cookie, address_of(from)});
  }
  if (const auto* reg = std::get_if<rc::Register>(&request)) {
    const auto cookie = cookies_.find(source);
    // The service's side of the tag: the same X25519 result, seen from its own key.
    const auto tag = cookie == cookies_.end()
                         ? std::nullopt
                         : rc::register_tag(service_secret_, reg->key, rc::Challenge{reg->key, cookie->second, {}},
                                            reg->addresses);
    // A source that never said Hello and one with a wrong tag get the same answer.
    if (!tag || *tag != reg->tag) return rc::encode(rc::Error{rc::RendezvousErrorCode::bad_request});
    // Registering a key again replaces its entry, which renews the time and moves the client to
    // the new source address.
    registrations_[reg->key] = Registration{from, now + std::chrono::seconds(lifetime_)};
    return rc::encode(rc::Registered{address_of(from), lifetime_});
  }
  if (const auto* lookup = std::get_if<rc::Lookup>(&request)) {
    if (!registered(from)) return rc::encode(rc::Error{rc::RendezvousErrorCode::not_registered});
    std::vector<rc::SocketAddress> addresses;
    // A list that is set but empty answers with no addresses; only an unset one falls back to the
    // endpoint. The key asked for does not change the result.
    if (lookup_) {
      addresses = *lookup_;
    } else if (wg_port_ > 0) {
      addresses.push_back(address_of(loopback(wg_port_)));
    }
    return rc::encode(rc::LookupReply{lookup->key, addresses});
  }
  if (const auto* relay = std::get_if<rc::RelayTo>(&request)) {
    if (!registered(from)) return rc::encode(rc::Error{rc::RendezvousErrorCode::not_registered});
    if (relay_fd_ < 0) return std::nullopt;
    // One client is remembered at a time: the endpoint's answers go to whichever client relayed
    // last, under the key it named.
    relay_client_ = from;
    relay_key_ = relay->key;
    const sockaddr_in to = loopback(wg_port_);
    ::sendto(relay_fd_, relay->datagram.data(), relay->datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
    ++relayed_;
  }
  return std::nullopt;
}

void FakeRendezvous::serve_relay() {
  std::array<std::uint8_t, 4096> buffer{};
  while (!stopping_) {
    pollfd wait{relay_fd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stopping_ when no datagram comes.
    if (::poll(&wait, 1, 50) <= 0) continue;
    const ssize_t size = ::recv(relay_fd_, buffer.data(), buffer.size(), 0);
    if (size < 0) continue;
    std::optional<sockaddr_in> client;
    rc::Key key{};
    {
      // Client and key are copied together under the lock, so they belong to the same RelayTo and
      // the send below runs without it.
      std::lock_guard lock(mutex_);
      client = relay_client_;
      key = relay_key_;
    }
    if (!client) continue;
    // The answer leaves through the service's own socket, so the client sees it come from the
    // address it talks to.
    const auto answer = rc::encode(rc::RelayFrom{key, Bytes(buffer.begin(), buffer.begin() + size)});
    ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&*client), sizeof *client);
  }
}

}  // namespace nimbrel::fakeserver
