/*
 * Checks the tunnel messages and the client that exchanges them with the rendezvous service. The
 * first half encodes samples, compares lengths and bytes, and feeds decode cut, altered and random
 * datagrams. The second half drives a client through hello, challenge and register with times
 * passed in by hand, so no test waits for a clock. The last test recomputes the register tag with
 * python3 and b3sum, which it needs installed.
 */
#include <gtest/gtest.h>

#include "libs/rendezvous_client/rendezvous_client.h"
#include "platform/crypto/random.h"
#include "platform/crypto/tests/hex.h"
#include "testing/run_program.h"

namespace nimbrel::rendezvous_client {
namespace {

using namespace std::chrono_literals;

Key key_of(std::uint8_t b) {
  Key k;
  k.fill(b);
  return k;
}

SocketAddress v6(std::uint8_t last, std::uint16_t port) {
  SocketAddress a;
  a.family = SocketAddress::Family::v6;
  a.address[0] = 0xfd;
  a.address[15] = last;
  a.port = port;
  return a;
}

const SocketAddress here = SocketAddress::v4({192, 0, 2, 7}, 51820);

// The order matters: the length table is matched by index, and messages[1] must stay the IPv4
// challenge.
std::vector<RendezvousMessage> one_of_each() {
  Cookie cookie;
  cookie.fill(0xC0);
  Tag tag;
  tag.fill(0x7A);
  return {
      Hello{key_of(1)},
      Challenge{key_of(2), cookie, here},
      Challenge{key_of(2), cookie, v6(1, 9)},
      Register{key_of(3), cookie, {here, v6(2, 10)}, tag},
      Registered{here, 60},
      Registered{v6(3, 11), 3600},
      Lookup{key_of(4)},
      LookupReply{key_of(5), {here}},
      PeerAddresses{key_of(6), {}},
      Punch{key_of(7)},
      RelayTo{key_of(8), {}},
      RelayFrom{key_of(9), Bytes(1500, 0x42)},
      Error{RendezvousErrorCode::unknown_peer},
  };
}

TEST(TunnelMessages, EachTypeRoundTripsWithTheLengthOfItsLayout) {
  // An address takes 7 bytes for IPv4 (family 1, address 4, port 2) and 19 for IPv6. The first
  // challenge is 6 header + 32 key + 16 cookie + 7 = 61; a register has a count byte after the
  // cookie, hence 55, and ends in a 16-byte tag.
  const std::size_t lengths[] = {96, 61, 73, 55 + 7 + 19 + 16, 15, 27, 38, 39 + 7, 39, 38, 38, 38 + 1500, 7};
  const auto messages = one_of_each();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Bytes datagram = encode(messages[i]);
    EXPECT_EQ(datagram.size(), lengths[i]) << i;
    const auto decoded = decode(datagram);
    ASSERT_TRUE(decoded) << i;
    EXPECT_EQ(*decoded, messages[i]) << i;
  }
  EXPECT_EQ(encode_lookup(key_of(4)), encode(Lookup{key_of(4)}));
  EXPECT_EQ(encode_punch(key_of(7)), encode(Punch{key_of(7)}));
  // Byte layout of a challenge: key, cookie, then family 4, address, port.
  const Bytes challenge = encode(messages[1]);
  EXPECT_EQ(challenge[5], 0x02);
  EXPECT_EQ(challenge[54], 4);
  EXPECT_EQ(Bytes(challenge.begin() + 55, challenge.end()), (Bytes{192, 0, 2, 7, 0xCA, 0x6C}));
}

TEST(TunnelMessages, AddressListsHoldAtMostEight) {
  std::vector<SocketAddress> ten;
  for (std::uint8_t i = 0; i < 10; ++i) ten.push_back(SocketAddress::v4({10, 0, 0, i}, 1000));
  // Encoding keeps the first eight addresses and drops the rest without an error; the count sits
  // at 6 + 32 + 16 = 54.
  const Bytes datagram = encode(Register{key_of(1), {}, ten, {}});
  EXPECT_EQ(datagram[54], 8);
  const auto decoded = decode(datagram);
  ASSERT_TRUE(decoded);
  const auto& addresses = std::get<Register>(*decoded).addresses;
  ASSERT_EQ(addresses.size(), 8u);
  EXPECT_EQ(addresses.back(), ten[7]);
}

TEST(TunnelMessages, DecodeErrorsOfFieldsAddressesAndLists) {
  auto with = [](RendezvousMessage m, auto change) {
    Bytes b = encode(m);
    change(b);
    return b;
  };
  // Offset 6 is the family byte of Registered, 38 the count of LookupReply. Count 9 is over the
  // limit and so malformed, though its addresses are missing too; count 1 without an address is
  // truncated.
  const struct {
    const char* what;
    Bytes datagram;
    std::optional<RendezvousDecodeError> error;
  } cases[] = {
      {"hello of 95 bytes", with(Hello{}, [](Bytes& b) { b.resize(95); }), RendezvousDecodeError::truncated},
      {"hello of 200 bytes", with(Hello{}, [](Bytes& b) { b.resize(200); }), std::nullopt},
      {"family byte 5", with(Registered{here, 1}, [](Bytes& b) { b[6] = 5; }), RendezvousDecodeError::malformed},
      {"three address bytes", with(Registered{here, 1}, [](Bytes& b) { b.resize(10); }), RendezvousDecodeError::truncated},
      {"no lifetime", with(Registered{here, 1}, [](Bytes& b) { b.resize(13); }), RendezvousDecodeError::truncated},
      {"count 9", with(LookupReply{}, [](Bytes& b) { b[38] = 9; }), RendezvousDecodeError::malformed},
      {"count 0", with(LookupReply{}, [](Bytes&) {}), std::nullopt},
      {"count past the end", with(LookupReply{}, [](Bytes& b) { b[38] = 1; }), RendezvousDecodeError::truncated},
      {"register without tag", with(Register{}, [](Bytes& b) { b.resize(b.size() - 1); }), RendezvousDecodeError::truncated},
      {"relay of exactly 38", with(RelayTo{}, [](Bytes&) {}), std::nullopt},
      {"type 9", with(Punch{}, [](Bytes& b) { b[5] = 9; }), RendezvousDecodeError::malformed},
      {"version 2", with(Punch{}, [](Bytes& b) { b[4] = 2; }), RendezvousDecodeError::not_rendezvous},
  };
  for (const auto& c : cases) {
    const auto decoded = decode(c.datagram);
    if (c.error) {
      ASSERT_FALSE(decoded) << c.what;
      EXPECT_EQ(decoded.error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(decoded) << c.what;
    }
  }
}

// Every prefix of every type decodes to a message or an error, never past the datagram
// (the sanitizer builds check the reads); random bytes likewise.
TEST(TunnelMessages, EveryPrefixAndRandomBytesAreSafe) {
  for (const auto& message : one_of_each()) {
    const Bytes full = encode(message);
    for (std::size_t n = 0; n < full.size(); ++n) {
      // A separate allocation of n bytes lets a sanitizer see a read past the prefix, which a view
      // into full would hide.
      const std::vector<std::uint8_t> prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      const auto decoded = decode(prefix);
      if (n < 6) {
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), RendezvousDecodeError::not_rendezvous);
      } else if (!decoded) {
        // A cut relay payload still decodes, only shorter. Other cuts are truncated and not
        // malformed, since the bytes that remain are valid.
        EXPECT_EQ(decoded.error(), RendezvousDecodeError::truncated) << n;
      }
    }
  }
  Bytes junk(200);
  for (int round = 0; round < 20000; ++round) {
    crypto::random_bytes(junk);
    // Without a valid header nearly every round would stop there; the type byte stays random.
    junk[0] = 'N', junk[1] = 'M', junk[2] = 'R', junk[3] = 'V', junk[4] = 1;
    // Sizes run from 0 to 199, so the byte that picks the size is never among those decoded.
    const std::size_t size = junk[199] % 200;
    (void)decode(std::span(junk).first(size));
  }
}

