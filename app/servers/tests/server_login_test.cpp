// Identifying a server, the challenge log-in and the renewal of a device session's token,
// against the fake server.
#include "app/servers/server_login.h"

#include <gtest/gtest.h>

#include "app/servers/tests/servers_fixture.h"
#include "app/servers/token_renewal.h"
#include "app/vaults/device_session.h"
#include "testing/closed_port.h"

namespace nimbrel::app::testing {
namespace {

using fakeserver::Fault;
using nlohmann::json;

// Dereferenced without a check while the program starts, so fake_server_id must be a well-formed
// ULID.
const codec::Ulid server_ulid = *codec::Ulid::parse(fake_server_id);

// Verifies with python3-cryptography a recorded log-in body: the signature by devicePub over
// the log-in label and nonce, and the certificate by its identityPub.
constexpr const char* verify_login_script = R"(
import base64, json, sys
from datetime import datetime, timezone
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
def key(t): return Ed25519PublicKey.from_public_bytes(base64.urlsafe_b64decode(t + "=" * (-len(t) % 4)))
def raw(t): return base64.urlsafe_b64decode(t + "=" * (-len(t) % 4))
def ok(k, sig, msg):
    try:
        key(k).verify(raw(sig), msg); return True
    except InvalidSignature:
        return False
b = json.load(sys.stdin); c = b["deviceCert"]
issued = datetime.fromisoformat(c["issued"].replace("Z", "+00:00")).astimezone(timezone.utc)
text = "\n".join(["nimbrel-device-cert", c["devicePub"], c["identityPub"], c["name"], issued.strftime("%Y-%m-%dT%H:%M:%SZ")])
login = b"nimbrel-login\n" + b["nonce"].encode()
print(ok(b["devicePub"], b["signature"], login), ok(c["identityPub"], b["signature"], login),
      ok(c["identityPub"], c["sig"], text.encode()), c["devicePub"] == b["devicePub"])
)";

// Runs the real key loading and log-in code against the fake server; a test replaces single
// answers through injected faults.
struct ServerLoginTest : ServersFixture {
  std::string base() const { return server.url(); }
  // A failure to load the keys comes back as the log-in's own error, so a test reads one result
  // for both steps. The default source is main profile 0, the identity that main_profile_pub(0)
  // registers.
  Result<LoginAnswer, ShellError> login(KeySource source = key_source::Main{0}) {
    auto keys = wait(load_account_keys(access(), server_ulid, std::move(source)));
    if (!keys) return fail(keys.error());
    return wait(challenge_login(test_client(), base(), *keys, "laptop"));
  }
  // The fault answers `times` requests for this method and path. With the default of one, the
  // request after it reaches the fake's own route again.
  void answer(std::string method, std::string path, int status, std::string body, int times = 1) {
    server.inject({std::move(method), std::move(path), Fault::answer(status, std::move(body)), times});
  }
};

// Only the id is required. A name that is missing or not a string becomes "server", while a bad id
// fails the whole call.
TEST_F(ServerLoginTest, IdentifyReadsTheIdAndNamesAServerWithoutName) {
  struct Case {
    std::string body;
    std::string expect;  // "id name" or the error
  };
  // An id is 26 characters and is printed in upper case whatever case it came in. The refused ones
  // have 25 characters, 27 characters, or a U, which is not in the ULID alphabet.
  const Case cases[] = {
      {R"({"id":"01hzx3q7n7b0v5y8k4w2c6m9sv","name":"home"})", "01HZX3Q7N7B0V5Y8K4W2C6M9SV home"},
      {R"({"id":"01HZX3Q7N7B0V5Y8K4W2C6M9SV"})", "01HZX3Q7N7B0V5Y8K4W2C6M9SV server"},
      {R"({"id":"01HZX3Q7N7B0V5Y8K4W2C6M9SV","name":7})", "01HZX3Q7N7B0V5Y8K4W2C6M9SV server"},
      {R"({"id":"01HZX3Q7N7B0V5Y8K4W2C6M9S"})", "unavailable: the server did not identify itself"},
      {R"({"id":"01HZX3Q7N7B0V5Y8K4W2C6M9SVV"})", "unavailable: the server did not identify itself"},
      {R"({"id":"01HZX3Q7N7B0V5Y8K4W2C6M9SU"})", "unavailable: the server did not identify itself"},
      {R"({"id":5})", "unavailable: the server did not identify itself"},
      {R"([])", "unavailable: the server did not identify itself"},
      {"", "unavailable: the server did not identify itself"},
  };
  for (const Case& c : cases) {
    // Each pass uses up its own fault, so none is left over for the call after the loop.
    answer("GET", "/api/v1/server", 200, c.body);
    auto identity = wait(identify_server(test_client(), base()));
    const std::string got = identity ? identity->id.to_string() + " " + identity->name : code_and_message(identity.error());
    EXPECT_EQ(got, c.expect) << c.body;
  }
  // The fake's own answer, without a fault.
  auto identity = wait(identify_server(test_client(), base()));
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->id.to_string(), fake_server_id);
}

