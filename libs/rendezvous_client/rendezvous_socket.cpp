#include "libs/rendezvous_client/rendezvous_socket.h"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/runtime/timeout.h"

namespace nimbrel::rendezvous_client {
namespace asio = runtime::asio;
using contracts::ErrorCode;

namespace {

RendezvousFailure io_failure(const boost::system::error_code& error) {
  return {ErrorCode::Internal, "io: " + error.message()};
}

}  // namespace

asio::awaitable<Result<udp::endpoint, RendezvousFailure>> resolve_rendezvous(std::string address) {
  auto parsed = parse_rendezvous_address(address);
  if (!parsed) co_return fail(RendezvousFailure{ErrorCode::BadRequest, parsed.error().message()});
  udp::resolver resolver(co_await asio::this_coro::executor);
  auto [error, results] = co_await resolver.async_resolve(parsed->host, std::to_string(parsed->port),
                                                          asio::as_tuple(asio::use_awaitable));
  if (error) co_return fail(RendezvousFailure{ErrorCode::Unavailable, "rendezvous " + address + ": " + error.message()});
  if (results.empty()) co_return fail(RendezvousFailure{ErrorCode::Unavailable, "rendezvous " + address + " has no address"});
  co_return results.begin()->endpoint();
}

Result<udp::socket, RendezvousFailure> open_rendezvous_socket(const asio::any_io_executor& executor,
                                                              const udp::endpoint& target) {
  udp::socket socket(executor);
  boost::system::error_code error;
  const udp::endpoint local(target.address().is_v6() ? udp::v6() : udp::v4(), 0);
  socket.open(local.protocol(), error);
  if (!error) socket.bind(local, error);
  if (!error) socket.connect(target, error);
  if (error) return fail(io_failure(error));
  return socket;
}

asio::awaitable<Result<RendezvousMessage, RendezvousFailure>> rendezvous_exchange(
    udp::socket& socket, std::span<const std::uint8_t> request, const ListId& expected, ExchangeTiming timing) {
  std::array<std::uint8_t, receive_buffer_size> buffer{};
  for (int tried = 0; tried < timing.tries; ++tried) {
    auto [send_error, sent] = co_await socket.async_send(asio::buffer(request.data(), request.size()),
                                                         asio::as_tuple(asio::use_awaitable));
    if (send_error) co_return fail(io_failure(send_error));
    const auto deadline = runtime::Clock::now() + timing.wait;
    while (true) {
      auto receive = socket.async_receive(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      auto received = co_await runtime::with_deadline(deadline, std::move(receive));
      if (!received) break;  // this try's time is up
      auto [receive_error, size] = *received;
      if (receive_error) {
        co_return fail(RendezvousFailure{ErrorCode::Unavailable, "rendezvous: " + receive_error.message()});
      }
      auto message = decode(std::span<const std::uint8_t>(buffer.data(), size));
      if (!message) continue;
      if (std::holds_alternative<Error>(*message)) co_return std::move(*message);
      if (const auto* chunk = std::get_if<ListChunk>(&*message); chunk && chunk->id == expected) {
        co_return std::move(*message);
      }
    }
  }
  co_return fail(RendezvousFailure{ErrorCode::Unavailable, "the rendezvous did not answer"});
}

}  // namespace nimbrel::rendezvous_client
