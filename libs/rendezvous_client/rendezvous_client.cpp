/*
 * Keeps a registration alive as a state machine that does no I/O: the caller passes in the time
 * and the decoded messages, and sends whatever bytes come back. hello() starts a round, handle()
 * answers the challenge with a register, and the registered answer sets the times that hold the
 * next hello back. The stored instants are the only state that links the steps.
 */
#include "libs/rendezvous_client/rendezvous_client.h"

#include <algorithm>

#include "libs/contracts/key_labels.h"
#include "platform/crypto/blake3.h"

namespace nimbrel::rendezvous_client {
namespace {

// Fewer than `limit` whole seconds from `since` to now; an instant after now counts as less.
bool within(const std::optional<Instant>& since, Instant now, long limit) {
  // Something that never happened is not recent.
  if (!since) return false;
  if (*since > now) return true;
  // Fractions are dropped: with limit 20, 19.9 s counts as 19 and is within, while 20.0 s is not.
  return std::chrono::floor<std::chrono::seconds>(now - *since).count() < limit;
}

// The count byte and the addresses, as a register carries them.
Bytes address_list(const std::vector<SocketAddress>& addresses) {
  const Bytes whole = encode(LookupReply{Key{}, addresses});
  // Skips the 6-byte header and the 32-byte key of a lookup reply. Going through encode gives the
  // tag the same address bytes, with the same cap on their number, that the register sends.
  return Bytes(whole.begin() + 38, whole.end());
}

}  // namespace

RendezvousClient::RendezvousClient(SocketAddress rendezvous, const crypto::X25519Secret& own_secret,
                                   std::vector<SocketAddress> own_addresses)
    : addresses(std::move(own_addresses)), rendezvous_addr(rendezvous), secret(own_secret),
      public_key(crypto::x25519_public_key(own_secret)) {}

std::optional<Bytes> RendezvousClient::hello(Instant now) {
  // Both limits must hold, so a lifetime shorter than 20 s brings the next hello forward.
  if (registered_until && now < *registered_until && registered_at && within(registered_at, now, 20)) {
    return std::nullopt;
  }
  if (within(hello_sent_at, now, 1)) return std::nullopt;
  // Counted as sent here, so the caller should send what it gets: dropping it still costs the
  // one-second wait.
  hello_sent_at = now;
  return encode(Hello{public_key});
}

std::optional<Tag> register_tag(const crypto::X25519Secret& secret, const Key& public_key, const Challenge& challenge,
                                const std::vector<SocketAddress>& addresses) {
  auto shared = crypto::x25519_shared_secret(secret, challenge.key);
  if (!shared) return std::nullopt;
  const crypto::Blake3Key key = crypto::blake3_derive_key(contracts::rendezvous_register_context, shared->view());
  crypto::Blake3Hasher hasher = crypto::Blake3Hasher::keyed(key);
  // Key, cookie and addresses are hashed in the order a register carries them; another order gives
  // another tag.
  hasher.update(public_key).update(challenge.cookie).update(address_list(addresses));
  const auto digest = hasher.finalize();
  Tag tag;
  std::copy_n(digest.bytes().begin(), tag.size(), tag.begin());
  return tag;
}

std::optional<Bytes> RendezvousClient::handle(const RendezvousMessage& message, Instant now) {
  if (const auto* challenge = std::get_if<Challenge>(&message)) {
    // Drops a challenge that no recent hello asked for. The hello time is kept, so a repeated
    // challenge inside the 10 s is answered again.
    if (!within(hello_sent_at, now, 10)) return std::nullopt;
    const auto tag = register_tag(secret, public_key, *challenge, addresses);
    if (!tag) return std::nullopt;
    seen_as = challenge->seen_as;
    return encode(Register{public_key, challenge->cookie, addresses, *tag});
  }
  if (const auto* registered = std::get_if<Registered>(&message)) {
    seen_as = registered->seen_as;
    registered_at = now;
    registered_until = now + std::chrono::seconds(registered->lifetime);
    return std::nullopt;
  }
  // Only not_registered resets the state. Clearing the hello time as well lets the next hello() go
  // out at once, without the one-second wait; other errors change nothing.
  if (const auto* error = std::get_if<Error>(&message); error && error->code == RendezvousErrorCode::not_registered) {
    registered_until.reset();
    registered_at.reset();
    hello_sent_at.reset();
  }
  return std::nullopt;
}

}  // namespace nimbrel::rendezvous_client
