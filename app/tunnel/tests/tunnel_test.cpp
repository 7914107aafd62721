// The application's side of the tunnels: the readings of keys and URLs, the enrolment answer,
// the status sentences, the supervisor's port list, and the set-up against the fake server.
#include <gtest/gtest.h>

#include "app/server_access/server_api.h"
#include "app/startup/state_construction.h"
#include "app/state/tests/state_test_support.h"
#include "app/tunnel/tunnel_setup.h"
#include "app/tunnel/tunnel_start.h"
#include "app/tunnel/tunnel_status_report.h"
#include "app/tunnel/tunnel_supervisor.h"
#include "app/tunnel/tunnel_utils.h"
#include "platform/codec/base64.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/tunnel_routes.h"

namespace nimbrel::app {
namespace {

using namespace std::chrono_literals;
using apptunnel::PathKind;

// 32 bytes whose base64 forms hold '+', '/' (standard) and '-', '_' (URL-safe).
const std::array<std::uint8_t, 32> key_bytes = [] {
  std::array<std::uint8_t, 32> k{};
  // The cast keeps the low eight bits, so the values wrap: 0xfb, 0x02, 0x09 and so on. The first
  // byte begins with the bits 111110, which is 62: '+' in the standard alphabet and '-' in the
  // URL-safe one.
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0xfb + i * 7);
  return k;
}();

TEST(TunnelKeys, EitherAlphabetWithOrWithoutPaddingButNeverMixed) {
  const std::string standard = codec::encode_base64(key_bytes);
  const std::string url = codec::encode_base64url(key_bytes);
  // Without these characters the two forms would differ only in padding, and the test would say
  // nothing about the alphabets.
  ASSERT_NE(standard.find_first_of("+/"), std::string::npos);
  ASSERT_NE(url.find_first_of("-_"), std::string::npos);
  EXPECT_EQ(decode_tunnel_key("  " + standard + " "), key_bytes);
  EXPECT_EQ(decode_tunnel_key(url), key_bytes);
  std::string mixed = standard;
  // The '_' written here is not in the search set, so the next line finds the following special
  // character. The text then holds one character peculiar to each alphabet.
  mixed[mixed.find_first_of("+/")] = '_';
  mixed[mixed.find_first_of("+/")] = '+';
  EXPECT_FALSE(decode_tunnel_key(mixed));
  // Well-formed base64 of the wrong length: 31 bytes here and 33 below are both refused, as a key
  // is exactly 32.
  EXPECT_FALSE(decode_tunnel_key(codec::encode_base64(std::span(key_bytes).first(31))));
  const std::array<std::uint8_t, 33> longer{};
  EXPECT_FALSE(decode_tunnel_key(codec::encode_base64(longer)));
}

TEST(TunnelUrls, PortsSchemesAndIpv4Hosts) {
  // A port in the URL wins, otherwise the scheme decides: 80 for http, 443 for https. Colons
  // inside the brackets of an IPv6 host are not taken for a port. An empty port and 65536 give
  // nothing, "+80" is read as 80, and the scheme must be in lower case.
  const std::pair<const char*, std::optional<std::uint16_t>> ports[] = {
      {"http://10.0.0.1", 80},          {"https://10.0.0.1/api", 443}, {"https://10.0.0.1:8443/x", 8443},
      {"http://[fd00::1]:8080", 8080},  {"http://[fd00::1]", 80},      {"http://10.0.0.1:", std::nullopt},
      {"http://10.0.0.1:+80", 80},      {"http://10.0.0.1:65536", std::nullopt},
      {"HTTP://10.0.0.1", std::nullopt}, {"no-scheme", std::nullopt}};
  for (const auto& [url, port] : ports) EXPECT_EQ(url_port(url), port) << url;
  // The second half of the pair says whether the scheme is https.
  EXPECT_EQ(parse_api_url("https://10.72.0.1:8443"), (std::pair<std::uint16_t, bool>{8443, true}));
  EXPECT_EQ(parse_api_url("http://10.72.0.1"), (std::pair<std::uint16_t, bool>{80, false}));
  EXPECT_FALSE(parse_api_url("ftp://10.72.0.1"));
  EXPECT_FALSE(parse_api_url("http://h:99999"));
  EXPECT_EQ(api_host_ipv4("http://10.72.0.1:8787/api")->octets, (std::array<std::uint8_t, 4>{10, 72, 0, 1}));
  // No IPv4 host comes from a name, an IPv6 address, an octet with a leading zero or a text
  // without a scheme.
  for (const char* none : {"http://server.example", "http://[fd00::1]:80", "http://10.072.0.1", "10.72.0.1"}) {
    EXPECT_FALSE(api_host_ipv4(none)) << none;
  }
}

TEST(TunnelEnrolmentAnswer, BadAnswersNameWhatIsMissing) {
  const std::string key = codec::encode_base64(key_bytes);
  auto answer = [&](nlohmann::json patch) {
    nlohmann::json a{{"allowedIp", "10.72.0.5/32"}, {"serverPublicKey", key}, {"endpoint", "127.0.0.1:9"}};
    // A merge patch replaces the members it names and removes those it gives as null. So a null
    // serverPublicKey stands for a missing one, and an empty patch leaves the good answer
    // unchanged.
    a.merge_patch(patch);
    return a;
  };
  const std::string no_address = "the server gave no tunnel address", no_key = "the server gave no tunnel key";
  // The address is judged before the key: an array or null lacks both, yet the message names the
  // address. A /24 range, a leading zero, five octets and a number are all no address, and a
  // 31-byte key counts as no key.
  const std::pair<nlohmann::json, std::string> refused[] = {
      {nlohmann::json::array(), no_address},
      {nullptr, no_address},
      {answer({{"allowedIp", "10.72.0.5/24"}}), no_address},
      {answer({{"allowedIp", "010.72.0.5"}}), no_address},
      {answer({{"allowedIp", "10.72.100.100.1"}}), no_address},
      {answer({{"allowedIp", 5}}), no_address},
      {answer({{"serverPublicKey", codec::encode_base64(std::span(key_bytes).first(31))}}), no_key},
      {answer({{"serverPublicKey", nullptr}}), no_key},
  };
  for (const auto& [body, message] : refused) {
    auto read = read_enrolment_answer(body);
    ASSERT_FALSE(read) << body;
    EXPECT_EQ(read.error().message(), message) << body;
  }
  // Only the address and the key are essential. A repeated /32 is still stripped, and unusable
  // values in the other members read as absent without failing the answer.
  auto ok = read_enrolment_answer(answer({{"allowedIp", "10.72.0.5/32/32"}, {"endpoint", 7}, {"rendezvous", "   "},
                                          {"apiUrl", "ftp://10.72.0.1"}}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->address, "10.72.0.5");
  EXPECT_EQ(ok->endpoint, "");
  // Presence and value are kept apart: a blank rendezvous has its key but no value. Only a missing
  // key, as in the check further down, leaves the question open.
  EXPECT_TRUE(ok->has_rendezvous_key);
  EXPECT_FALSE(ok->rendezvous);
  EXPECT_FALSE(ok->api_url);
  EXPECT_FALSE(read_enrolment_answer(answer({{"rendezvous", 7}}))->rendezvous);
  EXPECT_FALSE(read_enrolment_answer(answer(nlohmann::json::object()))->has_rendezvous_key) << "then /settings is asked";
  EXPECT_FALSE(read_enrolment_answer(answer({{"apiUrl", "http://h:99999"}}))->api_url);
}

TEST(TunnelStatusReport, TheSentenceFollowsTheStatus) {
  const TunnelRecord record{"10.72.0.2", "k", "127.0.0.1:9", "udp://r:1", std::nullopt, std::nullopt, false};
  // This is 2027-01-15T08:00:00Z. A wait of 75 s therefore gives the retry time 08:01:15 expected
  // at the end of the test.
  const codec::UtcTime now = codec::UtcTime{} + std::chrono::seconds(1'800'000'000);
  struct Case {
    apptunnel::TunnelStatus status;
    bool routed;
    std::optional<std::string> stored;
    std::optional<std::string> reason;
    std::string state;
    bool linked;
  };
  apptunnel::TunnelStatus backoff;
  backoff.retry_in = 75s;
  backoff.last_failure = "no answer to data through the tunnel (punched)";
  // A path without `carrying` means the link is up but no data has been answered through it, so
  // the report says linked while the state stays "off".
  apptunnel::TunnelStatus linked;
  linked.path = PathKind::relayed;
  apptunnel::TunnelStatus direct;
  direct.path = direct.carrying = PathKind::direct;
  apptunnel::TunnelStatus punched;
  punched.path = punched.carrying = PathKind::punched;
  apptunnel::TunnelStatus again;
  again.last_failure = "no answer to data through the tunnel (direct)";
  // The failure with a pending retry outranks the stored reason "x". Once the tunnel carries data,
  // a stored reason is shown if there is one, else the search for the API is mentioned, and a
  // routed tunnel needs no reason at all. A last failure without a retry time reads as connecting
  // again.
  const Case cases[] = {
      {backoff, false, "x",
       "no answer to data through the tunnel (punched); using the server's address, next try in 2 min", "off", false},
      {linked, false, std::nullopt, "WireGuard is up (relayed), but the server's API has not answered through it yet",
       "off", true},
      {direct, true, std::nullopt, std::nullopt, "direct", false},
      {punched, false, "the tunnel is up, but the server's API does not answer on its tunnel address",
       "the tunnel is up, but the server's API does not answer on its tunnel address", "punched", false},
      {punched, false, std::nullopt, "connected; finding the server's API", "punched", false},
      {{}, false, std::nullopt, "connecting; using the server's address meanwhile", "off", false},
      {again, false, std::nullopt,
       "connecting again after: no answer to data through the tunnel (direct); using the server's address meanwhile",
       "off", false},
  };
  for (const auto& c : cases) {
    AppTunnelStatus report{.server = "s"};
    describe_running(report, {record, c.status, c.routed, c.stored}, now);
    EXPECT_EQ(report.state, c.state) << c.state;
    EXPECT_EQ(report.linked, c.linked) << c.state;
    // The report's `carrying` follows the route and not the status field of that name: the punched
    // rows carry data in the tunnel, yet expect false because nothing is routed.
    EXPECT_EQ(report.carrying, c.routed) << c.state;
    EXPECT_EQ(report.tunnel_ip, "10.72.0.2");
    EXPECT_EQ(report.reason, c.reason);
  }
  AppTunnelStatus report;
  describe_running(report, {record, backoff, false, std::nullopt}, now);
  EXPECT_EQ(report.retry_at, "2027-01-15T08:01:15Z");
  // Below 50 s the wait is cut to whole seconds but is at least one, so 49.9 s reads "49 s" and
  // 0.4 s reads "1 s". From 50 s on it is rounded up to minutes, so 61 s reads "2 min".
  for (const auto& [wait, text] : {std::pair{49900ms, "49 s"}, {50000ms, "1 min"}, {61000ms, "2 min"}, {400ms, "1 s"}}) {
    EXPECT_EQ(wait_text(wait), text);
  }
}

TEST(TunnelSupervisor, CandidatePortsAndTheIdentityCheck) {
  using Ports = std::vector<std::uint16_t>;
  // The port passed in comes first, then 8787, then the port of the server's URL, with repeats
  // dropped. So 8080 with a URL on 8080 gives 8080 and 8787, not three entries.
  EXPECT_EQ(candidate_ports(std::nullopt, "https://notes.example"), (Ports{8787, 443}));
  EXPECT_EQ(candidate_ports(8080, "http://notes.example:8080"), (Ports{8080, 8787}));
  EXPECT_EQ(candidate_ports(8787, "https://notes.example:9443"), (Ports{8787, 9443}));
  // An https address keeps its port and loses the trailing slash. An http address becomes https
  // without its port, because that port belongs to plain http.
  EXPECT_EQ(tunnel_tls_origin("https://notes.example:9443/"), "https://notes.example:9443");
  EXPECT_EQ(tunnel_tls_origin("http://notes.example:8080"), "https://notes.example");
  const auto id = testing::ulid("01HZX3Q7N7B0V5Y8K4W2C6M9SV");
  EXPECT_TRUE(names_server(R"({"id":"01HZX3Q7N7B0V5Y8K4W2C6M9SV","name":"x"})", id));
  // Another id, an id that is no string, a body that is no object, text that is no JSON and a
  // missing id must all count as a different server, without an exception.
  for (const char* body : {R"({"id":"01HZX3Q7N7B0V5Y8K4W2C6M9SW"})", R"({"id":5})", "[]", "not json", "{}"}) {
    EXPECT_FALSE(names_server(body, id)) << body;
  }
}

// A device of the fake server with its token on this device's keychain.
struct Enrolled {
  // The device and token are made on the fake server first, because the prefs need the device id
  // and the keychain entry needs the token. Both entries are keyed by the fake server's URL.
  Enrolled() {
    fake.with_model([&](fakeserver::Model& m) {
      const auto user = m.add_user("ada");
      device = m.add_device(user, "laptop");
      token = m.issue_token(device);
    });
    fakeserver::enable_fake_tunnel(fake);
    fakeserver::with_fake_tunnel(fake, [&](fakeserver::FakeTunnel& t) { t.endpoint = "127.0.0.1:9"; });
    ServerRecord server = testing::server_record(fake.url(), "01HZX3Q7N7B0V5Y8K4W2C6M9SV");
    server.device_id = testing::ulid(device);
    Prefs prefs;
    prefs.servers.push_back(server);
    state = fixture.make(std::move(prefs), {}, true);
    (void)fixture.keychain->set("token:" + fake.url(), token);
  }
  // Runs while the members still exist, so the tunnels stop before the fixture and the fake server
  // they use are destroyed.
  ~Enrolled() { fixture.wait(stop_all_app_tunnels(state)); }
  // Returns no outcome; tests read it from the stored record, the tunnel map and the reason kept
  // in the state.
  void setup() { fixture.wait(setup_app_tunnel(state, fake.url())); }
  // Returns a copy, since the prefs it is taken from are a local snapshot.
  std::optional<TunnelRecord> record() {
    const Prefs prefs = state->prefs();
    const auto at = prefs.app_tunnels.find(fake.url());
    if (at == prefs.app_tunnels.end()) return std::nullopt;
    return at->second;
  }
  // The dereference assumes that the keychain could be read. An empty optional then means that no
  // key is stored.
  std::optional<std::string> key() { return *fixture.keychain->get("wireguard:" + fake.url()); }
  std::vector<nlohmann::json> enrolments() {
    std::vector<nlohmann::json> out;
    fakeserver::with_fake_tunnel(fake, [&](fakeserver::FakeTunnel& t) { out = t.enrolments; });
    return out;
  }

  // Members are destroyed in reverse order, so `state` lets go of its share before the fixture and
  // the fake server go.
  fakeserver::FakeServer fake;
  testing::StateFixture fixture;
  std::string device, token;
  SharedState state;
};

TEST(TunnelSetup, StoresTheRecordAndKeyAndReusesTheKey) {
  Enrolled e;
  e.setup();
  const auto record = e.record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->address, "10.72.0.2");
  EXPECT_EQ(record->endpoint, "127.0.0.1:9");
  EXPECT_EQ(record->api_url, "http://10.72.0.1:8787");
  const auto key = e.key();
  ASSERT_TRUE(key);
  // 32 bytes are 256 bits, which take 43 base64 characters of six bits each when no padding is
  // added.
  EXPECT_EQ(key->size(), 43u);
  e.setup();
  const auto sent = e.enrolments();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["id"], e.device);
  EXPECT_EQ(sent[0]["kind"], "device");
  // The same public key in both enrolments shows that the second set-up used the stored private
  // key and did not make a new one.
  EXPECT_EQ(sent[0]["publicKey"], sent[1]["publicKey"]);
  EXPECT_EQ(e.key(), key);
  EXPECT_TRUE(e.state->tunnels.tunnels.lock().value()->contains(e.fake.url()));
}

TEST(TunnelSetup, OnlyAnAnswered503SwitchesTheTunnelOff) {
  Enrolled e;
  e.setup();
  // Kept for comparison: the key must come through both the failed and the refused set-up
  // unchanged.
  const auto key = e.key();
  // Out of reach: an ordinary failure; the record, key and tunnel stay.
  // Always: curl tries a reused connection that closes before answering once more.
  e.fake.inject({"POST", "/api/v1/tunnel/peers", fakeserver::Fault::close_before_answer(), 0});
  e.setup();
  // Has to be lifted before the next part, or that set-up would fail on the connection and not get
  // the server's answer.
  e.fake.clear_faults();
  EXPECT_TRUE(e.record());
  EXPECT_TRUE(e.state->tunnels.tunnels.lock().value()->contains(e.fake.url()));
  // Only the beginning is compared, because the rest comes from the transport's own message.
  EXPECT_TRUE(e.state->tunnels.reason(e.fake.url()).value_or("").starts_with("the server cannot be reached"))
      << e.state->tunnels.reason(e.fake.url()).value_or("none");

  // Now the server does answer, and says its tunnel is off. That removes the record and the
  // running tunnel but keeps the key.
  fakeserver::with_fake_tunnel(e.fake, [](fakeserver::FakeTunnel& t) { t.switched_off = true; });
  e.setup();
  EXPECT_FALSE(e.record());
  EXPECT_EQ(e.key(), key);
  EXPECT_FALSE(e.state->tunnels.tunnels.lock().value()->contains(e.fake.url()));
  EXPECT_EQ(e.state->tunnels.reason(e.fake.url()), "the server's tunnel is off; using the server's address");
  // A tunnel that is switched off is no failure of the server, so its own state stays ok.
  EXPECT_EQ(e.state->server_state(e.fake.url()), ServerStatus::ok);
  EXPECT_EQ(tunnel_status_report(*e.state, e.fake.url()).reason, "the server's tunnel is off; using the server's address");
}

TEST(TunnelSetup, AStoredKeyIsReadStrictly) {
  Enrolled e;
  (void)e.fixture.keychain->set("wireguard:" + e.fake.url(), codec::encode_base64(key_bytes));
  e.setup();
  // The stored key must be in the URL-safe alphabet, unlike decode_tunnel_key, which takes either.
  // The set-up stops there, so no enrolment reaches the server.
  EXPECT_EQ(e.state->tunnels.reason(e.fake.url()), "not base64url");
  EXPECT_TRUE(e.enrolments().empty());
  // 31 bytes: replaced by a new key, whose public half is sent.
  (void)e.fixture.keychain->set("wireguard:" + e.fake.url(), codec::encode_base64url(std::span(key_bytes).first(31)));
  e.setup();
  // Exactly one, since the first attempt sent nothing. A key of the wrong length is replaced where
  // one in the wrong alphabet is refused.
  ASSERT_EQ(e.enrolments().size(), 1u);
  EXPECT_EQ(e.key()->size(), 43u);
}

TEST(TunnelStart, ABadRecordLeavesItsReasonAndNoTunnel) {
  Enrolled e;
  e.setup();
  // Makes sure that a tunnel is there first; otherwise its absence after the restart would prove
  // nothing.
  ASSERT_TRUE(e.state->tunnels.tunnels.lock().value()->contains(e.fake.url()));
  (void)change_prefs(*e.state, [&](Prefs& p) { p.app_tunnels[e.fake.url()].address = "10.72.0.5/24"; });
  // The start reads the record from the prefs. An address with a /24 suffix is not accepted there,
  // and the tunnel from the set-up must be gone and not linger.
  e.fixture.wait(start_app_tunnel(e.state, e.state->prefs().servers[0]));
  EXPECT_FALSE(e.state->tunnels.tunnels.lock().value()->contains(e.fake.url()));
  EXPECT_EQ(e.state->tunnels.reason(e.fake.url()), "the tunnel's key or address is missing; log in again");
  (void)change_prefs(*e.state, [&](Prefs& p) {
    // The address is made usable again so that the start gets past it and the empty endpoint is
    // what stops it.
    p.app_tunnels[e.fake.url()].address = "10.72.0.5";
    p.app_tunnels[e.fake.url()].endpoint = "";
  });
  e.fixture.wait(start_app_tunnel(e.state, e.state->prefs().servers[0]));
  EXPECT_EQ(e.state->tunnels.reason(e.fake.url()), "the tunnel needs an endpoint or a rendezvous");
}

// The far end 127.0.0.1:9 never answers a handshake, as a cut link or a server whose key
// changed: a headless command starts at once and goes by the server's own address.
TEST(TunnelStart, AHeadlessRunGoesByTheServersAddressAtOnceWhenTheTunnelGetsNoHandshake) {
  Enrolled e;
  e.setup();
  // Stops the first state's tunnel, so that the one seen below was started by the second state
  // from the same folder and keychain.
  e.fixture.wait(stop_all_app_tunnels(e.state));
  StartupServices services;
  services.blocking = e.fixture.pool;
  // Passes in the real start function, so creating the state brings up the stored tunnel as an
  // application start would.
  services.start_app_tunnel = start_app_tunnel;
  // A steady clock, so a change of the system time cannot distort the measured span.
  const auto began = std::chrono::steady_clock::now();
  auto created = e.fixture.wait(AppState::create(e.fixture.dir.path(), e.fixture.keychain, e.fixture.sink,
                                                 /*headless=*/true, std::move(services)));
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(created) << created.error();
  const SharedState state = *created;
  // Generous against the ten seconds a start used to wait; the bound kept is half a second.
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(state->tunnels.tunnels.lock().value()->contains(e.fake.url()));
  // The tunnel exists but has no route yet, which is why requests still go to the server's own
  // address.
  EXPECT_FALSE(has_route(*state->tunnels.routes, e.fake.url()));
  EXPECT_EQ(tunnel_status_report(*state, e.fake.url()).reason, "connecting; using the server's address meanwhile");

  // Clears earlier requests, so that the list below holds only what is sent from here on.
  e.fake.clear_log();
  const auto devices = e.fixture.wait(api_send(state, e.fake.url(), "GET", "/devices"));
  ASSERT_TRUE(devices) << devices.error();
  std::vector<std::string> peers;
  for (const auto& logged : e.fake.requests()) {
    // Other requests may be logged meanwhile, so only the path asked for is counted. The expected
    // single entry shows one request, made over loopback and not from a tunnel address.
    if (logged.path == "/api/v1/devices") peers.push_back(logged.peer);
  }
  EXPECT_EQ(peers, std::vector<std::string>{"127.0.0.1"});
  // The destructor of Enrolled stops only the tunnels of its own state, so this second state must
  // be stopped here.
  e.fixture.wait(stop_all_app_tunnels(state));
}

}  // namespace
}  // namespace nimbrel::app
