// The sealed list: its keys, its blob, python3-nacl's reading of it, and the server's copy.
#include <gtest/gtest.h>

#include "app/profiles/tests/account_list_fixture.h"
#include "libs/contracts/key_derivation.h"
#include "platform/codec/hex.h"
#include "testing/run_program.h"

namespace nimbrel::app {
namespace {

using testing::AccountListFixture;
using testing::new_seed;

// Pins the format of the sealed account list and the ways of reading it back. A list is written as
// text, sealed under a key derived from the phrase's seed and opened with the same seed; an
// independent Python reader confirms key and layout. The later tests fetch the copy a server
// holds, where a damaged copy still differs from having none, and check which rendezvous addresses
// are used.
AccountList sample() {
  AccountList list;
  list.version = 42;
  list.profiles = {ListProfile{0, "ann", {{"https://a", "01HZY3B8N3M4T5V6W7X8Y9Z0AA", "ann"}}, {}}};
  return list;
}

// Takes any text, so a test can seal something that is not a list and get past the decryption to
// the parsing.
crypto::ByteBuffer seal_text(crypto::ByteView seed, std::string_view text) {
  return seal_account_list(seed, crypto::as_bytes(text)).value();
}

TEST(SealedList, OpensWithItsSeedOnly) {
  const auto seed = new_seed();
  const std::string plain = sample().stored_form();
  const auto blob = seal_text(seed, plain);
  const auto again = seal_text(seed, plain);
  // The blob is a 24-byte nonce, the encrypted text at its own length, and a 16-byte tag: 24 + 16
  // = 40.
  EXPECT_EQ(blob.size(), plain.size() + 40);
  EXPECT_NE(blob, again);  // a fresh nonce each time
  EXPECT_EQ(open_account_list(seed, blob), sample());
  EXPECT_EQ(open_account_list(seed, again), sample());

  auto flipped = blob;
  // Byte 30 lies behind the 24-byte nonce, in the encrypted text, so the change is caught by the
  // tag.
  flipped[30] ^= 1;
  // One byte less than nonce and tag need together, so not even an empty text would fit.
  const crypto::ByteBuffer short_blob(blob.begin(), blob.begin() + 39);
  // The first three fail to decrypt. The last two decrypt properly but hold no list this code
  // reads: one is not JSON, the other has schema 2. Each gives nullopt.
  for (const auto& bad : {flipped, short_blob, seal_text(new_seed(), plain), seal_text(seed, "not a list"),
                          seal_text(seed, R"({"schema":2,"version":1,"profiles":[]})")}) {
    EXPECT_EQ(open_account_list(seed, bad), std::nullopt);
  }
}

TEST(SealedList, Python3NaclOpensItWithTheDerivedKey) {
  const auto seed = new_seed();
  const std::string plain = sample().stored_form();
  const auto blob = seal_text(seed, plain);
  // The script shares no code with the program: the key is HMAC-SHA256 over "account-list" keyed
  // with the seed, the nonce is the first 24 bytes, and there is no associated data. A change to
  // any of these makes stored lists unreadable for existing readers.
  const std::string script =
      "import hmac, hashlib, sys, nacl.bindings as b\n"
      "seed = bytes.fromhex(sys.argv[1]); blob = bytes.fromhex(sys.argv[2])\n"
      "key = hmac.new(seed, b'account-list', hashlib.sha256).digest()\n"
      "sys.stdout.write(b.crypto_aead_xchacha20poly1305_ietf_decrypt(blob[24:], None, blob[:24], key).decode())\n";
  // Seed and blob go as hex because a program argument cannot hold zero bytes.
  const auto out = nimbrel::testing::program_output(
      {"/usr/bin/python3", "-c", script, codec::encode_hex(seed), codec::encode_hex(blob)});
  ASSERT_TRUE(out) << "python3-nacl did not open the list";
  EXPECT_EQ(*out, plain);
}

TEST(SealedList, TheListIdIsTheSigningKeysPublicKey) {
  const auto seed = new_seed();
  const auto key = list_signing_key(seed);
  EXPECT_EQ(key.public_key(), contracts::signing_key_from_seed(seed, "account-list-id").public_key());
  // The label of the sealing key must not lead to the list id, so the two labels have to stay
  // distinct.
  EXPECT_NE(key.public_key(), contracts::signing_key_from_seed(seed, "account-list").public_key());
}

TEST_F(AccountListFixture, FetchServerListReadsWhatTheServerHolds) {
  auto state = make();
  const auto fetch = [&] { return wait(fetch_server_list(state->http, server.url(), token, seed)); };
  EXPECT_EQ(fetch().value(), std::nullopt);  // 404

  const auto blob_text = codec::encode_base64url(seal_text(seed, sample().stored_form()));
  // Version and blob are judged separately: a blob that does not open keeps its version (7), and a
  // version that is not a whole number from zero up (-3, 1.5) reads as 0 without spoiling a good
  // blob.
  const struct {
    std::string body;
    std::uint64_t version;
    bool opens;
  } cases[] = {
      {R"({"version":42,"blob":")" + blob_text + "\"}", 42, true},
      {R"({"version":7,"blob":")" + blob_text + "=\"}", 7, false},  // padded
      {R"({"version":7,"blob":17})", 7, false},
      {R"({"version":-3,"blob":")" + blob_text + "\"}", 0, true},
      {R"({"version":1.5})", 0, false},
      {R"([1,2])", 0, false},
  };
  for (const auto& c : cases) {
    server.inject({"GET", "/api/v1/account-list", fakeserver::Fault::answer(200, c.body), 1});
    const auto copy = fetch();
    // Even an answer that is not an object counts as a copy the server holds. Only the 404 above
    // means that there is none.
    ASSERT_TRUE(copy && *copy) << c.body;
    EXPECT_EQ((*copy)->version, c.version) << c.body;
    EXPECT_EQ((*copy)->list.has_value(), c.opens) << c.body;
  }
  // Other failures are errors, so a caller cannot mistake a server that is down for one without a
  // copy.
  server.inject({"GET", "/api/v1/account-list", fakeserver::Fault::answer(503, ""), 1});
  EXPECT_EQ(fetch().error().code, ErrorCode::unavailable);
  const auto refused = wait(fetch_server_list(state->http, server.url(), "wrong", seed));
  EXPECT_EQ(refused.error().code, ErrorCode::unauthorized);
}