class Client : public ::testing::Test {
 protected:
  Client() : client(SocketAddress::v4({198, 51, 100, 1}, 51821), secret(), {here}) {}
  // Bytes 1 to 32, the secret the Python script in the tag test builds with range(1,33); change
  // both together.
  static crypto::X25519Secret secret() {
    crypto::X25519Secret s;
    for (std::size_t i = 0; i < 32; ++i) s.data()[i] = static_cast<std::uint8_t>(i + 1);
    return s;
  }
  // The key is a real public key, so the exchange can succeed. Cookie and seen_as are the same on
  // each call, so tests call this again for the expected values.
  Challenge challenge() const {
    crypto::X25519Secret service;
    service.data()[0] = 9;
    Challenge c{crypto::x25519_public_key(service), {}, SocketAddress::v4({203, 0, 113, 5}, 40000)};
    c.cookie.fill(0x11);
    return c;
  }
  RendezvousClient client;
  Instant t = Instant{} + 1000h;
};

TEST_F(Client, HelloPacing) {
  EXPECT_TRUE(client.hello(t));
  EXPECT_FALSE(client.hello(t + 500ms));
  EXPECT_TRUE(client.hello(t + 1s));
  // Registered gets no answer and puts the next hello 20 seconds after its arrival: 21.999 s is
  // too early, 22 s is due.
  EXPECT_FALSE(client.handle(Registered{here, 60}, t + 2s));
  EXPECT_FALSE(client.hello(t + 2s + 19999ms));
  EXPECT_TRUE(client.hello(t + 22s));
  // NotRegistered makes the next hello due at once.
  EXPECT_FALSE(client.handle(Error{RendezvousErrorCode::not_registered}, t + 22s));
  // Only 1 ms after the last hello, so the error also overrides the one-second retry gap.
  EXPECT_TRUE(client.hello(t + 22s + 1ms));
}

