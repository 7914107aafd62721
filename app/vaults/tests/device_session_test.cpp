/*
 * Checks where a device session's token comes from, how its requests are built and what a renewal
 * changes. The fixture keeps a state with one server over a test keychain; a test stores a token,
 * opens a session and drives the coroutines with f.wait. Renewal tests first rebuild the state
 * with a renewal of their own, then open the session from it. The last tests call the endpoint
 * refresh and the renewal listener directly.
 */
#include "app/vaults/device_session.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "app/state/keychain.h"
#include "app/state/tests/state_test_support.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::app {
namespace {

using namespace testing;

const codec::Ulid server_a = ulid("01H0000000000000000000000A");

struct DeviceSessionTest : ::testing::Test {
  // Declared before the state, so the pool and keychain it provides are destroyed after it.
  StateFixture f;
  std::shared_ptr<AppState> state;

  DeviceSessionTest() { make_state(); }

  void make_state() {
    Prefs prefs;
    prefs.servers = {server_record("https://a.example", "01H0000000000000000000000A")};
    state = f.make(std::move(prefs));
  }
  // The state built anew with `renewal` as the renewal of its sessions.
  void renew_with(DeviceRenewal renewal) {
    // Must be set before make_state, which builds the state that uses it. The keychain belongs to
    // the fixture, so stored tokens survive the rebuild.
    f.device_renewal = [renewal = std::move(renewal)](std::weak_ptr<AppState>) {
      return std::make_shared<const DeviceRenewal>(renewal);
    };
    make_state();
  }

  // The id stays the same whatever the url, so a test can open a url that the settings do not
  // hold.
  std::shared_ptr<DeviceSession> open(std::string url) {
    auto session = f.wait(open_device_session(state, server_record(std::move(url), "01H0000000000000000000000A")));
    EXPECT_TRUE(session) << session.error().message();
    return session ? *session : nullptr;
  }
  std::optional<ServerEndpointEntry> endpoint() { return f.wait(state->endpoints->server_endpoint(server_a)); }
  // Waits for the detached endpoint refresh a renewal started.
  void settle() {
    // Polls for at most 2000 times 5 ms, about ten seconds, and returns quietly on a timeout;
    // callers assert the endpoint afterwards.
    for (int i = 0; i < 2000 && !endpoint(); ++i) f.wait(runtime::sleep_for(std::chrono::milliseconds(5)));
  }
};

TEST_F(DeviceSessionTest, TheTokenComesFromTheKeychainAndRidesTheRoute) {
  ASSERT_TRUE(f.keychain->set(token_entry("https://a.example"), "tok-a"));
  // The token was stored under the url without slashes, so finding it shows that trailing slashes
  // are dropped for the key, as they are for the request url below.
  auto session = open("https://a.example//");
  EXPECT_EQ(session->token(), "tok-a");
  EXPECT_EQ(session->server, "https://a.example//");  // as stored

  auto request = session->request("GET", "/auth/me");
  EXPECT_EQ(request.url, "https://a.example/api/v1/auth/me");
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers[0].value, "Bearer tok-a");
  EXPECT_TRUE(request.headers[0].sensitive);

  // The route is asked anew for each request.
  (*state->tunnels.routes->write())->emplace("https://a.example", "http://10.9.0.1:80");
  EXPECT_EQ(session->api_url("/vaults"), "http://10.9.0.1:80/api/v1/vaults");

  // Without an entry the token is empty and no header is sent.
  auto bare = open("https://b.example");
  EXPECT_EQ(bare->token(), "");
  EXPECT_TRUE(bare->request("GET", "/x").headers.empty());
}

TEST_F(DeviceSessionTest, AKeychainFailureEndsTheOpen) {
  auto broken = std::make_shared<FailingKeychain>(FailingKeychain::Failing{.get = {"token:https://a.example"}});
  // Built from parts so that the failing keychain takes the place of the fixture's.
  AppStateParts parts{.data_dir = f.dir.path(), .keychain = broken, .blocking = f.pool, .http = test_client(),
                      .events = f.sink, .now = utc_now()};
  auto broken_state = std::make_shared<AppState>(std::move(parts));
  auto session = f.wait(open_device_session(broken_state, server_record("https://a.example/", "01H0000000000000000000000A")));
  // The error names the key without the slash that the record's url carries.
  EXPECT_EQ(session, fail(ShellError::internal("keychain token:https://a.example: the store is locked")));
}

