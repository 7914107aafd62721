#pragma once
// The account-list client's side of one rendezvous address: resolve it, open a UDP socket
// connected to it, and run request/answer exchanges on that socket one at a time. An
// exchange sends the same request up to `tries` times and waits `wait` after each send; it
// takes as the answer a list chunk for the expected list id or an error datagram, and drops
// anything else it receives.
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/ip/udp.hpp>

#include "libs/contracts/api_error.h"
#include "libs/rendezvous_client/rendezvous_address.h"
#include "libs/rendezvous_client/rendezvous_message.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::rendezvous_client {

using udp = runtime::asio::ip::udp;

// Codes bad_request, unavailable or internal, with the texts the callers show.
struct RendezvousFailure {
  contracts::ErrorCode code = contracts::ErrorCode::Internal;
  std::string message;
  friend bool operator==(const RendezvousFailure&, const RendezvousFailure&) = default;
};

struct ExchangeTiming {
  int tries = 3;
  std::chrono::milliseconds wait{800};
};

inline constexpr std::size_t receive_buffer_size = 2048;

// The first address the resolver gives. bad_request "rendezvous URL {} is not ...",
// unavailable "rendezvous {}: {}" or "rendezvous {} has no address", with the text as given.
runtime::asio::awaitable<Result<udp::endpoint, RendezvousFailure>> resolve_rendezvous(std::string address);

// Bound to any local port of the target's family and connected to it. internal "io: {}".
Result<udp::socket, RendezvousFailure> open_rendezvous_socket(const runtime::asio::any_io_executor& executor,
                                                              const udp::endpoint& target);

// A ListChunk for `expected` or an Error. internal "io: {}" when sending fails, unavailable
// "rendezvous: {}" when receiving fails, unavailable "the rendezvous did not answer".
runtime::asio::awaitable<Result<RendezvousMessage, RendezvousFailure>> rendezvous_exchange(
    udp::socket& socket, std::span<const std::uint8_t> request, const ListId& expected, ExchangeTiming timing = {});

}  // namespace nimbrel::rendezvous_client