TEST_F(Client, AChallengeIsAnsweredOnlyWithin10SecondsOfTheHello) {
  ASSERT_TRUE(client.hello(t));
  // Exactly 10 seconds is already too late. The refusal leaves the pending hello alone, which is
  // why the earlier time below still gets an answer.
  EXPECT_FALSE(client.handle(challenge(), t + 10s));
  EXPECT_FALSE(client.seen_as);
  const auto answer = client.handle(challenge(), t + 9900ms);
  ASSERT_TRUE(answer);
  EXPECT_EQ(client.seen_as, challenge().seen_as);
  const auto decoded = decode(*answer);
  ASSERT_TRUE(decoded);
  const auto& reg = std::get<Register>(*decoded);
  EXPECT_EQ(reg.key, client.public_key);
  EXPECT_EQ(reg.cookie, challenge().cookie);
  EXPECT_EQ(reg.addresses, std::vector<SocketAddress>{here});
}

TEST_F(Client, AServiceKeyOfSmallOrderGetsNoRegister) {
  ASSERT_TRUE(client.hello(t));
  Challenge bad = challenge();
  bad.key = Key{};  // the identity point: every X25519 result with it is zero
  EXPECT_FALSE(client.handle(bad, t));
  bad.key = Key{};
  // A point of order four: X25519 clamps secrets to multiples of eight, so the result is zero here
  // too.
  bad.key[0] = 1;
  EXPECT_FALSE(client.handle(bad, t));
}

// The key and tag of a recorded challenge, as b3sum computes them from the X25519 result
// that python3-cryptography gives.
TEST_F(Client, RegisterKeyAndTagAgreeWithB3sum) {
  const auto c = challenge();
  const auto tag = register_tag(client.secret, client.public_key, c, client.addresses);
  ASSERT_TRUE(tag);
  const std::string script =
      "import sys\n"
      "from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey as S, X25519PublicKey as P\n"
      "k=S.from_private_bytes(bytes(range(1,33)))\n"
      "sys.stdout.buffer.write(k.exchange(P.from_public_bytes(bytes.fromhex(sys.argv[1]))))\n";
  const auto shared = nimbrel::testing::program_output({"python3", "-c", script, crypto::testing::hex(c.key)});
  ASSERT_TRUE(shared);
  const auto key_hex = nimbrel::testing::program_output({"b3sum", "--no-names", "--derive-key", "nimbrel rendezvous register v1"},
                                                       {.input = *shared});
  ASSERT_TRUE(key_hex);
  const auto key = crypto::testing::unhex(key_hex->substr(0, 64));
  Bytes input(client.public_key.begin(), client.public_key.end());
  input.insert(input.end(), c.cookie.begin(), c.cookie.end());
  // The address list as the datagram holds it: count 1, family 4, the four address bytes, port
  // 51820 = 0xCA6C.
  const Bytes list = {1, 4, 192, 0, 2, 7, 0xCA, 0x6C};
  input.insert(input.end(), list.begin(), list.end());
  // With --keyed, b3sum reads its key from standard input, so the data has to come from a file.
  const std::string path = ::testing::TempDir() + "register-input";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(input.data(), 1, input.size(), f);
    // Closing flushes the buffer; b3sum could otherwise read a short file.
    std::fclose(f);
  }
  const auto tag_hex = nimbrel::testing::program_output({"b3sum", "--no-names", "--keyed", path},
                                                       {.input = std::string(key.begin(), key.end())});
  ASSERT_TRUE(tag_hex);
  // The tag is the first 16 bytes of the hash, 32 hex digits.
  EXPECT_EQ(crypto::testing::hex(*tag), tag_hex->substr(0, 32));
}

}  // namespace
}  // namespace nimbrel::rendezvous_client
