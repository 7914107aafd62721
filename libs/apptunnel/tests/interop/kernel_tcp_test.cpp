// Our TCP engine against the Linux kernel's, through a TUN interface in the test's own
// network namespace.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "libs/apptunnel/tests/interop/peers.h"
#include "libs/apptunnel/tunnel_stream.h"
#include "platform/crypto/hash.h"

namespace nimbrel::apptunnel::interop {
namespace {

namespace asio = runtime::asio;
// The writers and pattern_hash share this size and fill whole chunks even for a short tail, so
// equal seeds give equal bytes at equal offsets.
constexpr std::size_t chunk = 65536;

// Each random number supplies eight bytes. A span of 20 bytes takes 8, 8 and 4, and the rest of
// the third number is dropped.
void fill(std::mt19937_64& g, std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); i += 8) {
    const std::uint64_t v = g();
    std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, out.size() - i));
  }
}

// Generates again what a writer with this seed sends and hashes it, so no copy of the data is
// kept. For 100000 bytes it hashes 65536 and then 34464.
crypto::Sha256Digest pattern_hash(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  crypto::Sha256 h;
  std::vector<std::uint8_t> buffer(chunk);
  for (std::size_t done = 0; done < size; done += chunk) {
    fill(g, buffer);
    h.update(std::span(buffer).first(std::min(chunk, size - done)));
  }
  return h.finalize();
}

// The stream is held by pointer and must outlive the coroutine. A failed write gives false and
// skips the shutdown.
asio::awaitable<bool> write_pattern(TunnelStream* stream, std::size_t size, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  std::vector<std::uint8_t> buffer(chunk);
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(chunk, size - done);
    fill(g, buffer);
    for (std::size_t at = 0; at < n;) {
      // The stream may accept only part of the span; the loop offers the rest again until the
      // whole chunk is taken.
      auto wrote = co_await stream->write(std::span(buffer).subspan(at, n - at));
      if (!wrote) co_return false;
      at += *wrote;
    }
    done += n;
  }
  // The shutdown tells the other side that the data is complete; without it a reader that reads to
  // the end would keep waiting.
  co_await stream->shutdown();
  co_return true;
}

// read() reports a count and no error, so a stream cut short shows only in the total and the hash,
// which the caller must compare.
asio::awaitable<std::pair<std::size_t, crypto::Sha256Digest>> read_all(TunnelStream* stream) {
  crypto::Sha256 h;
  std::vector<std::uint8_t> buffer(chunk);
  std::size_t total = 0;
  for (;;) {
    const std::size_t n = co_await stream->read(buffer);
    if (n == 0) break;
    h.update(std::span(buffer).first(n));
    total += n;
  }
  co_return std::make_pair(total, h.finalize());
}

std::pair<std::size_t, crypto::Sha256Digest> kernel_read_all(int fd) {
  crypto::Sha256 h;
  std::vector<std::uint8_t> buffer(chunk);
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // An error ends the loop just as the end of the stream does; the caller notices it by the
    // shorter total.
    if (n <= 0) break;
    h.update(std::span(buffer).first(static_cast<std::size_t>(n)));
    total += static_cast<std::size_t>(n);
  }
  return {total, h.finalize()};
}

void kernel_write_pattern(int fd, std::size_t size, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  std::vector<std::uint8_t> buffer(chunk);
  for (std::size_t done = 0; done < size; done += chunk) {
    fill(g, buffer);
    const std::size_t n = std::min(chunk, size - done);
    for (std::size_t at = 0; at < n;) {
      const ssize_t w = ::write(fd, buffer.data() + at, n - at);
      // On failure the sending side is not shut down here; the descriptor stays with the caller.
      if (w <= 0) return;
      at += static_cast<std::size_t>(w);
    }
  }
  ::shutdown(fd, SHUT_WR);
}

