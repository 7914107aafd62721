#include "libs/apptunnel/udp_transport.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nimbrel::apptunnel {

namespace asio = runtime::asio;

Result<std::shared_ptr<UdpTransport>, std::error_code> UdpTransport::bind(const asio::any_io_executor& executor,
                                                                          const udp::endpoint& local) {
  udp::socket socket(executor);
  boost::system::error_code error;
  socket.open(local.protocol(), error);
  if (!error) socket.bind(local, error);
  // Room for a burst of a fast download: the driver reads one datagram at a time.
  if (!error) {
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::receive_buffer_size(4 << 20), ignored);
    socket.set_option(asio::socket_base::send_buffer_size(4 << 20), ignored);
  }
  if (!error) socket.non_blocking(true, error);
  if (error) return fail(std::error_code(error));
  return std::make_shared<UdpTransport>(std::move(socket));
}

asio::awaitable<Result<std::pair<std::size_t, udp::endpoint>, std::error_code>> UdpTransport::receive(
    std::span<std::uint8_t> buffer) {
  udp::endpoint from;
  auto [error, size] = co_await socket_.async_receive_from(asio::buffer(buffer.data(), buffer.size()), from,
                                                          asio::as_tuple(asio::use_awaitable));
  if (error) co_return fail(std::error_code(error));
  co_return std::make_pair(size, from);
}

std::optional<std::pair<std::size_t, udp::endpoint>> UdpTransport::try_receive(std::span<std::uint8_t> buffer) {
  udp::endpoint from;
  boost::system::error_code error;
  // The socket is non-blocking: an empty queue answers would_block at once.
  const std::size_t size = socket_.receive_from(asio::buffer(buffer.data(), buffer.size()), from, 0, error);
  if (error) return std::nullopt;
  return std::make_pair(size, from);
}

Result<std::size_t, std::error_code> UdpTransport::send_to(std::span<const std::uint8_t> datagram,
                                                           const udp::endpoint& to) {
  boost::system::error_code error;
  // The socket is non-blocking: a full send buffer answers would_block at once.
  const std::size_t sent = socket_.send_to(asio::buffer(datagram.data(), datagram.size()), to, 0, error);
  if (error) return fail(std::error_code(error));
  return sent;
}

Result<udp::endpoint, std::error_code> UdpTransport::local_address() const {
  boost::system::error_code error;
  const auto endpoint = socket_.local_endpoint(error);
  if (error) return fail(std::error_code(error));
  return endpoint;
}

}  // namespace nimbrel::apptunnel
