#pragma once
// Storing and reading one sealed account list at one rendezvous address. The service keeps
// the list, its version and one signature under the list id; a store sends the list in
// chunks of at most 1,024 bytes and follows the offsets the service asks for, a read gathers
// the chunks the service chooses to send.
//
// Both block (rendezvous_socket.h). Both loops are bounded, so that a service that keeps asking or keeps changing its list
// costs the address and nothing more: a store makes at most 128 exchanges, a read accepts a
// stated total of at most 65,536 bytes and starts again at most 8 times.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libs/rendezvous_client/rendezvous_socket.h"
#include "platform/crypto/ed25519.h"

namespace nimbrel::rendezvous_client {

inline constexpr std::size_t max_list_size = 65536;
inline constexpr int max_store_exchanges = 128;
inline constexpr int max_read_restarts = 8;

// What the list's signature covers: the preamble, the list id, the version (8 bytes,
// big-endian), then the list bytes.
Bytes account_list_signed_bytes(const ListId& id, std::uint64_t version, std::span<const std::uint8_t> list);

// Stores the list at the address. bad_request "an account list holds 1 byte to 64 KB",
// unavailable "the rendezvous refused the list" (an error answer) or "the rendezvous did not
// keep the list", and the failures of rendezvous_socket.h.
Result<void, RendezvousFailure> put_account_list(std::string_view address, const crypto::Ed25519KeyPair& signing_key,
                                                 std::uint64_t version, std::span<const std::uint8_t> blob,
                                                 ExchangeTiming timing = {});

// The list stored under the id, or none when the service holds none. unavailable "the
// rendezvous refused the read", "the rendezvous sent an empty chunk", "the rendezvous
// states a list above 64 KB" or "the rendezvous list kept changing", and the failures of
// rendezvous_socket.h.
Result<std::optional<Bytes>, RendezvousFailure> get_account_list(std::string_view address, const ListId& id,
                                                                 ExchangeTiming timing = {});

}  // namespace nimbrel::rendezvous_client
