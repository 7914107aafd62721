/*
 * Seals text from one side of a link to the other and checks who can open it, which inputs are
 * refused and with which error. Each test makes a fresh Pair; a text sealed with one side's secret
 * and the other's public key opens with the roles swapped. The last test compares the format with
 * an independent implementation.
 */
#include "app/identity/link_seal.h"

#include <string>

#include <gtest/gtest.h>

#include "app/identity/tests/identity_test_support.h"
#include "platform/codec/base64.h"
#include "platform/codec/hex.h"
#include "platform/crypto/random.h"

namespace nimbrel::app::identity {
namespace {

using namespace testing;

std::string text_of(const crypto::SecretBuffer& bytes) { return {bytes.begin(), bytes.end()}; }

// The two ends of one link. Both secrets are random, so the tests can't lean on fixed key values.
struct Pair {
  LinkSecret approving = crypto::random_secret<32>();
  LinkSecret joining = crypto::random_secret<32>();
};

// Shared by a wrong key, altered bytes and a refused peer key, so the caller can't tell these
// cases apart.
ShellError does_not_open() { return ShellError::make(ErrorCode::unauthorized, "the sealed identity does not open"); }

TEST(LinkSeal, OpensOnTheOtherSideOnly) {
  Pair keys;
  auto sealed = seal_for_link(keys.approving, link_public_key(keys.joining), bytes_of("{\"v\":2}"));
  ASSERT_TRUE(sealed);
  auto again = seal_for_link(keys.approving, link_public_key(keys.joining), bytes_of("{\"v\":2}"));
  ASSERT_TRUE(again);
  EXPECT_NE(*sealed, *again);  // a fresh nonce each time
  for (const auto& text : {*sealed, *again}) {
    auto opened = open_link_seal(keys.joining, link_public_key(keys.approving), text);
    ASSERT_TRUE(opened);
    EXPECT_EQ(text_of(*opened), "{\"v\":2}");
  }
  // A third secret with the right peer key still fails, as the shared key needs one of the two
  // real secrets.
  const LinkSecret stranger = crypto::random_secret<32>();
  EXPECT_EQ(open_link_seal(stranger, link_public_key(keys.approving), *sealed).error(), does_not_open());
}

TEST(LinkSeal, EmptyPlaintextAndLengthLimits) {
  Pair keys;
  auto sealed = seal_for_link(keys.approving, link_public_key(keys.joining), {});
  ASSERT_TRUE(sealed);
  // With no plaintext only nonce and tag remain: 28 bytes are 224 bits, which take 38 base64url
  // characters without padding.
  EXPECT_EQ(sealed->size(), 38u);
  auto opened = open_link_seal(keys.joining, link_public_key(keys.approving), *sealed);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
  // One byte below that minimum. It gets a message of its own, since the text can be refused
  // before any key is tried.
  const std::string short_value = codec::encode_base64url(crypto::random_array<27>());
  EXPECT_EQ(open_link_seal(keys.joining, link_public_key(keys.approving), short_value).error(),
            ShellError::bad_request("sealed identity is too short"));
}

// Every bit of nonce, ciphertext and tag is covered.
TEST(LinkSeal, AnyFlippedBitFailsToOpen) {
  Pair keys;
  auto sealed = seal_for_link(keys.approving, link_public_key(keys.joining), bytes_of("seed"));
  ASSERT_TRUE(sealed);
  auto raw = codec::decode_base64url(*sealed);
  ASSERT_TRUE(raw);
  // Flips bits in the decoded bytes and encodes them again, so the text stays well formed and only
  // the authentication can fail. Four bytes of plaintext make 32 bytes, hence 256 rounds.
  for (std::size_t bit = 0; bit < raw->size() * 8; ++bit) {
    auto changed = *raw;
    changed[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
    EXPECT_EQ(open_link_seal(keys.joining, link_public_key(keys.approving), codec::encode_base64url(changed)).error(),
              does_not_open())
        << bit;
  }
}

TEST(LinkSeal, MalformedTextsAndKeys) {
  Pair keys;
  const std::string peer = link_public_key(keys.approving);
  auto sealed = seal_for_link(keys.approving, link_public_key(keys.joining), bytes_of("x"));
  ASSERT_TRUE(sealed);
  const ShellError not_base64url = ShellError::bad_request("not base64url");
  const ShellError wrong_size = ShellError::bad_request("ephemeral key must be 32 bytes");
  std::string plus = *sealed, trailing = *sealed;
  // The plus sign belongs to the standard base64 alphabet, not to the URL one.
  plus[3] = '+';
  // 29 bytes take 39 characters, whose last one carries 4 unused bits.
  auto raw = codec::decode_base64url(*sealed);
  std::string odd = codec::encode_base64url(std::span<const std::uint8_t>(raw->data(), 29));
  // B stands for 1 and C for 2, so either sets one of the low two bits. 29 bytes need 232 of the
  // 234 bits in 39 characters, and those two must be zero for an encoding to be accepted.
  odd.back() = odd.back() == 'B' ? 'C' : 'B';
  for (const std::string& text : {*sealed + "=", plus, odd}) {
    EXPECT_EQ(open_link_seal(keys.joining, peer, text).error(), not_base64url) << text;
  }
  // The keys are checked first, whatever the sealed text holds.
  for (std::size_t size : {31u, 33u}) {
    // One byte short and one byte long; the text "%%%" would fail as well, yet the key's error is
    // the one reported.
    const std::string key = codec::encode_base64url(crypto::ByteBuffer(size, 9));
    EXPECT_EQ(open_link_seal(keys.joining, key, "%%%").error(), wrong_size);
    EXPECT_EQ(seal_for_link(keys.joining, key, bytes_of("x")).error(), wrong_size);
  }
  EXPECT_EQ(seal_for_link(keys.joining, peer + "=", bytes_of("x")).error(), not_base64url);
}

// A key of small order makes the X25519 result zero for every secret: nothing may be keyed
// by that.
TEST(LinkSeal, SmallOrderPeerKeyIsRefused) {
  Pair keys;
  for (const std::string& key : {codec::encode_base64url(crypto::ByteBuffer(32, 0)),
                                codec::encode_base64url(crypto::ByteBuffer{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}) {
    EXPECT_EQ(seal_for_link(keys.approving, key, bytes_of("x")).error(), ShellError::internal("seal"));
    // 38 characters decode to 28 bytes, the least that passes the length check, so the refusal
    // comes from the key.
    EXPECT_EQ(open_link_seal(keys.joining, key, std::string(38, 'A')).error(), does_not_open());
  }
}

// libsodium through PyNaCl opens what we seal and seals what we open.
TEST(LinkSeal, AgreesWithPyNaCl) {
  Pair keys;
  const std::string plaintext = "{\"v\":2,\"profiles\":[]}";
  auto sealed = seal_for_link(keys.approving, link_public_key(keys.joining), bytes_of(plaintext));
  ASSERT_TRUE(sealed);
  auto opened = identity_reference({{"op", "open"},
                                    {"secret", codec::encode_hex(keys.joining.view())},
                                    {"peer", link_public_key(keys.approving)},
                                    {"sealed", *sealed}});
  ASSERT_TRUE(opened.is_object()) << "python3 with python3-nacl did not run";
  EXPECT_EQ(opened["plaintext"], codec::encode_hex(bytes_of(plaintext)));

  // Python seals with the joining secret here, so our side opens with the approving one; both
  // directions are covered.
  auto theirs = identity_reference({{"op", "seal"},
                                    {"secret", codec::encode_hex(keys.joining.view())},
                                    {"peer", link_public_key(keys.approving)},
                                    {"plaintext", codec::encode_hex(bytes_of(plaintext))}});
  ASSERT_TRUE(theirs.is_object());
  auto ours = open_link_seal(keys.approving, link_public_key(keys.joining), theirs["sealed"].get<std::string>());
  ASSERT_TRUE(ours);
  EXPECT_EQ(text_of(*ours), plaintext);
  auto public_key = identity_reference({{"op", "public"}, {"secret", codec::encode_hex(keys.joining.view())}});
  EXPECT_EQ(public_key["public"], link_public_key(keys.joining));
}

}  // namespace
}  // namespace nimbrel::app::identity
