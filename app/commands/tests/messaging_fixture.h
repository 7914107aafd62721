/*
 * Sets up ada and bob in the fake server's model with one shared vault, then enrols a device for
 * each: seeds go into its keychain, their public halves and a token come from or go to the server,
 * and an AppState is built over both. The order matters, because enrolment reads the user ids and
 * the vault id that the model gave out. Tests then run commands on a device through `run` or `ok`
 * and look at the server's side through `conversation` and `requests_to`.
 */
#pragma once
// Two devices of two accounts on one fake server, sharing one vault: each its own data
// folder, keychain (device and main seeds, session token) and state, for the messaging
// commands end to end.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/command_row.h"
#include "app/commands/messages_commands.h"
#include "app/servers/account_keys.h"
#include "app/vaults/vault_lookup.h"
#include "app/state/tests/state_test_support.h"
#include "libs/contracts/key_derivation.h"
#include "libs/contracts/key_labels.h"
#include "platform/codec/base64.h"
#include "testing/fakeserver/auth_routes.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/mls_conversations.h"

namespace nimbrel::app::testing {

inline constexpr std::string_view messaging_server_id = "01HZX3Q7N7B0V5Y8K4W2C6M9SV";  // VaultAdmin's default

struct MessagingDevice {
  // Declared before `state`, so the folder is destroyed after the device's own hold on the state
  // that was given its path.
  TempDir dir;
  std::shared_ptr<keychain::MemoryKeychain> keychain = std::make_shared<keychain::MemoryKeychain>();
  std::string name;
  std::string user_id;  // the model's
  std::string device_id;
  std::shared_ptr<AppState> state;
  // The name joined to the server id, so ada is "ada@01HZX3Q7N7B0V5Y8K4W2C6M9SV".
  std::string user() const { return name + "@" + std::string(messaging_server_id); }
};

struct MessagingFixture : ::testing::Test {
  fakeserver::FakeServer server;
  std::shared_ptr<runtime::BlockingPool> pool = std::make_shared<runtime::BlockingPool>(2);
  runtime::IoRunner runner{2};
  std::string vault;
  MessagingDevice a, b;

  MessagingFixture() {
    server.with_model([&](fakeserver::Model& m) {
      for (auto* device : {&a, &b}) {
        device->name = device == &a ? "ada" : "bob";
        device->user_id = m.add_user(device->name);
      }
      // Needs the user ids from the loop above: the vault is made with ada's id, and bob joins it
      // as a member who may edit.
      vault = m.add_vault("Notes", a.user_id);
      m.set_member(vault, b.user_id, fakeserver::Role::edit);
    });
    // Ada gets 1 and bob 2, so their device seeds start at bytes 1 and 2 and their main seeds at
    // 101 and 102: no two of the four are alike.
    std::uint8_t first = 1;
    for (auto* device : {&a, &b}) enrol(*device, first++);
  }
  ~MessagingFixture() override {
    // The fixture lets go of both states before it stops the pool, since each was given that pool
    // for its blocking work.
    a.state.reset();
    b.state.reset();
    pool->stop();
    pool->join();
  }

  // The push relay is the fake server, as the relay's address in the environment would say.
  ProcessEnvironment relay_environment() const {
    ProcessEnvironment environment;
    environment.push_relay = server.url() + "/";
    return environment;
  }

  static std::string seed(std::uint8_t first) {
    std::vector<std::uint8_t> bytes(32);
    // 32 consecutive bytes, wrapping past 255: 1 gives 1 to 32, 250 gives 250 to 255 and then 0 to
    // 25. The same start gives the same seed in every run.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return codec::encode_base64url(bytes);
  }
  static std::string pub_of(const std::string& seed_text, const std::string& label) {
    // The decoded value is taken unchecked, so the text must be valid base64url, as what `seed`
    // returns is.
    const auto bytes = *codec::decode_base64url(seed_text);
    return codec::encode_base64url(contracts::signing_key_from_seed(bytes, label).public_key());
  }

