#include "libs/apptunnel/tunnel_stream.h"

#include "platform/runtime/select.h"

namespace nimbrel::apptunnel {
namespace {

namespace asio = runtime::asio;

netstack::TcpConfig tunnel_socket_config() {
  netstack::TcpConfig config;
  config.receive_buffer = stream_buffer_size;
  config.send_buffer = stream_buffer_size;
  config.keep_alive = std::chrono::seconds(30);
  config.timeout = std::chrono::seconds(120);
  return config;
}

StreamError error(StreamErrorKind kind, std::string text) { return StreamError{kind, std::move(text)}; }

}  // namespace

struct TunnelStream::Wakers {
  runtime::Notify receive;
  runtime::Notify send;
};

std::uint16_t take_port(NetStackCore& core) noexcept {
  auto advance = [&core] {
    const std::uint16_t p = core.next_port;
    core.next_port = p < 65000 ? static_cast<std::uint16_t>(p + 1) : 40000;
    return p;
  };
  for (int tries = 0; tries < 25001; ++tries) {
    const std::uint16_t p = advance();
    if (!core.stack.port_in_use(p)) return p;
  }
  return advance();  // every port is held: the stack has far more sockets than it can serve
}

TunnelStream::TunnelStream(NetStack stack, netstack::SocketHandle handle)
    : stack_(stack.record()), handle_(handle), wakers_(std::make_shared<Wakers>()) {}

TunnelStream::TunnelStream(TunnelStream&& other) noexcept
    : stack_(std::move(other.stack_)), handle_(other.handle_), wakers_(std::move(other.wakers_)) {}

TunnelStream& TunnelStream::operator=(TunnelStream&& other) noexcept {
  if (this != &other) {
    release();
    stack_ = std::move(other.stack_);
    handle_ = other.handle_;
    wakers_ = std::move(other.wakers_);
  }
  return *this;
}

TunnelStream::~TunnelStream() { release(); }

void TunnelStream::release() noexcept {
  if (!stack_) return;
  {
    std::lock_guard lock(stack_->core_mutex);
    if (netstack::TcpSocket* socket = stack_->core.stack.get(handle_)) {
      socket->set_receive_waker(nullptr);
      socket->set_send_waker(nullptr);
      socket->close(stack_->clock->now());
    }
    stack_->core.closing.push_back(handle_);
  }
  stack_->wake.notify_one();
  stack_.reset();
}

asio::awaitable<Result<TunnelStream, StreamError>> TunnelStream::connect(NetStack stack, Ipv4Address address,
                                                                        std::uint16_t port) {
  const auto& record = stack.record();
  netstack::SocketHandle handle = 0;
  {
    std::lock_guard lock(record->core_mutex);
    NetStackCore& core = record->core;
    const std::uint16_t local = take_port(core);
    netstack::TcpSocket socket(tunnel_socket_config());
    const auto now = record->clock->now();
    if (!socket.connect({core.stack.address(), local}, {address, port}, core.stack.next_initial_sequence(), now)) {
      co_return fail(error(StreamErrorKind::invalid_input, "connect: unaddressable destination"));
    }
    handle = core.stack.add(std::move(socket));
  }
  record->wake.notify_one();
  TunnelStream stream(std::move(stack), handle);
  const auto deadline = stream.stack_->clock->now() + connect_timeout;
  for (;;) {
    {
      std::lock_guard lock(stream.stack_->core_mutex);
      netstack::TcpSocket* socket = stream.stack_->core.stack.get(handle);
      const auto state = socket->state();
      if (state == netstack::TcpState::established || state == netstack::TcpState::close_wait) {
        co_return std::move(stream);
      }
      if (state == netstack::TcpState::closed || state == netstack::TcpState::time_wait) {
        co_return fail(error(StreamErrorKind::connection_refused, "the tunnel connection was refused"));
      }
      socket->set_send_waker([w = stream.wakers_] { w->send.notify_one(); });
    }
    auto& clock = *stream.stack_->clock;
    if (clock.now() >= deadline) {
      co_return fail(error(StreamErrorKind::timed_out, "the tunnel connection timed out"));
    }
    auto waited = co_await runtime::select(runtime::source::notified(stream.wakers_->send),
                                           runtime::source::at(clock, deadline));
    if (!waited) co_return fail(error(StreamErrorKind::timed_out, "the tunnel connection timed out"));
  }
}

asio::awaitable<std::size_t> TunnelStream::read(std::span<std::uint8_t> out) {
  for (;;) {
    {
      std::unique_lock lock(stack_->core_mutex);
      netstack::TcpSocket* socket = stack_->core.stack.get(handle_);
      if (socket == nullptr) co_return 0;
      if (socket->received_size() > 0) {
        const std::size_t n = socket->receive(out);
        lock.unlock();
        stack_->wake.notify_one();  // the freed window can be told at once
        co_return n;
      }
      if (!socket->may_receive()) co_return 0;
      socket->set_receive_waker([w = wakers_] { w->receive.notify_one(); });
    }
    if (!co_await wakers_->receive.notified()) co_return 0;
  }
}

asio::awaitable<Result<std::size_t, StreamError>> TunnelStream::write(std::span<const std::uint8_t> in) {
  for (;;) {
    {
      std::unique_lock lock(stack_->core_mutex);
      netstack::TcpSocket* socket = stack_->core.stack.get(handle_);
      if (socket == nullptr || !socket->may_send()) {
        co_return fail(error(StreamErrorKind::broken_pipe, "the tunnel connection is closed"));
      }
      if (socket->send_room() > 0 || in.empty()) {
        const std::size_t n = socket->send(in);
        lock.unlock();
        stack_->wake.notify_one();
        co_return n;
      }
      socket->set_send_waker([w = wakers_] { w->send.notify_one(); });
    }
    if (!co_await wakers_->send.notified()) {
      co_return fail(error(StreamErrorKind::broken_pipe, "the tunnel connection is closed"));
    }
  }
}

asio::awaitable<void> TunnelStream::shutdown() {
  {
    std::lock_guard lock(stack_->core_mutex);
    if (netstack::TcpSocket* socket = stack_->core.stack.get(handle_)) socket->close(stack_->clock->now());
  }
  stack_->wake.notify_one();
  co_return;
}

bool TunnelStream::was_reset() const {
  std::lock_guard lock(stack_->core_mutex);
  const netstack::TcpSocket* socket = stack_->core.stack.get(handle_);
  return socket != nullptr && socket->was_reset();
}

}  // namespace nimbrel::apptunnel