class KernelTcp : public ::testing::Test {
 protected:
  // With the default shim of 0 packets pass unchanged. The function returns void because
  // ASSERT_TRUE needs that.
  void start(double shim = 0, std::uint64_t seed = 1) {
    auto made = NetStack::create(runner.executor(), own_address, 16);
    ASSERT_TRUE(made);
    stack.emplace(made->first);
    // create() gives the stack and the receiving end of its outgoing packets. The receiver is
    // moved into the TunPeer, which becomes the one that drains it.
    tun = std::make_unique<TunPeer>(runner, *stack, std::move(made->second), shim, seed);
    ASSERT_TRUE(tun->ok()) << "the tests need root and /dev/net/tun";
  }
  void start(SlowLink link, std::uint64_t seed) {
    auto made = NetStack::create(runner.executor(), own_address, 16);
    ASSERT_TRUE(made);
    stack.emplace(made->first);
    tun = std::make_unique<TunPeer>(runner, *stack, std::move(made->second), link, seed);
    ASSERT_TRUE(tun->ok()) << "the tests need root and /dev/net/tun";
  }
  Result<TunnelStream, StreamError> connect(std::uint16_t port) {
    // Two results are folded into one: a task that failed becomes a timed_out error with its own
    // text, and otherwise the stream's own result is passed on.
    auto got = runner.block_on(TunnelStream::connect(*stack, peer_address, port));
    if (!got) return fail(StreamError{StreamErrorKind::timed_out, "task failed"});
    return std::move(*got);
  }

  // `size` bytes each way at once, compared by SHA-256.
  void transfer_both_ways(std::size_t size) {
    std::promise<std::pair<std::size_t, crypto::Sha256Digest>> kernel_got;
    KernelServer server(9001, [&](int fd) {
      // The kernel side sends from a second thread while this one reads. If both sides only wrote,
      // their buffers could fill and neither would get on. Seed 2 marks the kernel's data and seed
      // 1 ours, so echoed data would not match.
      std::thread sender(kernel_write_pattern, fd, size, 2);
      kernel_got.set_value(kernel_read_all(fd));
      // The descriptor is closed once this function returns, so the sender must be finished by
      // then.
      sender.join();
    });
    ASSERT_TRUE(server.ok());
    auto stream = connect(9001);
    ASSERT_TRUE(stream) << stream.error().message();
    bool wrote = false;
    // block_on holds its calling thread, so writing gets a thread of its own while this one reads
    // from the same stream.
    std::thread writer([&] { wrote = runner.block_on(write_pattern(&*stream, size, 1)).value_or(false); });
    auto ours = runner.block_on(read_all(&*stream));
    // Joined before any assertion: wrote is then settled, and a failing ASSERT cannot leave the
    // function with a joinable thread, which would end the process.
    writer.join();
    ASSERT_TRUE(ours);
    EXPECT_TRUE(wrote);
    EXPECT_EQ(ours->first, size);
    EXPECT_EQ(ours->second, pattern_hash(size, 2));
    const auto theirs = kernel_got.get_future().get();
    EXPECT_EQ(theirs.first, size);
    EXPECT_EQ(theirs.second, pattern_hash(size, 1));
  }

  // Destruction runs from the bottom up: tun stops its thread and task before the stack and the
  // runner go.
  runtime::IoRunner runner{3};
  std::optional<NetStack> stack;
  std::unique_ptr<TunPeer> tun;
};

TEST_F(KernelTcp, ConnectsAndAClosedPortIsRefused) {
  start();
  // An empty handler is enough, since only the handshake is tested; the connection is closed right
  // after it is accepted.
  KernelServer server(9000, [](int) {});
  ASSERT_TRUE(server.ok());
  auto open = connect(9000);
  ASSERT_TRUE(open) << open.error().message();
  // Nobody listens on 9009, so the kernel answers the SYN with a reset, which must come out as a
  // refusal and not as a time-out.
  auto closed = connect(9009);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, StreamErrorKind::connection_refused);
  EXPECT_EQ(closed.error().message(), "the tunnel connection was refused");
}