TEST_F(DeviceSessionTest, WithoutARenewalSlotNothingIsRenewed) {
  ASSERT_TRUE(f.keychain->set(token_entry("https://a.example"), "old"));
  auto session = open("https://a.example");
  using Answer = Result<std::optional<std::string>, syncclient::SyncError>;
  // No renewal is a successful answer holding no token, distinct from an error.
  EXPECT_EQ(f.wait(session->renew()), Answer(std::nullopt));
  EXPECT_EQ(session->token(), "old");
}

TEST_F(DeviceSessionTest, ARenewalIsStoredKeptAndRefreshesTheServersEndpoints) {
  ASSERT_TRUE(f.keychain->set(token_entry("https://a.example"), "old"));
  int logins = 0;
  renew_with(DeviceRenewal{[&](const DeviceSession& session) -> syncclient::SyncTask<std::optional<std::string>> {
    ++logins;
    EXPECT_EQ(session.server, "https://a.example/");
    co_return std::optional<std::string>("new");
  }});
  auto session = open("https://a.example/");
  using Answer = Result<std::optional<std::string>, syncclient::SyncError>;
  EXPECT_EQ(f.wait(session->renew()), Answer(std::optional<std::string>("new")));
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(session->token(), "new");
  // The new token replaces the old one under the slashless key, so a later open finds it.
  EXPECT_EQ(*f.keychain->get(token_entry("https://a.example")), std::optional<std::string>("new"));
  // The listener got "https://a.example/", which finds the settings' "https://a.example".
  settle();
  ASSERT_TRUE(endpoint());
  EXPECT_EQ(endpoint()->token, "new");
}

TEST_F(DeviceSessionTest, ARefusedOrFailedRenewalKeepsTheOldToken) {
  ASSERT_TRUE(f.keychain->set(token_entry("https://a.example"), "old"));
  // A successful answer without a token stands for a refusal; the second renewal below fails with
  // an error, which renew() passes on unchanged.
  renew_with(DeviceRenewal{[](const DeviceSession&) -> syncclient::SyncTask<std::optional<std::string>> {
    co_return std::optional<std::string>();
  }});
  auto refused = open("https://a.example");
  using Answer = Result<std::optional<std::string>, syncclient::SyncError>;
  EXPECT_EQ(f.wait(refused->renew()), Answer(std::nullopt));

  renew_with(DeviceRenewal{[](const DeviceSession&) -> syncclient::SyncTask<std::optional<std::string>> {
    co_return fail(syncclient::SyncError::offline("no route"));
  }});
  auto failed = open("https://a.example");
  EXPECT_EQ(f.wait(failed->renew()), Answer(fail(syncclient::SyncError::offline("no route"))));
  EXPECT_EQ(failed->token(), "old");
  EXPECT_EQ(*f.keychain->get(token_entry("https://a.example")), std::optional<std::string>("old"));
}

TEST_F(DeviceSessionTest, EndpointsAreRefreshedOnlyForAServerStoredWithoutTrailingSlash) {
  f.wait(refresh_server_endpoints(state, "https://b.example/", "t"));  // not in the settings
  EXPECT_EQ(endpoint(), std::nullopt);

  (void)change_prefs(*state, [](Prefs& prefs) { prefs.servers[0].url = "https://a.example/"; });
  // The argument equals the stored url, yet nothing is refreshed: its slash is dropped before the
  // comparison, while the stored url is compared as it is. In the last step two slashes are
  // dropped and the stored url matches.
  f.wait(refresh_server_endpoints(state, "https://a.example/", "t"));
  EXPECT_EQ(endpoint(), std::nullopt);

  (void)change_prefs(*state, [](Prefs& prefs) { prefs.servers[0].url = "https://a.example"; });
  f.wait(refresh_server_endpoints(state, "https://a.example//", "t"));
  ASSERT_TRUE(endpoint());
  EXPECT_EQ(endpoint()->token, "t");
}

TEST_F(DeviceSessionTest, AListenerStartsNoTaskOnceTheStateIsGone) {
  boost::asio::io_context context;  // run by hand: what the listener posts stays countable
  auto listener = renewal_listener(state, context.get_executor());
  // The url is not in the settings, so the refresh needs no network; what counts is that a task
  // was posted.
  listener("https://unknown.example", "t");  // a refresh that ends at once
  EXPECT_GT(context.poll(), 0u);
  // A poll that runs out of work leaves the context stopped, and a stopped context runs nothing.
  // Without the restart the final zero would hold even if the listener had posted a task.
  context.restart();

  state.reset();
  // This url is in the settings, so the zero comes from the state being gone and not from an
  // unknown server.
  listener("https://a.example", "t");
  EXPECT_EQ(context.poll(), 0u);
}

}  // namespace
}  // namespace nimbrel::app
