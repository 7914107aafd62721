#pragma once
// The one UDP socket of a tunnel: WireGuard datagrams, rendezvous messages and punches all
// go through it. A send never waits: a datagram the socket cannot take at once fails with
// the would-block error and is dropped by the caller. Errors are the system's, unchanged.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include <boost/asio/ip/udp.hpp>

#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::apptunnel {

using udp = runtime::asio::ip::udp;

class DatagramTransport {
 public:
  virtual ~DatagramTransport() = default;
  // Waits for one datagram and copies it into `buffer`: its size and source.
  virtual runtime::asio::awaitable<Result<std::pair<std::size_t, udp::endpoint>, std::error_code>> receive(
      std::span<std::uint8_t> buffer) = 0;
  // One datagram already waiting, without waiting for one: nothing when none is there. Lets the
  // receiver drain a burst on one wake-up.
  virtual std::optional<std::pair<std::size_t, udp::endpoint>> try_receive(std::span<std::uint8_t>) { return std::nullopt; }
  virtual Result<std::size_t, std::error_code> send_to(std::span<const std::uint8_t> datagram,
                                                       const udp::endpoint& to) = 0;
  virtual Result<udp::endpoint, std::error_code> local_address() const = 0;
};

class UdpTransport final : public DatagramTransport {
 public:
  // Binds `local` (the tunnel binds 0.0.0.0 port 0: IPv4 only, a port of the system's choice).
  static Result<std::shared_ptr<UdpTransport>, std::error_code> bind(const runtime::asio::any_io_executor& executor,
                                                                     const udp::endpoint& local);

  runtime::asio::awaitable<Result<std::pair<std::size_t, udp::endpoint>, std::error_code>> receive(
      std::span<std::uint8_t> buffer) override;
  std::optional<std::pair<std::size_t, udp::endpoint>> try_receive(std::span<std::uint8_t> buffer) override;
  Result<std::size_t, std::error_code> send_to(std::span<const std::uint8_t> datagram, const udp::endpoint& to) override;
  Result<udp::endpoint, std::error_code> local_address() const override;

  explicit UdpTransport(udp::socket socket) : socket_(std::move(socket)) {}

 private:
  udp::socket socket_;
};

}  // namespace nimbrel::apptunnel
