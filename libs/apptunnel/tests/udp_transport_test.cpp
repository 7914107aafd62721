#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "libs/apptunnel/udp_transport.h"
#include "platform/runtime/tests/support.h"

namespace nimbrel::apptunnel {
namespace {

namespace asio = runtime::asio;

TEST(UdpTransport, BindsAnyPortSendsWithoutWaitingAndReceives) {
  asio::io_context context;
  auto transport = UdpTransport::bind(context.get_executor(), udp::endpoint(udp::v4(), 0));
  ASSERT_TRUE(transport);
  const auto local = (*transport)->local_address();
  ASSERT_TRUE(local);
  EXPECT_EQ(local->address().to_string(), "0.0.0.0");
  EXPECT_NE(local->port(), 0);

  // To ourselves on the loopback: the datagram and its source come back.
  const udp::endpoint self(asio::ip::make_address("127.0.0.1"), local->port());
  const std::vector<std::uint8_t> hello{1, 2, 3};
  ASSERT_EQ((*transport)->send_to(hello, self).value_or(0), 3u);
  std::vector<std::uint8_t> buffer(65600);
  auto got = runtime::test_support::start(context, [&]() { return (*transport)->receive(buffer); });
  auto outcome = runtime::test_support::finish(context, got);
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ((**outcome).first, 3u);
  EXPECT_EQ((**outcome).second.port(), local->port());

  // A burst already queued is drained without waiting, in order, and then nothing is there.
  for (std::uint8_t i = 1; i <= 3; ++i) {
    ASSERT_EQ((*transport)->send_to(std::vector<std::uint8_t>(i, i), self).value_or(0), i);
  }
  for (std::uint8_t i = 1; i <= 3; ++i) {
    const auto queued = (*transport)->try_receive(buffer);
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->first, i);
    EXPECT_EQ(buffer[0], i);
    EXPECT_EQ(queued->second.port(), local->port());
  }
  EXPECT_FALSE((*transport)->try_receive(buffer));

  // An IPv6 destination from the IPv4 socket: the system's error, returned.
  const auto v6 = (*transport)->send_to(hello, udp::endpoint(asio::ip::make_address("::1"), 9));
  ASSERT_FALSE(v6);

  // Filling the send buffer never blocks: a send the socket cannot take answers would_block
  // at once (the loopback may drain fast enough that none is refused).
  const std::vector<std::uint8_t> big(60000, 7);
  const udp::endpoint nowhere(asio::ip::make_address("127.0.0.1"), 9);
  std::error_code last;
  for (int i = 0; i < 100000 && !last; ++i) {
    auto sent = (*transport)->send_to(big, nowhere);
    if (!sent) last = sent.error();
  }
  if (last) {
    EXPECT_EQ(last, std::make_error_code(std::errc::operation_would_block)) << last.message();
  }
}

}  // namespace
}  // namespace nimbrel::apptunnel
