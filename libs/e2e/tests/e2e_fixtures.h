#pragma once
// Devices of our own making for the engine tests: an identity key that signs a device
// certificate, the device's signing seed, and engines opened on a temporary file.
#include <gtest/gtest.h>

#include "libs/contracts/device_cert_text.h"
#include "libs/e2e/e2e_engine.h"
#include "platform/codec/base64.h"
#include "platform/crypto/random.h"
#include "testing/temp_dir.h"

namespace nimbrel::e2e::testing {

inline crypto::Ed25519Seed random_seed() {
  crypto::Ed25519Seed seed;
  crypto::random_bytes(seed.writable());
  return seed;
}

inline std::string b64(crypto::ByteView bytes) { return codec::encode_base64url(bytes); }

// A certificate for `device` signed by `identity`, issued at `issued`.
inline DeviceCert sign_cert(const crypto::Ed25519Seed& identity, const crypto::Ed25519Seed& device,
                            std::string name, std::string issued = "2026-01-02T03:04:05Z") {
  const auto identity_pair = crypto::Ed25519KeyPair::from_seed(identity);
  DeviceCert cert{b64(crypto::ed25519_public_key(device)), b64(identity_pair.public_key()),
                  std::move(name), std::move(issued), ""};
  const std::string text = contracts::device_cert_text(
      cert.device_pub, cert.identity_pub, cert.name, *codec::parse_rfc3339(cert.issued));
  const auto sig = identity_pair.sign(
      crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  cert.sig = b64(sig);
  return cert;
}

struct Device {
  crypto::Ed25519Seed identity = random_seed();
  crypto::Ed25519Seed seed = random_seed();
  MemberId member;

  explicit Device(std::string name = "laptop") : member(MemberId::device(sign_cert(identity, seed, std::move(name)))) {}
  // Another device of the same user.
  Device sibling(std::string name) const {
    Device d;
    d.identity = identity;
    d.member = MemberId::device(sign_cert(identity, d.seed, std::move(name)));
    return d;
  }
};

inline StateKey state_key(std::uint8_t fill = 7) {
  crypto::ByteArray<32> bytes;
  bytes.fill(fill);
  return StateKey(bytes);
}

inline constexpr std::string_view account = "https://s1.example";

inline E2eEngine open_engine(const std::filesystem::path& path, const Device& device,
                             std::string acct = std::string(account)) {
  auto engine = E2eEngine::open(path, state_key(), std::move(acct), device.seed, device.member);
  EXPECT_TRUE(engine.has_value()) << engine.error();
  return std::move(*engine);
}

}  // namespace nimbrel::e2e::testing
