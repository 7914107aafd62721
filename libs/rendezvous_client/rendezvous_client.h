#pragma once
// A tunnel's registration at the rendezvous service: when a hello is due, how a challenge
// is answered with a register, and what a registration answer records. Used on one driver
// task only; no lock.
#include <chrono>
#include <optional>
#include <vector>

#include "libs/rendezvous_client/rendezvous_message.h"
#include "platform/crypto/x25519.h"

namespace nimbrel::rendezvous_client {

using Instant = std::chrono::steady_clock::time_point;

struct RendezvousClient {
  RendezvousClient(SocketAddress rendezvous_addr, const crypto::X25519Secret& secret,
                   std::vector<SocketAddress> addresses = {});

  std::vector<SocketAddress> addresses;  // own addresses announced in a register
  std::optional<Instant> registered_until;
  std::optional<Instant> registered_at;
  std::optional<Instant> hello_sent_at;
  SocketAddress rendezvous_addr;
  std::optional<SocketAddress> seen_as;
  crypto::X25519Secret secret;
  Key public_key{};

  // An encoded hello when one is due: unregistered, at most one a second; registered, once
  // 20 s have passed since the last registration answer.
  std::optional<Bytes> hello(Instant now);
  // The answer to a message from the service, if any. A challenge within 10 s of the last
  // hello gets a register; a service key of small order (the shared secret would be public)
  // gets nothing.
  std::optional<Bytes> handle(const RendezvousMessage& message, Instant now);
};

// The register's key and tag for a challenge: BLAKE3 derive-key of the X25519 result, then
// the first 16 bytes of the keyed hash of our key, the cookie and the encoded address list.
std::optional<Tag> register_tag(const crypto::X25519Secret& secret, const Key& public_key, const Challenge& challenge,
                                const std::vector<SocketAddress>& addresses);

}  // namespace nimbrel::rendezvous_client
