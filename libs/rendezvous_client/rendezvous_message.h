#pragma once
// Every datagram of the rendezvous service: the 6-byte header ("NMRV", protocol version 1,
// type), then the body of its type: the tunnel's registration, lookup, punch and relay
// messages (0x01-0x11), the error answer (0x20), and the account list's store (0x30), read
// (0x31) and chunk (0x32). Numbers are big-endian.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/result.h"

namespace nimbrel::rendezvous_client {

using ListId = std::array<std::uint8_t, 32>;
using Key = std::array<std::uint8_t, 32>;
using Cookie = std::array<std::uint8_t, 16>;
using Tag = std::array<std::uint8_t, 16>;
using Bytes = std::vector<std::uint8_t>;

// An IPv4 or IPv6 socket address as the datagrams carry it (no flow label, no scope id).
struct SocketAddress {
  enum class Family : std::uint8_t { v4 = 4, v6 = 6 };
  Family family = Family::v4;
  std::array<std::uint8_t, 16> address{};  // IPv4 in the first four bytes
  std::uint16_t port = 0;
  static SocketAddress v4(std::array<std::uint8_t, 4> a, std::uint16_t port);
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};
inline constexpr std::size_t max_addresses = 8;

inline constexpr std::size_t header_size = 6;
inline constexpr std::size_t max_chunk = 1024;
inline constexpr std::size_t list_store_min = 118;
inline constexpr std::size_t list_read_size = 1078;
inline constexpr std::size_t list_chunk_min = 54;
inline constexpr std::size_t error_size = 7;
inline constexpr std::size_t hello_size = 96;

// The byte of an error answer. Bytes other than the four named ones are kept as they are.
enum class RendezvousErrorCode : std::uint8_t {
  not_registered = 1,
  rate_limited = 2,
  bad_request = 3,
  unknown_peer = 4,
};
// "NotRegistered", "RateLimited", "BadRequest", "UnknownPeer", else "Other(n)".
std::string to_text(RendezvousErrorCode code);

struct Hello {  // 0x01, client to service; padded to 96 bytes
  Key key{};
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Challenge {  // 0x02, service to client
  Key key{};  // the service's X25519 public key
  Cookie cookie{};
  SocketAddress seen_as;
  friend bool operator==(const Challenge&, const Challenge&) = default;
};
struct Register {  // 0x03, client to service
  Key key{};
  Cookie cookie{};
  std::vector<SocketAddress> addresses;  // the encoder writes the first eight
  Tag tag{};
  friend bool operator==(const Register&, const Register&) = default;
};
struct Registered {  // 0x04, service to client
  SocketAddress seen_as;
  std::uint16_t lifetime = 0;  // seconds
  friend bool operator==(const Registered&, const Registered&) = default;
};
struct Lookup {  // 0x05, client to service
  Key key{};
  friend bool operator==(const Lookup&, const Lookup&) = default;
};
struct LookupReply {  // 0x06, service to client
  Key key{};
  std::vector<SocketAddress> addresses;
  friend bool operator==(const LookupReply&, const LookupReply&) = default;
};
struct PeerAddresses {  // 0x07, service to client; this client never sends it
  Key key{};
  std::vector<SocketAddress> addresses;
  friend bool operator==(const PeerAddresses&, const PeerAddresses&) = default;
};
struct Punch {  // 0x08, peer to peer
  Key key{};  // the sender's own
  friend bool operator==(const Punch&, const Punch&) = default;
};
struct RelayTo {  // 0x10, client to service
  Key key{};  // the destination peer's
  Bytes datagram;
  friend bool operator==(const RelayTo&, const RelayTo&) = default;
};
struct RelayFrom {  // 0x11, service to client
  Key key{};  // the source peer's
  Bytes datagram;
  friend bool operator==(const RelayFrom&, const RelayFrom&) = default;
};

struct Error {  // 0x20, service to client
  RendezvousErrorCode code{};
  friend bool operator==(const Error&, const Error&) = default;
};

struct ListStore {  // 0x30, client to service
  ListId id{};
  std::uint64_t version = 0;
  std::uint32_t total = 0;   // length of the whole sealed list
  std::uint32_t offset = 0;  // of this chunk
  std::array<std::uint8_t, 64> signature{};  // over account_list_signed_bytes of the whole list
  Bytes chunk;               // at most max_chunk bytes
  friend bool operator==(const ListStore&, const ListStore&) = default;
};

struct ListRead {  // 0x31, client to service; padded to list_read_size
  ListId id{};
  std::uint32_t offset = 0;
  friend bool operator==(const ListRead&, const ListRead&) = default;
};

struct ListChunk {  // 0x32, service to client; answers both a store and a read
  ListId id{};
  std::uint64_t version = 0;  // 0 with total 0: no list under the id
  std::uint32_t total = 0;
  std::uint32_t offset = 0;   // to a read: where `data` lies; to a store: where the next chunk starts
  Bytes data;                 // at most max_chunk bytes
  friend bool operator==(const ListChunk&, const ListChunk&) = default;
};

using RendezvousMessage = std::variant<Hello, Challenge, Register, Registered, Lookup, LookupReply, PeerAddresses,
                                       Punch, RelayTo, RelayFrom, Error, ListStore, ListRead, ListChunk>;

enum class RendezvousDecodeError {
  not_rendezvous,  // under 6 bytes, another magic, or a protocol version other than 1
  truncated,       // a field, address, list or tag past the end, or under the type's minimum
  malformed,       // a type outside the table, a family byte other than 4 or 6, more than
                   // eight addresses, or a chunk above 1,024 bytes
};

// The datagram. A chunk longer than max_chunk is written as given: callers cut chunks.
Bytes encode(const RendezvousMessage& message);
// Reads only within the datagram and copies what it keeps; bytes after the last field (the
// padding of a hello or a read, anything after an address, lifetime, tag or list) are ignored.
Result<RendezvousMessage, RendezvousDecodeError> decode(std::span<const std::uint8_t> datagram);
Bytes encode_lookup(const Key& key);
Bytes encode_punch(const Key& key);

}  // namespace nimbrel::rendezvous_client
