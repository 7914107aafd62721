/*
 * Pins down what the linking keys and their fingerprint depend on. The device key follows the seed
 * and the server, while the ephemeral key also changes with the code and the QR key.
 */
#include "app/identity/link_keys.h"

#include <gtest/gtest.h>

#include "app/identity/tests/identity_test_support.h"
#include "libs/contracts/key_derivation.h"
#include "platform/codec/base64.h"
#include "platform/codec/hex.h"
#include "platform/crypto/hash.h"

namespace nimbrel::app::identity {
namespace {

TEST(LinkKeys, FingerprintCoversBothAnnouncedKeys) {
  // The fingerprint is the first 8 bytes of the SHA-256 over both keys joined by a newline, which
  // makes 16 hex digits.
  const auto digest = crypto::sha256(crypto::as_bytes("D\nE"));
  EXPECT_EQ(link_fingerprint("D", "E"), codec::encode_hex(std::span<const std::uint8_t>(digest.data(), 8)));
  EXPECT_EQ(link_fingerprint("D", "E").size(), 16u);
  EXPECT_NE(link_fingerprint("D", "E"), link_fingerprint("D", "F"));
}

// The same scan gives the same keys, so the fingerprint shown before it holds; another code
// or another approving key gives another link secret.
TEST(LinkKeys, NewDeviceKeysFollowTheSeedCodeAndQrKey) {
  const std::string seed(32, 's');
  const std::string server = "01JF0000000000000000000003";
  auto keys = new_device_link_keys(crypto::as_bytes(seed), server, "CODE", "QRKEY");
  auto again = new_device_link_keys(crypto::as_bytes(seed), server, "CODE", "QRKEY");
  EXPECT_EQ(keys.device_pub, again.device_pub);
  EXPECT_EQ(keys.ephemeral_pub, again.ephemeral_pub);
  EXPECT_EQ(keys.ephemeral_pub, link_public_key(keys.secret));
  // Recomputes the device key through the shared derivation, with the label "device" followed
  // directly by the server id.
  EXPECT_EQ(keys.device_pub, codec::encode_base64url(contracts::signing_key_from_seed(
                                 crypto::as_bytes(seed), "device" + server).public_key()));
  EXPECT_NE(new_device_link_keys(crypto::as_bytes(seed), server, "CODE2", "QRKEY").ephemeral_pub, keys.ephemeral_pub);
  EXPECT_NE(new_device_link_keys(crypto::as_bytes(seed), server, "CODE", "QRKEY2").ephemeral_pub, keys.ephemeral_pub);
  // The device key must not move with the code: the device stays the same one on that server
  // however often it scans.
  EXPECT_EQ(new_device_link_keys(crypto::as_bytes(seed), server, "CODE2", "QRKEY").device_pub, keys.device_pub);
}

}  // namespace
}  // namespace nimbrel::app::identity