TEST_F(AccountListFixture, RendezvousAddressesComeFromTheEnvironmentOrTheSettings) {
  const auto tunnel = [](std::optional<std::string> rendezvous) {
    TunnelRecord record;
    record.rendezvous = std::move(rendezvous);
    return record;
  };
  Prefs prefs;
  // Added out of order, with one address named twice and one tunnel without an address. The result
  // starts with the built-in address, then has rv.a once and rv.b.
  prefs.app_tunnels["https://b"] = tunnel("rv.b:7000");
  prefs.app_tunnels["https://a"] = tunnel("rv.a:7000");
  prefs.app_tunnels["https://c"] = tunnel("rv.a:7000");
  prefs.app_tunnels["https://d"] = tunnel(std::nullopt);
  auto state = make(prefs);
  EXPECT_EQ(rendezvous_addresses(*state),
            (std::vector<std::string>{"rendezvous.nimbrel.app:51821", "rv.a:7000", "rv.b:7000"}));
  **state->rendezvous.write() = std::vector<std::string>{};
  // A list that is set replaces both the built-in address and the tunnels' addresses. Set but
  // empty therefore means no address at all, not a return to the defaults.
  EXPECT_TRUE(rendezvous_addresses(*state).empty());
  **state->rendezvous.write() = std::vector<std::string>{"x:1"};
  EXPECT_EQ(rendezvous_addresses(*state), std::vector<std::string>{"x:1"});
}

}  // namespace
}  // namespace nimbrel::app
