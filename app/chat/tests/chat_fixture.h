/*
 * Shares one fake server across a test suite and gives each test its own user, device, token and
 * state on it. SetUp writes the token to the keychain under the server's address and lists the
 * server in the preferences, which is what the code under test needs to reach it. The helpers then
 * create conversations on either side, run coroutines to their end and count the requests that the
 * server logged.
 */
#pragma once
// A state with a chat database, enrolled on the fake server as "ada" (token in the keychain),
// for the chat store's server side and the chat commands.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/chat/chat_store.h"
#include "app/state/keychain.h"
#include "app/state/tests/state_test_support.h"
#include "testing/fakeserver/chat_routes.h"
#include "testing/fakeserver/fake_server.h"

namespace nimbrel::app::chat::testing {

inline constexpr std::string_view server_id = "01HZX3Q7N7B0V5Y8K4W2C6M9AC";

class ChatFixture : public ::testing::Test {
 protected:
  // Created before the suite's first test and reset after its last, so what one test adds to the
  // server's model is not removed here for the next.
  static inline std::unique_ptr<fakeserver::FakeServer> shared;
  static void SetUpTestSuite() { shared = std::make_unique<fakeserver::FakeServer>(); }
  static void TearDownTestSuite() { shared.reset(); }

  void SetUp() override {
    app::testing::no_proxy_for_loopback();
    // Requests logged or faults left over by an earlier test would otherwise spoil this one's
    // counts and answers.
    server.clear_log();
    server.clear_faults();
    server.with_model([&](fakeserver::Model& m) {
      user = m.add_user("ada");
      device = m.add_device(user, "laptop");
      token = m.issue_token(device);
    });
    ASSERT_TRUE(fixture.keychain->set(token_entry(server.url()), token));
    Prefs prefs;
    prefs.servers = {app::testing::server_record(server.url(), server_id)};
    state = make_state(std::move(prefs));
  }

  SharedState make_state(Prefs prefs, std::vector<VaultRecord> registry = {}, bool headless = false) {
    auto made = fixture.make(std::move(prefs), std::move(registry), headless);
    // The path is the same for each state made within a test, so a second state opens the same
    // database file.
    auto db = ChatDb::open(fixture.dir / "local.db");
    EXPECT_TRUE(db);
    made->chat_db = *db;
    return made;
  }

  template <class T>
  T wait(asio::awaitable<T> body) {
    return fixture.wait(std::move(body));
  }

  std::string device_conversation(std::string endpoint = "device:fake", std::optional<std::string> vault = {}) {
    ConversationSummary s;
    s.id = codec::Ulid::generate().to_string();
    s.title = "New conversation";
    s.vault = std::move(vault);
    s.endpoint = std::move(endpoint);
    s.updated_at = chat_time_text();
    s.where = "device";
    EXPECT_TRUE(wait(create_conversation(state->chat_db, s)));
    return s.id;
  }
  std::string server_conversation(std::string title = "On the server", std::string endpoint = "p1") {
    fakeserver::FakeChatConversation c;
    c.user = user;
    c.title = std::move(title);
    c.endpoint = std::move(endpoint);
    return fakeserver::add_chat_conversation(server, std::move(c));
  }
  void append(const std::string& conversation, std::string role, std::string content) {
    // Any role other than "assistant" becomes a user message here, while the store receives the
    // role text as given.
    agent::Message m{role == "assistant" ? agent::Role::assistant : agent::Role::user, {agent::Part::text(content)}};
    EXPECT_TRUE(wait(append_chat_message(state->chat_db, conversation, std::move(role), content,
                                         nlohmann::json::array(), nlohmann::json::array(), m)));
  }
  std::size_t requests(std::string_view method, std::string_view path_start) {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.method == method && r.path.starts_with(path_start);
    return n;
  }

  app::testing::StateFixture fixture;
  // Bound when the test object is constructed, so SetUpTestSuite must have filled the shared
  // pointer by then.
  fakeserver::FakeServer& server = *shared;
  std::string user, device, token;
  SharedState state;
};

// An unexpected success is recorded as a test failure and yields a placeholder error, so the
// caller's comparison can still run.
template <class T>
ShellError error_of(const Result<T, ShellError>& result) {
  if (result) {
    ADD_FAILURE() << "succeeded";
    return ShellError::internal("(no error)");
  }
  return result.error();
}

}  // namespace nimbrel::app::chat::testing
