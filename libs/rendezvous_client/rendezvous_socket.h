#pragma once
// The account-list client's side of one rendezvous address: resolve it, open a UDP socket
// connected to it, and run request/answer exchanges on that socket one at a time. An
// exchange sends the same request up to `tries` times and waits `wait` after each send; it
// takes as the answer a list chunk for the expected list id or an error datagram, and drops
// anything else it receives.
//
// The calls block: callers run a whole store or read on the blocking pool. One datagram
// then costs a send and a receive, with no reactor or timer between them.
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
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
  contracts::ErrorCode code = contracts::ErrorCode::internal;
  std::string text;
  std::string message() const { return text; }
  friend bool operator==(const RendezvousFailure&, const RendezvousFailure&) = default;
};

struct ExchangeTiming {
  int tries = 3;
  std::chrono::milliseconds wait{800};
};

inline constexpr std::size_t receive_buffer_size = 2048;

// The first address the resolver gives. bad_request "rendezvous URL {} is not ...",
// unavailable "rendezvous {}: {}" or "rendezvous {} has no address", with the text as given.
Result<udp::endpoint, RendezvousFailure> resolve_rendezvous(runtime::asio::io_context& context,
                                                            std::string_view address);

// A socket connected to one address, with the receive time-out it was last given.
struct RendezvousSocket {
  udp::socket socket;
  std::chrono::microseconds receive_timeout{-1};  // none set yet
};

// Bound to any local port of the target's family and connected to it. internal "io: {}".
Result<RendezvousSocket, RendezvousFailure> open_rendezvous_socket(runtime::asio::io_context& context,
                                                                   const udp::endpoint& target);

// A ListChunk for `expected` or an Error. internal "io: {}" when sending fails, unavailable
// "rendezvous: {}" when receiving fails, unavailable "the rendezvous did not answer".
Result<RendezvousMessage, RendezvousFailure> rendezvous_exchange(RendezvousSocket& socket,
                                                                 std::span<const std::uint8_t> request,
                                                                 const ListId& expected, ExchangeTiming timing = {});

}  // namespace nimbrel::rendezvous_client
