/*
 * Builds the server side of the client tests: World registers a user, device, token and vault in
 * the fake server's model, then makes an API whose ServerTokens can get fresh tokens from that
 * same model. put() writes to the model directly, so content can appear without an upload.
 */
#include "libs/syncclient/tests/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "testing/fakeserver/vault_routes.h"

namespace nimbrel::syncclient::testing {

namespace {
// curl honours proxy variables; tests talk to 127.0.0.1 directly.
const bool no_proxy = [] {
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
  return true;
}();
}  // namespace

SyncTask<std::optional<std::string>> ServerTokens::renew() {
  ++renewals;
  // A set failure wins over refuse, and both still count as a renewal.
  if (failure) co_return fail(*failure);
  if (refuse) co_return std::optional<std::string>();
  auto fresh = server_.with_model([&](fakeserver::Model& m) { return m.issue_token(device_); });
  co_return std::optional<std::string>(std::move(fresh));
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    auto v = gen();
    // Each draw gives eight bytes, lowest first; for n = 10 the second draw gives only two.
    for (std::size_t j = 0; j < 8 && i + j < n; ++j) out[i + j] = static_cast<char>(v >> (8 * j));
  }
  return out;
}

http::Client test_client() {
  (void)no_proxy;
  auto client = http::Client::create();
  EXPECT_TRUE(client.has_value());
  return std::move(*client);
}

World::World() {
  server.with_model([&](fakeserver::Model& m) {
    user = m.add_user("tester");
    device = m.add_device(user, "laptop");
    token = m.issue_token(device);
    vault_text = m.add_vault("Notes", user);
  });
  vault = *codec::Ulid::parse(vault_text);
  api = api_with(token);
}

std::shared_ptr<HttpVaultApi> World::api_with(std::string first_token) {
  tokens = std::make_shared<ServerTokens>(server, device, std::move(first_token));
  // The extra slashes make each test also check that the client copes with a base URL ending in
  // them.
  return HttpVaultApi::create(test_client(), server.url() + "//", vault, tokens);
}

std::string World::put(const std::string& path, std::string_view bytes) {
  return server.with_model([&](fakeserver::Model& m) {
    return m.put_bytes(vault_text, path, bytes, contracts::ChangeOrigin::local()).hash.as_str();
  });
}

}  // namespace nimbrel::syncclient::testing
