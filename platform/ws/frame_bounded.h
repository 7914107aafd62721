#pragma once
// The stream under a client's WebSocket layer: it reads from the socket in large pieces but
// hands the layer above at most the rest of one frame at a time (before the upgrade, at most
// the answer's head), keeping what follows itself. The layer above then never holds a frame
// it has not been asked for, so a whole data frame waiting here can be read at once, without
// a completion posted to the executor for each message.
//
// Only for a peer's unmasked frames (a server's). Used by platform/ws/client.cpp alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/system_error.hpp>

namespace nimbrel::ws::detail {

// The length of a frame's head and payload, once its head is all in `data`.
struct FrameSize {
  std::size_t head = 0;  // 0: the head is not all here yet
  std::uint64_t payload = 0;
};

inline FrameSize frame_size(const unsigned char* data, std::size_t size) {
  if (size < 2) return {};
  const unsigned length7 = data[1] & 0x7f;
  std::size_t head = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) + ((data[1] & 0x80) ? 4 : 0);
  if (size < head) return {};
  std::uint64_t payload = length7;
  if (length7 >= 126) {
    payload = 0;
    const std::size_t bytes = length7 == 126 ? 2 : 8;
    for (std::size_t i = 0; i < bytes; ++i) payload = (payload << 8) | data[2 + i];
  }
  return {head, payload};
}

template <class Next>
class FrameBounded {
 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;
  using ErrorCode = boost::system::error_code;

  template <class... Args>
  explicit FrameBounded(Args&&... args) : next_(std::forward<Args>(args)...) {}

  Next& next_layer() { return next_; }
  const Next& next_layer() const { return next_; }
  executor_type get_executor() { return next_.get_executor(); }

  // The upgrade succeeded: from here on bytes go up frame by frame.
  void start_frames() { framing_ = true; }

  // A whole unfragmented text or binary frame waits at the head: reading it takes no socket
  // read, so it may be read synchronously.
  bool holds_data_frame() const {
    if (!framing_ || frame_left_ != 0) return false;
    const auto* data = static_cast<const unsigned char*>(held_.data().data());
    const std::size_t size = held_.size();
    if (size < 2) return false;
    const unsigned opcode = data[0] & 0x0f;
    if ((data[0] & 0x80) == 0 || (opcode != 1 && opcode != 2)) return false;
    const FrameSize frame = frame_size(data, size);
    return frame.head != 0 && frame.payload <= size - frame.head;
  }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, ErrorCode& ec) {
    ec = {};
    if (boost::asio::buffer_size(buffers) == 0) return 0;
    // Only whole frames held here are read this way: never wait on the socket.
    if (allowed() == 0) {
      ec = boost::asio::error::would_block;
      return 0;
    }
    return hand(buffers);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    ErrorCode ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, ErrorCode& ec) {
    return next_.write_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return next_.write_some(buffers);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(ErrorCode, std::size_t)>(ReadOp<Buffers>{*this, buffers},
                                                                           token, next_);
  }

 private:
  static constexpr std::size_t kReadPiece = 64 * 1024;

  template <class Buffers>
  struct ReadOp {
    FrameBounded& self;
    Buffers buffers;
    enum { starting, reading, posted } step = starting;
    std::size_t handed = 0;

    template <class Self>
    void operator()(Self& op, ErrorCode ec = {}, std::size_t n = 0) {
      switch (step) {
        case starting:
          if (boost::asio::buffer_size(buffers) == 0 || self.allowed() > 0) {
            handed = self.hand(buffers);
            // Never complete inside the initiating call.
            step = posted;
            boost::asio::post(std::move(op));  // to the handler's own executor
            return;
          }
          step = reading;
          self.next_.async_read_some(self.held_.prepare(kReadPiece), std::move(op));
          return;
        case reading:
          self.held_.commit(n);
          if (ec) {
            op.complete(ec, 0);
            return;
          }
          if (self.allowed() == 0) {  // a frame's head came only in part
            self.next_.async_read_some(self.held_.prepare(kReadPiece), std::move(op));
            return;
          }
          op.complete(ErrorCode{}, self.hand(buffers));
          return;
        case posted:
          op.complete(ErrorCode{}, handed);
          return;
      }
    }
  };

  // How many held bytes may go up now; 0 when the socket must be read first.
  std::size_t allowed() {
    const std::size_t size = held_.size();
    if (!framing_ || size == 0) return size;
    if (frame_left_ == 0) {
      const FrameSize frame = frame_size(static_cast<const unsigned char*>(held_.data().data()), size);
      if (frame.head == 0) return 0;
      frame_left_ = frame.head + frame.payload;
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(frame_left_, size));
  }

  // Copies what may go up into `buffers` and drops it here.
  template <class Buffers>
  std::size_t hand(const Buffers& buffers) {
    std::size_t limit = std::min(allowed(), boost::asio::buffer_size(buffers));
    const auto* data = static_cast<const unsigned char*>(held_.data().data());
    if (!framing_ && !head_done_) {
      // Up to the end of the answer's head ("\r\n\r\n"), which may span reads.
      for (std::size_t i = 0; i < limit; ++i) {
        const unsigned char want = (head_matched_ % 2 == 0) ? '\r' : '\n';
        head_matched_ = data[i] == want ? head_matched_ + 1 : (data[i] == '\r' ? 1 : 0);
        if (head_matched_ == 4) {
          head_done_ = true;
          limit = i + 1;
          break;
        }
      }
    }
    const std::size_t n = boost::asio::buffer_copy(buffers, boost::asio::buffer(data, limit));
    held_.consume(n);
    if (framing_) frame_left_ -= n;
    return n;
  }

  Next next_;
  boost::beast::flat_buffer held_;
  bool framing_ = false;
  bool head_done_ = false;        // before framing: the answer's head went up, the rest is its body
  int head_matched_ = 0;          // bytes of "\r\n\r\n" ending what went up
  std::uint64_t frame_left_ = 0;  // bytes of the current frame not yet gone up
};

template <class Next>
void teardown(boost::beast::role_type role, FrameBounded<Next>& stream, boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  using boost::beast::teardown;
  teardown(role, stream.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, FrameBounded<Next>& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  using boost::beast::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace nimbrel::ws::detail
