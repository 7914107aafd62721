/*
 * Pins the byte layouts of list messages and error datagrams, the errors decode gives for bad
 * input, and the address forms the parser takes. Messages go through encode, have chosen bytes
 * checked at fixed offsets, and come back through decode for comparison. Refusals mostly start
 * from a zero-filled datagram with a valid header, cut or stretched around a length limit.
 */
#include <gtest/gtest.h>

#include "libs/rendezvous_client/rendezvous_address.h"
#include "libs/rendezvous_client/rendezvous_message.h"

namespace nimbrel::rendezvous_client {
namespace {

// A size of 6 leaves the bare header; a larger one adds zeros, so a datagram can carry a known
// type at a wrong length.
Bytes header(std::uint8_t type, std::size_t size) {
  Bytes out{'N', 'M', 'R', 'V', 1, type};
  out.resize(size, 0);
  return out;
}

TEST(RendezvousMessage, EachListMessageRoundTripsWithItsLayout) {
  ListId id{};
  id[0] = 0xAB;
  id[31] = 0xCD;
  // The fixed part is 6 header bytes, 32 id, 8 version, 4 total, 4 offset and 64 signature, 118 in
  // all. The signature starts at 54, so its last byte lands at 54 + 63 = 117.
  ListStore store{id, 0x0102030405060708, 3000, 1024, {}, Bytes(1024, 7)};
  store.signature[63] = 9;
  const Bytes stored = encode(store);
  ASSERT_EQ(stored.size(), 118u + 1024u);
  EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 6), (Bytes{'N', 'M', 'R', 'V', 1, 0x30}));
  EXPECT_EQ(stored[38], 0x01);  // version, big-endian
  EXPECT_EQ(stored[45], 0x08);
  EXPECT_EQ(stored[48], 0x0B);  // total 3000 = 0x0BB8
  EXPECT_EQ(stored[52], 0x04);  // offset 1024 = 0x0400
  EXPECT_EQ(stored[117], 9);
  EXPECT_EQ(decode(stored).value(), RendezvousMessage(store));

  const Bytes read = encode(ListRead{id, 70000});
  // 1078 is 54 + 1024, the length of a chunk with full data, so a reader sends as many bytes as
  // the largest chunk holds.
  EXPECT_EQ(read.size(), 1078u);  // whatever the offset
  EXPECT_EQ(encode(ListRead{id, 0}).size(), 1078u);
  EXPECT_EQ(decode(read).value(), RendezvousMessage(ListRead{id, 70000}));

  const ListChunk chunk{id, 5, 10, 0, Bytes{1, 2, 3}};
  EXPECT_EQ(encode(chunk).size(), 57u);
  EXPECT_EQ(decode(encode(chunk)).value(), RendezvousMessage(chunk));
  const ListChunk none{id, 0, 0, 0, {}};
  EXPECT_EQ(decode(encode(none)).value(), RendezvousMessage(none));
}

TEST(RendezvousMessage, ErrorCodesKeepTheirByte) {
  // A code without a name, such as 9, must survive both directions unchanged and not count as
  // malformed.
  for (const std::uint8_t byte : {0, 1, 2, 3, 4, 9, 255}) {
    const Bytes datagram = encode(Error{static_cast<RendezvousErrorCode>(byte)});
    ASSERT_EQ(datagram.size(), 7u);
    EXPECT_EQ(datagram[6], byte);
    EXPECT_EQ(decode(datagram).value(), RendezvousMessage(Error{static_cast<RendezvousErrorCode>(byte)}));
  }
  EXPECT_EQ(to_text(RendezvousErrorCode::not_registered), "NotRegistered");
  EXPECT_EQ(to_text(static_cast<RendezvousErrorCode>(9)), "Other(9)");
}

TEST(RendezvousMessage, DatagramsThatAreNotOneAreRefused) {
  Bytes other_magic = header(0x20, 7);
  other_magic[0] = 'X';
  Bytes version_two = header(0x20, 7);
  version_two[4] = 2;
  Bytes long_store = header(0x30, 118 + 1025);
  Bytes long_chunk = header(0x32, 54 + 1025);
  // A wrong or incomplete header is not_rendezvous, an unknown type or more than 1024 data bytes
  // is malformed, and a known type one byte short of its fixed part is truncated.
  const struct {
    Bytes datagram;
    RendezvousDecodeError error;
  } cases[] = {
      {Bytes{'N', 'M', 'R', 'V', 1}, RendezvousDecodeError::not_rendezvous},
      {other_magic, RendezvousDecodeError::not_rendezvous},
      {version_two, RendezvousDecodeError::not_rendezvous},
      {header(0x09, 40), RendezvousDecodeError::malformed},
      {header(0x33, 1200), RendezvousDecodeError::malformed},
      {header(0x20, 6), RendezvousDecodeError::truncated},
      {header(0x30, 117), RendezvousDecodeError::truncated},
      {header(0x31, 1077), RendezvousDecodeError::truncated},
      {header(0x32, 53), RendezvousDecodeError::truncated},
      {long_store, RendezvousDecodeError::malformed},
      {long_chunk, RendezvousDecodeError::malformed},
  };
  for (const auto& c : cases) {
    const auto decoded = decode(c.datagram);
    ASSERT_FALSE(decoded) << c.datagram.size();
    EXPECT_EQ(decoded.error(), c.error) << c.datagram.size();
  }
  EXPECT_TRUE(decode(header(0x30, 118 + 1024)));
  EXPECT_TRUE(decode(header(0x31, 1500)));  // padding beyond the layout is ignored
}

TEST(RendezvousAddress, AcceptedForms) {
  // Without a port the result is 51821. An unbracketed IPv6 host is taken whole, so its last group
  // is not read as a port.
  const struct {
    std::string_view text;
    std::string host;
    std::uint16_t port;
  } cases[] = {
      {" udp://10.0.0.1:4000/ ", "10.0.0.1", 4000},
      {"rendezvous://10.0.0.1", "10.0.0.1", 51821},
      {"10.0.0.1", "10.0.0.1", 51821},
      {"rv.example.org:5000", "rv.example.org", 5000},
      {"[fd00::1]", "fd00::1", 51821},
      {"fd00::1", "fd00::1", 51821},
      {"[fd00::1]:+443", "fd00::1", 443},
      {"[fd00::1]:0", "fd00::1", 0},
      {"[]", "", 51821},
      {"\u00a0host\u2003", "host", 51821},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_rendezvous_address(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, (RendezvousAddress{c.host, c.port})) << c.text;
  }
}

TEST(RendezvousAddress, RefusedFormsNameTheTextAsGiven) {
  for (const std::string_view text :
       {"tcp://10.0.0.1:4000", "10.0.0.1:0", ":4000", "10.0.0.1:", "10.0.0.1:4000/x", "10.0.0.1:65536",
        "[fd00::1]x", "[fd00::1", "udp://", "10.0.0.1:-1", "10.0.0.1:+", "UDP://host"}) {
    const auto parsed = parse_rendezvous_address(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(),
              "rendezvous URL " + std::string(text) + " is not udp://host:port, host:port or host");
  }
}

}  // namespace
}  // namespace nimbrel::rendezvous_client