TEST_F(KernelTcp, SixtyFourMebibytesEachWay) {
  start();
  transfer_both_ways(64u << 20);
}

// 3 % of the packets each way dropped, 3 % held behind the next, 3 % doubled. Losses cost
// retransmission time-outs of 200 ms and more, so 8 MiB keeps the test short.
TEST_F(KernelTcp, EightMebibytesEachWayThroughALossyShim) {
  // The seed fixes the losses: one direction draws from seed 7, the other from 8.
  start(0.03, 7);
  transfer_both_ways(8u << 20);
}

// A round trip of 40 ms with 5 % of the packets lost each way: the kernel's SACK blocks
// steer our recovery, ours steer the kernel's, and the window grows past its first size.
TEST_F(KernelTcp, SixteenMebibytesEachWayOverASlowLinkThatLosesOneInTwenty) {
  start(SlowLink{.delay = std::chrono::milliseconds(20), .loss = 0.05}, 5);
  transfer_both_ways(16u << 20);
}

TEST_F(KernelTcp, HalfCloseEachWayAndWritingInCloseWait) {
  start();
  std::promise<std::string> first_heard;
  std::promise<std::string> second_heard;
  KernelServer server(9002, [&](int fd) {
    // Counts the connections so that one server can play both parts. The test opens the second
    // only after it is through with the first, so the order is certain.
    static std::atomic<int> connection{0};
    std::vector<std::uint8_t> buffer(1024);
    if (connection++ == 0) {
      // We close first: the kernel reads to the end, then still answers.
      const auto [n, hash] = kernel_read_all(fd);
      (void)hash;
      first_heard.set_value(std::to_string(n));
      const std::string reply = "after your FIN";
      [[maybe_unused]] auto w = ::write(fd, reply.data(), reply.size());
    } else {
      // The kernel closes first; our write in CloseWait still arrives.
      const std::string hello = "bye";
      [[maybe_unused]] auto w = ::write(fd, hello.data(), hello.size());
      ::shutdown(fd, SHUT_WR);
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      // A failed read gives -1; max turns that into an empty string instead of a backward range.
      second_heard.set_value(std::string(buffer.begin(), buffer.begin() + std::max<ssize_t>(n, 0)));
    }
  });
  ASSERT_TRUE(server.ok());
  {
    auto stream = connect(9002);
    ASSERT_TRUE(stream);
    // write_pattern ends with a shutdown, so our FIN follows the 1000 bytes and the kernel can
    // read to the end.
    ASSERT_TRUE(runner.block_on(write_pattern(&*stream, 1000, 3)).value_or(false));
    EXPECT_EQ(first_heard.get_future().get(), "1000");
    auto reply = runner.block_on(read_all(&*stream));
    // "after your FIN" has 14 bytes: the receiving half still works after we have closed the
    // sending half.
    EXPECT_EQ(reply->first, 14u);
    // The task itself succeeds, hence the outer check; the inner result carries the refusal to
    // write after our own shutdown.
    auto again = runner.block_on(stream->write(std::vector<std::uint8_t>{1}));
    ASSERT_TRUE(again);
    ASSERT_FALSE(*again) ;
    EXPECT_EQ(again->error().message(), "the tunnel connection is closed");
  }
  {
    auto stream = connect(9002);
    ASSERT_TRUE(stream);
    // read_all returns only at the kernel's FIN, so the write that follows is made with the other
    // side already closed for sending.
    auto bye = runner.block_on(read_all(&*stream));
    EXPECT_EQ(bye->first, 3u);
    const std::string answer = "still here";
    auto wrote = runner.block_on(stream->write(std::span(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size())));
    ASSERT_TRUE(wrote && *wrote);
    EXPECT_EQ(**wrote, answer.size());
    EXPECT_EQ(second_heard.get_future().get(), answer);
    EXPECT_FALSE(stream->was_reset());
  }
}

}  // namespace
}  // namespace nimbrel::apptunnel::interop