// Follows one log-in from the account to the recorded request. The signatures are checked by a
// separate implementation, so a mistake shared by the program's own signing and verifying code
// would still show.
TEST_F(ServerLoginTest, TheDeviceKeySignsAndPythonVerifiesTheRecordedLogIn) {
  const std::string user = fakeserver::add_account(server, "ada", main_profile_pub(0));
  auto answer = login();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_FALSE(answer->token.empty());
  EXPECT_EQ(answer->user["id"], user);
  EXPECT_EQ(answer->user["username"], "ada");
  EXPECT_EQ(answer->answer["token"], answer->token);
  // The log-in itself registers the device: the account was added without one, and afterwards it
  // has exactly one, under the key derived from the device seed and the server's id.
  const auto devices = fakeserver::devices_of(server, user);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].device_pub, device_pub());
  EXPECT_EQ(answer->device_id.to_string(), devices[0].device_id);

  json body;
  // The recorded body is fetched inside the callback and checked after it. at(0) throws if the
  // log-in sent no body.
  fakeserver::with_fake_auth(server, [&](fakeserver::FakeAuth& auth, fakeserver::Model&) { body = auth.login_bodies.at(0); });
  EXPECT_EQ(body["deviceName"], "laptop");
  EXPECT_EQ(body["deviceCert"]["identityPub"], main_profile_pub(0));
  // device key signs, identity key does not; identity key signs the certificate of devicePub
  EXPECT_EQ(python_says(verify_login_script, body), "True False True True");
}

// Each injected answer is paired with the log-in right after it, so the order of the statements
// matters. Both steps of the exchange are covered: first the challenge, then the answer to the
// signed nonce.
TEST_F(ServerLoginTest, ChallengeAndAnswerProblems) {
  fakeserver::add_account(server, "ada", main_profile_pub(0));
  answer("POST", "/api/v1/auth/challenge", 200, R"({"nonce":5})");
  EXPECT_EQ(code_and_message(login().error()), "unauthorized: no nonce in the challenge");
  // An empty nonce is signed and sent; this server has not issued it and refuses.
  answer("POST", "/api/v1/auth/challenge", 200, R"({"nonce":""})");
  EXPECT_EQ(code_and_message(login().error()), "unauthorized: unknown or used nonce");
  // The token is present here and the device id is not a ULID; the next case has it the other way
  // round. Both are needed for a log-in to count.
  answer("POST", "/api/v1/auth/login", 200, R"({"token":"t","deviceId":"nope"})");
  EXPECT_EQ(code_and_message(login().error()), "unauthorized: no device id in the answer");
  answer("POST", "/api/v1/auth/login", 200, R"({"deviceId":"01HZX3Q7N7B0V5Y8K4W2C6M9SV"})");
  EXPECT_EQ(code_and_message(login().error()), "unauthorized: no token in the answer");
  // The user object may be missing: the log-in still succeeds and leaves `user` null.
  answer("POST", "/api/v1/auth/login", 200, R"({"token":"t","deviceId":"01HZX3Q7N7B0V5Y8K4W2C6M9SV"})");
  auto bare = login();
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->user.is_null());
  // An identity the server does not know is refused by the server.
  EXPECT_EQ(login(key_source::Main{1}).error().code, ErrorCode::unauthorized);
  // A failing server must not look like a refusal. Token renewal turns unauthorized into "no
  // token", but unavailable into an offline error.
  answer("POST", "/api/v1/auth/login", 503, "");
  EXPECT_EQ(code_and_message(login().error()), "unavailable: the server answered 503");
}

