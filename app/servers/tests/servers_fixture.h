#pragma once
// A state beside the fake server, with the seeds of an identity in its keychain, for the
// log-in, profile and enrolment tests.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "app/records/ids.h"
#include "app/servers/account_keys.h"
#include "app/state/tests/state_test_support.h"
#include "libs/contracts/key_derivation.h"
#include "libs/contracts/key_labels.h"
#include "platform/codec/base64.h"
#include "testing/fakeserver/auth_routes.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/vault_admin_routes.h"
#include "testing/run_program.h"

namespace nimbrel::app::testing {

inline constexpr std::string_view fake_server_id = "01HZX3Q7N7B0V5Y8K4W2C6M9SV";  // VaultAdmin's default

inline std::string seed_text(std::uint8_t first, std::size_t size = 32) {
  std::vector<std::uint8_t> seed(size);
  for (std::size_t i = 0; i < size; ++i) seed[i] = static_cast<std::uint8_t>(first + i);
  return codec::encode_base64url(seed);
}

inline std::string pub_text(const crypto::Ed25519KeyPair& key) { return codec::encode_base64url(key.public_key()); }

// The tag of a public key given as base64url text.
inline std::string tag_of(std::string_view pub) {
  const auto bytes = *codec::decode_base64url(pub);
  std::array<std::uint8_t, 32> key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return identity_tag(key);
}

// The key a seed text gives under a label, as the server will see it.
inline crypto::Ed25519KeyPair key_from(std::string_view seed, std::string_view label) {
  const auto bytes = *codec::decode_base64url(seed);
  return contracts::signing_key_from_seed(bytes, label);
}

// python3 with python3-cryptography runs `script` with the JSON on its standard input; its
// output, trimmed. Empty when python did not run.
inline std::string python_says(const std::string& script, const nlohmann::json& input) {
  auto run = nimbrel::testing::run_program({"/usr/bin/python3", "-c", script}, {.input = input.dump()});
  if (!run || run->exit_code != 0) return {};
  std::string out = run->output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

struct ServersFixture : ::testing::Test, StateFixture {
  fakeserver::FakeServer server;
  std::shared_ptr<AppState> state;
  std::string device_seed = seed_text(1);
  std::string main_seed = seed_text(100);

  ServersFixture() {
    EXPECT_TRUE(keychain->set(std::string(device_seed_entry), device_seed));
    EXPECT_TRUE(keychain->set(std::string(main_seed_entry), main_seed));
  }
  ~ServersFixture() override {
    state.reset();
    pool->stop();
    pool->join();
  }

  void start(Prefs prefs = {}, bool headless = true) { state = make(std::move(prefs), {}, headless); }

  KeychainAccess access() const { return {pool, keychain}; }

  // The identity key of main profile n on this device.
  std::string main_profile_pub(std::uint32_t n) const {
    const auto seed = *codec::decode_base64url(main_seed);
    const auto profile = main_profile_seed(seed, n);
    return pub_text(contracts::signing_key_from_seed(profile.view(), contracts::identity_key_label));
  }
  // The per-server identity key of an account made before profiles.
  std::string server_identity_pub() const {
    return pub_text(key_from(main_seed, contracts::server_identity_key_label(fake_server_id)));
  }
  std::string device_pub() const { return pub_text(key_from(device_seed, contracts::device_key_label(fake_server_id))); }

  std::optional<std::string> entry(const std::string& name) {
    auto value = keychain->get(name);
    return value ? *value : std::nullopt;
  }
  std::vector<fakeserver::LoggedRequest> sent(std::string_view path_part) {
    std::vector<fakeserver::LoggedRequest> out;
    for (auto& each : server.requests()) {
      if (each.path.find(path_part) != std::string::npos) out.push_back(each);
    }
    return out;
  }
  static std::string code_and_message(const ShellError& e) {
    return std::string(to_text(e.code)) + ": " + e.message();
  }
};

}  // namespace nimbrel::app::testing
