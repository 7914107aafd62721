#pragma once
// The fake rendezvous service: the account-list datagrams over UDP on 127.0.0.1 (port 0),
// served by a thread of its own. A list store (0x30) is answered with a list chunk (0x32)
// that asks for the next offset, or that carries the new version once the whole list has
// arrived and its signature checks out under the list id; a bad signature, an older version
// or a store that does not fit is answered with an error (0x20). A list read (0x31) is
// answered with the chunk at its offset; version 0 and total 0 when no list is stored.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include <chrono>

#include "libs/rendezvous_client/rendezvous_message.h"
#include "platform/crypto/x25519.h"

namespace nimbrel::fakeserver {

class FakeRendezvous {
 public:
  using Bytes = rendezvous_client::Bytes;
  using ListId = rendezvous_client::ListId;

  struct StoredList {
    std::uint64_t version = 0;
    Bytes blob;
  };
  // Instead of the service's own answer: the datagram to send back (none: send nothing).
  using Hook = std::function<std::optional<Bytes>(const rendezvous_client::RendezvousMessage& request)>;

  FakeRendezvous();
  ~FakeRendezvous();
  FakeRendezvous(const FakeRendezvous&) = delete;
  FakeRendezvous& operator=(const FakeRendezvous&) = delete;

  int port() const { return port_; }
  std::string address() const;  // "127.0.0.1:{port}"

  std::optional<StoredList> list(const ListId& id) const;
  // Stores a list as if a device had stored it, without a signature.
  void plant(const ListId& id, StoredList list);
  // Data bytes per read answer, 1,024 at most (the default).
  void set_chunk_size(std::size_t size);
  // The next `count` datagrams are received and dropped unanswered.
  void drop_next(int count);
  // Every request goes to the hook while one is set; clear with an empty function.
  void set_hook(Hook hook);
  std::uint64_t datagrams() const { return datagrams_; }

  // The tunnel side (rendezvous_tunnel.cpp): Hello → Challenge; Register with a good tag →
  // Registered, else Error BadRequest; Lookup → LookupReply; RelayTo from a registered
  // client → the datagram raw to the WireGuard endpoint from a relay socket, whose answers
  // return as RelayFrom to the client's seen address; unregistered → Error NotRegistered.
  // 127.0.0.1:port: the relay's target and the default lookup answer; starts the relay.
  void set_wireguard_endpoint(int port);
  // What lookups answer; none: the WireGuard endpoint.
  void set_lookup_addresses(std::optional<std::vector<rendezvous_client::SocketAddress>> addresses);
  void set_lifetime(std::uint16_t seconds);
  void drop_registrations();
  std::uint64_t relayed() const { return relayed_; }

 private:
  struct Upload {
    std::uint64_t version = 0;
    std::uint32_t total = 0;
    std::array<std::uint8_t, 64> signature{};
    Bytes bytes;
  };
  void serve();
  std::optional<Bytes> answer(const rendezvous_client::RendezvousMessage& request);
  Bytes store(const rendezvous_client::ListStore& request);
  Bytes read(const rendezvous_client::ListRead& request);

  struct Registration {
    sockaddr_in seen{};
    std::chrono::steady_clock::time_point until{};
  };
  std::optional<Bytes> tunnel_answer(const rendezvous_client::RendezvousMessage& request, const sockaddr_in& from);
  void serve_relay();
  crypto::X25519Secret service_secret_;
  std::map<std::pair<std::uint32_t, std::uint16_t>, rendezvous_client::Cookie> cookies_;
  std::map<rendezvous_client::Key, Registration> registrations_;
  std::optional<std::vector<rendezvous_client::SocketAddress>> lookup_;
  std::uint16_t lifetime_ = 60;
  int wg_port_ = 0;
  int relay_fd_ = -1;
  std::optional<sockaddr_in> relay_client_;
  rendezvous_client::Key relay_key_{};
  std::atomic<std::uint64_t> relayed_{0};
  std::thread relay_thread_;

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> datagrams_{0};
  mutable std::mutex mutex_;
  std::map<ListId, StoredList> lists_;
  std::map<ListId, Upload> uploads_;
  std::size_t chunk_size_ = rendezvous_client::max_chunk;
  int drop_ = 0;
  Hook hook_;
  std::thread thread_;
};

}  // namespace nimbrel::fakeserver
