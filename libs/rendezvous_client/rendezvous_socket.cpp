/*
 * Turns a rendezvous address into an endpoint, an endpoint into a connected UDP socket, and a
 * request into one accepted answer. The three calls run in that order, and the socket returned by
 * the second carries the time-out state that the third reads and updates. Waiting is left to the
 * kernel's receive time-out on the raw descriptor, so an exchange needs no running io_context.
 * Failures come back as values with a code and a text.
 */
#include "libs/rendezvous_client/rendezvous_socket.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace nimbrel::rendezvous_client {
namespace asio = runtime::asio;
using contracts::ErrorCode;
using Clock = std::chrono::steady_clock;

namespace {

RendezvousFailure io_failure(const std::error_code& error) { return {ErrorCode::internal, "io: " + error.message()}; }

// Call it straight after the failed system call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// How long the next receive may block; set only when it changes, so that an exchange in
// the usual case is one send and one receive.
bool set_receive_timeout(RendezvousSocket& socket, std::chrono::microseconds wait) {
  // The field starts at -1, which no positive wait equals, so the first call does set the option.
  if (wait == socket.receive_timeout) return true;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  // tv_usec has to stay below one million, hence the split: 1,500,000 µs becomes 1 s and 500,000
  // µs.
  timeval value{static_cast<time_t>(seconds.count()), static_cast<suseconds_t>((wait - seconds).count())};
  if (value.tv_sec == 0 && value.tv_usec == 0) value.tv_usec = 1;  // zero would mean "forever"
  if (::setsockopt(socket.socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) return false;
  // Recorded after the kernel took the value, so a failed call can't make a later one skip the
  // setting.
  socket.receive_timeout = wait;
  return true;
}

}  // namespace

Result<udp::endpoint, RendezvousFailure> resolve_rendezvous(asio::io_context& context, std::string_view address) {
  auto parsed = parse_rendezvous_address(address);
  if (!parsed) return fail(RendezvousFailure{ErrorCode::bad_request, parsed.error().message()});
  boost::system::error_code error;
  // An address literal is its own answer.
  const auto literal = asio::ip::make_address(parsed->host, error);
  // No error means the host was a literal, and no name lookup takes place.
  if (!error) return udp::endpoint(literal, parsed->port);
  udp::resolver resolver(context);
  const auto results = resolver.resolve(parsed->host, std::to_string(parsed->port), error);
  const std::string text(address);
  if (error) return fail(RendezvousFailure{ErrorCode::unavailable, "rendezvous " + text + ": " + error.message()});
  if (results.empty()) return fail(RendezvousFailure{ErrorCode::unavailable, "rendezvous " + text + " has no address"});
  return results.begin()->endpoint();
}

Result<RendezvousSocket, RendezvousFailure> open_rendezvous_socket(asio::io_context& context,
                                                                   const udp::endpoint& target) {
  udp::socket socket(context);
  boost::system::error_code error;
  // The family must match the target's or the connect fails; port 0 lets the system pick a free
  // one.
  const udp::endpoint local(target.address().is_v6() ? udp::v6() : udp::v4(), 0);
  socket.open(local.protocol(), error);
  if (!error) socket.bind(local, error);
  // Connecting a UDP socket sends nothing. It fixes the peer, so send needs no address and the
  // kernel drops datagrams from other sources.
  if (!error) socket.connect(target, error);
  if (error) return fail(io_failure(error));
  return RendezvousSocket{std::move(socket)};
}

Result<RendezvousMessage, RendezvousFailure> rendezvous_exchange(RendezvousSocket& socket,
                                                                 std::span<const std::uint8_t> request,
                                                                 const ListId& expected, ExchangeTiming timing) {
  const int fd = socket.socket.native_handle();
  // The largest list chunk, 54 bytes of fields and 1,024 of data, fits with room to spare.
  std::array<std::uint8_t, receive_buffer_size> buffer{};
  for (int tried = 0; tried < timing.tries; ++tried) {
    if (::send(fd, request.data(), request.size(), 0) < 0) return fail(io_failure(last_error()));
    // Fixed once per try, so datagrams that are dropped below don't lengthen the wait.
    const auto deadline = Clock::now() + timing.wait;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      // A fresh try waits its whole time, which is what the socket was last set to.
      if (!set_receive_timeout(socket, left > std::chrono::microseconds(timing.wait) - std::chrono::milliseconds(1)
                           ? std::chrono::microseconds(timing.wait)
                           : left)) {
        return fail(io_failure(last_error()));
      }
      const ssize_t size = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (size < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;  // this try's time is up
        // A signal ended the wait early; the loop works out the time left and receives again
        // without resending.
        if (errno == EINTR) continue;
        return fail(RendezvousFailure{ErrorCode::unavailable, "rendezvous: " + last_error().message()});
      }
      auto message = decode(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(size)));
      if (!message) continue;
      const auto* chunk = std::get_if<ListChunk>(&*message);
      // An error answer carries no list id, so any one ends the exchange. A chunk is matched by id
      // alone; comparing its offset and version is up to the caller.
      if (std::holds_alternative<Error>(*message) || (chunk && chunk->id == expected)) return std::move(*message);
    }
  }
  return fail(RendezvousFailure{ErrorCode::unavailable, "the rendezvous did not answer"});
}

}  // namespace nimbrel::rendezvous_client
