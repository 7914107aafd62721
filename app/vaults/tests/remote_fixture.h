#pragma once
// A state whose one vault lives only on a fake server: its record names the server, the
// settings hold the server with this device's id, and the keychain holds the device's token.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state/keychain.h"
#include "app/state/tests/state_test_support.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/vault_lookup.h"
#include "testing/fakeserver/fake_server.h"

namespace nimbrel::app::testing {

inline constexpr std::string_view remote_server_id = "01HZX3Q7N7B0V5Y8K4W2C6M9AC";

struct RemoteFixture : ::testing::Test, StateFixture {
  fakeserver::FakeServer server;
  std::string user, device, token, vault_text;
  codec::Ulid vault;
  SharedState state;

  RemoteFixture() {
    server.with_model([&](fakeserver::Model& m) {
      user = m.add_user("ada");
      device = m.add_device(user, "laptop");
      token = m.issue_token(device);
      vault_text = m.add_vault("Notes", user);
    });
    vault = ulid(vault_text);
  }
  ~RemoteFixture() override {
    state.reset();
    pool->stop();
    pool->join();
  }

  // The state over the vault with the given role, no local copy; `with_token` false leaves
  // the keychain without the server's token.
  void start(std::string_view role = "owner", bool with_token = true) {
    Prefs prefs;
    prefs.servers.push_back(server_record(server.url(), remote_server_id));
    prefs.servers.back().device_id = ulid(device);
    VaultRecord record;
    record.id = vault;
    record.server = server.url();
    record.summary = {{"role", role},
                      {"via", role == "owner" ? "owner" : "member"},
                      {"name", "Notes"},
                      {"home", {{"serverId", remote_server_id}, {"name", "home"}}}};
    if (with_token) {
      ASSERT_TRUE(keychain_set(*keychain, token_entry(server.url()), token));
    }
    state = make(std::move(prefs), {std::move(record)}, true);
    wait(open_all_copies(state));
  }

  contracts::Entry put(std::string_view path, std::string_view bytes) {
    return server.with_model([&](fakeserver::Model& m) {
      return m.put_bytes(vault_text, std::string(path), bytes, contracts::ChangeOrigin::local());
    });
  }
  std::optional<std::string> bytes_of(std::string_view path) {
    return server.with_model([&](fakeserver::Model& m) { return m.file_bytes(vault_text, std::string(path)); });
  }
  CommandVault target() { return CommandVault{vault, ServerCopy{server.url()}}; }
  // The requests below the vault, as "METHOD tail".
  std::vector<std::string> asked() {
    std::vector<std::string> out;
    const std::string prefix = "/api/v1/vaults/" + vault_text + "/";
    for (const auto& r : server.requests()) {
      out.push_back(r.method + " " + (r.path.starts_with(prefix) ? r.path.substr(prefix.size()) : r.path));
    }
    return out;
  }
};

}  // namespace nimbrel::app::testing
