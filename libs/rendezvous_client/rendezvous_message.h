#pragma once
// The datagrams of the rendezvous service that the account-list client speaks: the 6-byte
// header ("NMRV", protocol version 1, type), the error answer (0x20), and list store (0x30),
// list read (0x31) and list chunk (0x32). Numbers are big-endian. The tunnel's message
// types share the header and the type table; their bodies are not carried here.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/result.h"

namespace nimbrel::rendezvous_client {

using ListId = std::array<std::uint8_t, 32>;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t header_size = 6;
inline constexpr std::size_t max_chunk = 1024;
inline constexpr std::size_t list_store_min = 118;
inline constexpr std::size_t list_read_size = 1078;
inline constexpr std::size_t list_chunk_min = 54;
inline constexpr std::size_t error_size = 7;

// The byte of an error answer. Bytes other than the four named ones are kept as they are.
enum class RendezvousErrorCode : std::uint8_t {
  not_registered = 1,
  rate_limited = 2,
  bad_request = 3,
  unknown_peer = 4,
};
// "NotRegistered", "RateLimited", "BadRequest", "UnknownPeer", else "Other(n)".
std::string to_text(RendezvousErrorCode code);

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

using RendezvousMessage = std::variant<Error, ListStore, ListRead, ListChunk>;

enum class RendezvousDecodeError {
  not_rendezvous,  // under 6 bytes, another magic, or a protocol version other than 1
  truncated,       // shorter than its type's minimum
  malformed,       // a type outside the table, or a chunk above 1,024 bytes
  unsupported,     // a tunnel type of the table, which this client does not read
};

// The datagram. A chunk longer than max_chunk is written as given: callers cut chunks.
Bytes encode(const RendezvousMessage& message);
// Copies what it keeps; bytes after the last field (the padding of a read) are ignored.
Result<RendezvousMessage, RendezvousDecodeError> decode(std::span<const std::uint8_t> datagram);

}  // namespace nimbrel::rendezvous_client