  // `main_first` picks the identity: two devices of one person share it.
  void enrol(MessagingDevice& device, std::uint8_t first, std::optional<std::uint8_t> main_first = {}) {
    const std::string device_seed = seed(first),
                      main_seed = seed(main_first.value_or(static_cast<std::uint8_t>(first + 100)));
    // ASSERT_TRUE returns from the function it stands in and so needs one that returns void, which
    // a constructor is not. A failure here ends only this enrolment and leaves `device.state`
    // null.
    ASSERT_TRUE(device.keychain->set(std::string(device_seed_entry), device_seed));
    ASSERT_TRUE(device.keychain->set(std::string(main_seed_entry), main_seed));
    const std::string device_pub = pub_of(device_seed, contracts::device_key_label(messaging_server_id));
    const std::string identity_pub = pub_of(main_seed, contracts::server_identity_key_label(messaging_server_id));
    std::string token;
    fakeserver::with_fake_auth(server, [&](fakeserver::FakeAuth& auth, fakeserver::Model& m) {
      auth.accounts[device.user_id] = {device.user_id, device.name, identity_pub};
      // The model gives out the device id, so this comes before the auth entry and the token,
      // which are both made from it.
      device.device_id = m.add_device(device.user_id, device.name + "'s laptop");
      auth.devices[device.device_id] = {device.device_id, device.user_id, device_pub, device.name, ""};
      token = m.issue_token(device.device_id);
    });
    // The key carries the server's address without a trailing slash, the same text that goes into
    // the server record and the vault record below.
    ASSERT_TRUE(device.keychain->set("token:" + server.url(), token));
    Prefs prefs;
    prefs.servers.push_back(server_record(server.url(), messaging_server_id));
    prefs.servers.back().username = device.name;
    prefs.device_name = device.name + "'s laptop";
    VaultRecord record;
    record.id = ulid(vault);
    record.server = server.url();
    // The registry takes its copy of `record` here, while the summary is still unset. The summary
    // is filled in afterwards and reaches the state through `register_vault_access`.
    AppStateParts parts{.data_dir = device.dir.path(),
                        .keychain = device.keychain,
                        .blocking = pool,
                        .http = test_client(),
                        .events = std::make_shared<RecordingSink>(),
                        .prefs = std::move(prefs),
                        .registry = {record},
                        .headless = true,
                        .environment = relay_environment(),
                        .now = utc_now()};
    device.state = std::make_shared<AppState>(std::move(parts));
    record.summary = {{"role", "edit"}, {"via", "member"}, {"home", {{"serverId", messaging_server_id}}}};
    register_vault_access(*device.state, record);
  }

  // Runs one command of `device` to its end; its answer as the command table writes it.
  template <class F, class Args>
  Result<nlohmann::json, ShellError> run(MessagingDevice& device, F command, Args args) {
    auto outcome = runner.block_on(command(device.state, std::move(args)));
    // Two results are nested. The outer one fails when the task itself did not finish, which no
    // test expects, so it throws; the inner one is the command's own error and goes back to the
    // caller to compare.
    if (!outcome) throw std::runtime_error("task: " + outcome.error().message());
    if (!*outcome) return fail(std::move(outcome->error()));
    return commands::to_answer(std::move(**outcome));
  }
  template <class F, class Args>
  nlohmann::json ok(MessagingDevice& device, F command, Args args) {
    auto answer = run(device, command, std::move(args));
    if (!answer) {
      // ADD_FAILURE marks the test as failed without leaving it, so the caller goes on with a JSON
      // null for an answer.
      ADD_FAILURE() << to_text(answer.error().code) << ": " << answer.error().message();
      return nullptr;
    }
    return std::move(*answer);
  }

  fakeserver::MlsConversation conversation(const std::string& id) {
    return server.with_model(
        [&](fakeserver::Model&) { return server.extension<fakeserver::MlsConversations>().conversation(id); });
  }
  std::size_t requests_to(std::string_view method, std::string_view path_part) {
    std::size_t n = 0;
    for (const auto& each : server.requests()) {
      // The path is matched anywhere, not as a whole: "/messages" also counts a request to
      // "/x/messages/7".
      if (each.method == method && each.path.find(path_part) != std::string::npos) ++n;
    }
    return n;
  }
};

}  // namespace nimbrel::app::testing