TEST_F(ServerLoginTest, AnAnswerOver64MiBIsNotRead) {
  // The body is 67,108,864 letters and two quotes, so it passes the limit by just two bytes.
  server.on("GET", "/api/v1/server", [](const fakeserver::Request&, fakeserver::Response& res) {
    res.json(200, "\"" + std::string(64 * 1024 * 1024, 'x') + "\"");
  });
  auto identity = wait(identify_server(test_client(), base()));
  ASSERT_FALSE(identity);
  EXPECT_EQ(code_and_message(identity.error()), "unavailable: the server cannot be reached: the answer is too large");
}

// Adds a device session that holds the token "stale" and renews it through the real log-in code.
struct RenewalTest : ServerLoginTest {
  // Filled by the session's on_renewed callback with the URL and the new token; it stays empty
  // when a renewal gives none.
  std::vector<std::pair<std::string, std::string>> renewed;

  std::shared_ptr<DeviceSession> session(std::string url) {
    // The renewal needs a state to read the settings from. A test with settings of its own calls
    // start before session; otherwise the default settings, without a server record, are used.
    if (!state) start();
    return std::make_shared<DeviceSession>(DeviceSession::Parts{
        .token = "stale",
        .server_id = server_ulid,
        .server = std::move(url),
        .device_name = "laptop",
        .routes = {},
        .on_renewed = [this](const std::string& url, const std::string& token) { renewed.emplace_back(url, token); },
        .renewal = std::make_shared<const DeviceRenewal>(device_login_renewal(state)),
        .keychain = keychain,
        .blocking = pool,
        .http = test_client()});
  }
};

// The keychain entry uses the normalized address, while the callback gets the address exactly as
// the session holds it.
TEST_F(RenewalTest, ARenewedTokenIsStoredUnderTheUrlWithoutItsSlash) {
  fakeserver::add_account(server, "ada", server_identity_pub());  // no settings record: the per-server key
  auto s = session(server.url() + "/");
  auto token = wait(s->renew());
  // Two layers are checked: the outer result says that the renewal ran without an error, the inner
  // optional that it brought a token.
  ASSERT_TRUE(token && *token);
  EXPECT_EQ(entry("token:" + server.url()), **token);
  EXPECT_EQ(s->token(), **token);
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_EQ(renewed[0].first, server.url() + "/");
}

// Separates the outcomes a caller must tell apart: a result without a token when the log-in is
// refused or has no keys, and an error when the server cannot be reached.
TEST_F(RenewalTest, NoKeysOrARefusalGiveNoTokenAndAnUnreachableServerIsOffline) {
  auto s = session(server.url());
  // The server knows no such account.
  auto refused = wait(s->renew());
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  // Without a device seed nothing is sent.
  ASSERT_TRUE(keychain->remove(device_seed_entry));
  // The refused log-in above left requests in the log, and the check for an empty log below would
  // trip over them.
  server.clear_log();
  auto keyless = wait(s->renew());
  ASSERT_TRUE(keyless);
  EXPECT_FALSE(*keyless);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(s->token(), "stale");
  EXPECT_FALSE(entry("token:" + server.url()));

  // With the seed back in place the keys load again, so the failure that follows comes from the
  // connection.
  ASSERT_TRUE(keychain->set(std::string(device_seed_entry), device_seed));
  const nimbrel::testing::ClosedPort port;
  auto closed = session(port.url());
  auto offline = wait(closed->renew());
  ASSERT_FALSE(offline);
  EXPECT_TRUE(offline.error().message().starts_with("offline: the server cannot be reached: "))
      << offline.error().message();
  EXPECT_TRUE(renewed.empty());
}

TEST_F(RenewalTest, NoRenewalWhenTheServersIdIsHeldUnderAnotherAddress) {
  // The account exists and its key would be accepted, so the missing token can come only from the
  // check of the server's id.
  fakeserver::add_account(server, "ada", server_identity_pub());
  Prefs prefs;
  // The settings hold the fake server's id under another address than the one the session uses.
  prefs.servers.push_back(server_record("https://home.example", std::string(fake_server_id)));
  start(std::move(prefs));
  auto s = session(server.url());
  server.clear_log();
  auto token = wait(s->renew());
  ASSERT_TRUE(token);
  EXPECT_FALSE(*token);
  // The renewal stops before the challenge, so nothing signed with the account's keys leaves the
  // device.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace nimbrel::app::testing
