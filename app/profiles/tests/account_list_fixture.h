#pragma once
// A device with a main seed and one account on the fake server, whose lists go to a fake
// rendezvous service: the fixture of the sync, lookup and restore tests.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/state/keychain.h"
#include "app/profiles/account_list_build.h"
#include "app/profiles/account_list_store.h"
#include "app/state/tests/state_test_support.h"
#include "platform/codec/base64.h"
#include "platform/crypto/random.h"
#include "testing/fakeserver/account_list_routes.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/rendezvous.h"

namespace nimbrel::app::testing {

// The process logger is set up once, by whichever test logs first: this program asks for the
// account lists' debug events from its start (a NIMBREL_LOG of the caller's own wins).
inline const bool account_list_debug_events = [] {
  ::setenv("NIMBREL_LOG", "info,nimbrel_lib::profiles=debug", 0);
  return true;
}();

inline crypto::ByteBuffer new_seed() {
  crypto::ByteBuffer seed(32);
  crypto::random_bytes(seed);
  return seed;
}

inline rendezvous_client::ListId list_id_of(crypto::ByteView seed) { return list_signing_key(seed).public_key(); }

struct AccountListFixture : ::testing::Test, StateFixture {
  fakeserver::FakeServer server;
  fakeserver::FakeRendezvous rendezvous;
  std::string user;
  std::string token;
  crypto::ByteBuffer seed = new_seed();
  static constexpr std::string_view server_id = "01HZY3B8N3M4T5V6W7X8Y9Z0AA";
  static constexpr std::string_view profile_id = "01HZY3B8N3M4T5V6W7X8Y9Z0P0";

  AccountListFixture() {
    server.with_model([&](fakeserver::Model& m) {
      user = m.add_user("ann");
      token = m.issue_token(m.add_device(user, "laptop"));
    });
  }

  // The pool's jobs end while the runner they report to still lives.
  ~AccountListFixture() override {
    pool->stop();
    pool->join();
  }

  void keep(std::string_view name, std::string_view value) { ASSERT_TRUE(keychain->set(name, value)); }

  // Main seed, profile 0, the account on the fake server with its token, the rendezvous.
  std::shared_ptr<AppState> device(bool headless = true) {
    keep("main-seed", codec::encode_base64url(seed));
    keep(token_entry(server.url()), token);
    Prefs prefs;
    prefs.profiles = {ProfileRecord{std::string(profile_id), 0, "ann", "TAG0", PhraseKind::main}};
    ServerRecord record = server_record(server.url(), server_id);
    record.profile = std::string(profile_id);
    prefs.servers = {record};
    auto state = make(std::move(prefs), {}, headless);
    **state->rendezvous.write() = std::vector<std::string>{rendezvous.address()};
    return state;
  }

  std::optional<AccountList> server_copy() {
    const auto copy = fakeserver::account_list_copy(server, user);
    if (!copy) return std::nullopt;
    auto blob = codec::decode_base64url(copy->blob);
    if (!blob) return std::nullopt;
    return open_account_list(seed, *blob);
  }
  std::optional<AccountList> rendezvous_copy(crypto::ByteView phrase_seed) {
    const auto held = rendezvous.list(list_id_of(phrase_seed));
    if (!held) return std::nullopt;
    return open_account_list(phrase_seed, held->blob);
  }
};

}  // namespace nimbrel::app::testing
