#pragma once
// One TCP connection through a tunnel's network stack, read and written as a byte stream
// by coroutines. Destroying it releases the connection: the stack finishes sending what
// was queued and its FIN, and removes the socket once it is closed.
//
// One reader and one writer at a time: each direction has a single wake-up, and a second
// waiter replaces the first.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "libs/apptunnel/net_stack.h"
#include "platform/runtime/asio.h"

namespace nimbrel::apptunnel {

enum class StreamErrorKind { invalid_input, timed_out, connection_refused, broken_pipe };

struct StreamError {
  StreamErrorKind kind;
  std::string text;
  const std::string& message() const noexcept { return text; }
};

inline constexpr auto connect_timeout = std::chrono::seconds(10);
inline constexpr std::size_t stream_buffer_size = 262144;

// Local ports run from 40000 to 65000 and round again; a port that a socket still holds is
// skipped so that two live connections never share one.
std::uint16_t take_port(NetStackCore& core) noexcept;

class TunnelStream {
 public:
  // Established, refused ("the tunnel connection was refused"), timed out after 10 s ("the
  // tunnel connection timed out"), or to 0.0.0.0 or port 0 ("connect: unaddressable
  // destination").
  static runtime::asio::awaitable<Result<TunnelStream, StreamError>> connect(NetStack stack, Ipv4Address address,
                                                                            std::uint16_t port);

  TunnelStream(TunnelStream&& other) noexcept;
  TunnelStream& operator=(TunnelStream&& other) noexcept;
  TunnelStream(const TunnelStream&) = delete;
  TunnelStream& operator=(const TunnelStream&) = delete;
  ~TunnelStream();

  // Received bytes, oldest first; 0 at the end of the stream (after the peer's FIN, a reset
  // or the 120 s time-out alike: was_reset() tells the last two apart).
  runtime::asio::awaitable<std::size_t> read(std::span<std::uint8_t> out);
  // Bytes taken into the send buffer, waiting while it is full; "the tunnel connection is
  // closed" unless Established or CloseWait.
  runtime::asio::awaitable<Result<std::size_t, StreamError>> write(std::span<const std::uint8_t> in);
  // Closes the sending side.
  runtime::asio::awaitable<void> shutdown();
  // True once the connection ended by a reset or the idle time-out, not by a FIN.
  bool was_reset() const;

  netstack::SocketHandle handle() const noexcept { return handle_; }

 private:
  struct Wakers;
  TunnelStream(NetStack stack, netstack::SocketHandle handle);
  void release() noexcept;

  std::shared_ptr<NetStackRecord> stack_;
  netstack::SocketHandle handle_ = 0;
  std::shared_ptr<Wakers> wakers_;
};

}  // namespace nimbrel::apptunnel
