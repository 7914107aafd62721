// The driver's rules with made-up instants and a transport that records what it is given:
// search targets, the relay moment, back-off, re-resolution, answer wait, candidates,
// datagram sorting and the status change rule. Nothing waits for real time.
#include <gtest/gtest.h>

#include "libs/apptunnel/tunnel_driver.h"
#include "libs/rendezvous_client/rendezvous_message.h"
#include "platform/crypto/random.h"
#include "platform/runtime/io_runner.h"
#include "testing/log_capture.h"

namespace nimbrel::apptunnel {
namespace {

namespace asio = runtime::asio;
namespace rc = rendezvous_client;
using namespace std::chrono_literals;

// The rules' debug lines are read back.
const bool debug_logging = ::setenv("NIMBREL_LOG", "debug", 0) == 0;

struct Sent {
  std::vector<std::uint8_t> datagram;
  udp_endpoint to;
};

class RecordingTransport final : public DatagramTransport {
 public:
  asio::awaitable<Result<std::pair<std::size_t, udp_endpoint>, std::error_code>> receive(std::span<std::uint8_t>) override {
    co_return fail(std::make_error_code(std::errc::operation_canceled));
  }
  Result<std::size_t, std::error_code> send_to(std::span<const std::uint8_t> d, const udp_endpoint& to) override {
    sent.push_back({{d.begin(), d.end()}, to});
    return d.size();
  }
  Result<udp_endpoint, std::error_code> local_address() const override {
    return udp_endpoint(asio::ip::make_address("0.0.0.0"), 40404);
  }
  std::vector<Sent> sent;
};

udp_endpoint at(const char* address, std::uint16_t port) { return {asio::ip::make_address(address), port}; }

const udp_endpoint server_endpoint = at("192.0.2.10", 51820);
const udp_endpoint service = at("192.0.2.20", 51821);

struct Fixture {
  Fixture() {
    crypto::random_bytes(server_secret.writable());
    server_key = crypto::x25519_public_key(server_secret);
    crypto::random_bytes(own.writable());
    auto made = NetStack::create(runner.executor(), Ipv4Address{{10, 72, 0, 2}}, 16);
    outgoing.emplace(std::move(made->second));
    auto [sender, receiver] = runtime::make_watch(TunnelStatus{});
    status.emplace(std::move(receiver));
    DriverParts parts{.own_secret = own,
                      .server_key = server_key,
                      .server_ip = Ipv4Address{{10, 72, 0, 1}},
                      .transport = transport,
                      .stack = made->first,
                      .status = std::move(sender),
                      .endpoint = "server.test:51820",
                      .rendezvous = RendezvousHost{"rendezvous.test", 51821},
                      .resolver = [this](std::string host, std::uint16_t)
                          -> asio::awaitable<Result<std::vector<udp_endpoint>, std::string>> {
                        ++lookups;
                        if (host == "server.test" && endpoint_fails) co_return fail(std::string("no such host"));
                        if (host == "server.test") co_return endpoint_answer;
                        co_return std::vector<udp_endpoint>{rendezvous_answer};
                      }};
    driver = std::make_unique<TunnelDriver>(std::move(parts), t0);
  }
  void tick(Instant now) { runner.block_on(driver->tick(now)); }
  void resolve(Instant now) { runner.block_on(driver->resolve(now)); }
  // A registration at the service that holds until `until`.
  void register_until(Instant now, Instant until) {
    resolve(now);
    driver->rendezvous_client()->registered_until = until;
    driver->rendezvous_client()->registered_at = now;
  }
  std::size_t initiations() const {
    return std::ranges::count_if(transport->sent, [](const Sent& s) { return s.datagram.size() == 148; });
  }
  std::vector<Sent> initiations_to() const {
    std::vector<Sent> out;
    for (const auto& s : transport->sent) {
      if (s.datagram.size() == 148) out.push_back(s);
    }
    return out;
  }
  std::size_t relayed() const {
    return std::ranges::count_if(transport->sent, [](const Sent& s) {
      auto m = rc::decode(s.datagram);
      return m && std::holds_alternative<rc::RelayTo>(*m);
    });
  }

  runtime::IoRunner runner{0};
  crypto::X25519Secret server_secret;
  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  crypto::X25519Secret own;
  crypto::X25519PublicKey server_key{};
  std::optional<runtime::ChannelReceiver<Packet>> outgoing;
  std::optional<runtime::WatchReceiver<TunnelStatus>> status;
  std::vector<udp_endpoint> endpoint_answer{at("2001:db8::1", 51820), server_endpoint};
  udp_endpoint rendezvous_answer = service;
  bool endpoint_fails = false;
  int lookups = 0;
  Instant t0 = Instant{} + 1000h;
  std::unique_ptr<TunnelDriver> driver;
};

TEST(TunnelDriver, ConsecutiveFailuresOnDataDoubleTheBackOffUpToItsCeiling) {
  Fixture f;
  testing::LogCapture logs({{log::Level::debug, driver_log_target}});
  ASSERT_TRUE(logs.ok());
  Instant now = f.t0;
  const std::int64_t expected[] = {60, 120, 240, 480, 960, 1920, 1920};
  for (const auto seconds : expected) {
    f.driver->set_path(server_endpoint);
    f.resolve(now);
    f.driver->path_lost(now, "no answer to data", true);
    ASSERT_TRUE(f.driver->retry_at());
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(*f.driver->retry_at() - now).count(), seconds);
    now += 1s;
  }
  EXPECT_EQ(f.driver->last_failure(), "no answer to data through the tunnel (direct)");
  EXPECT_TRUE(logs.holds("tunnel failed on data; using the server's address until the back-off passes"));
  EXPECT_TRUE(logs.holds("\"rest_secs\":60"));
}

TEST(TunnelDriver, DuringABackOffOnlyHellosLeave) {
  Fixture f;
  f.resolve(f.t0);
  f.driver->path_lost(f.t0, "no answer to data", true);
  f.transport->sent.clear();
  f.tick(f.t0 + 30s);
  EXPECT_EQ(f.initiations(), 0u);
  ASSERT_EQ(f.transport->sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<rc::Hello>(*rc::decode(f.transport->sent[0].datagram)));
  EXPECT_TRUE(f.status->get().retry_in);

  // Once it has passed: the same tick resolves again and sends an initiation.
  testing::LogCapture logs({{log::Level::debug, driver_log_target}});
  ASSERT_TRUE(logs.ok());
  const int before = f.lookups;
  f.tick(f.t0 + 61s);
  EXPECT_TRUE(logs.holds("tunnel back-off over; searching again"));
  EXPECT_GT(f.lookups, before);
  EXPECT_GE(f.initiations(), 1u);
}

TEST(TunnelDriver, TheSearchSpraysEveryTargetOnceThenTurnsToTheRelayAtThreeSeconds) {
  Fixture f;
  f.resolve(f.t0);
  EXPECT_EQ(f.driver->endpoint_addr(), server_endpoint) << "the IPv4 answer for an IPv4 socket";
  f.driver->add_candidate(server_endpoint);
  f.driver->add_candidate(at("198.51.100.7", 4000));
  f.driver->send_handshake(f.t0);
  auto sent = f.initiations_to();
  ASSERT_EQ(sent.size(), 2u) << "a candidate equal to the endpoint gets one";
  EXPECT_EQ(sent[0].to, server_endpoint);

  f.register_until(f.t0, f.t0 + 60s);
  f.transport->sent.clear();
  f.driver->send_handshake(f.t0 + 3s);
  EXPECT_EQ(f.initiations(), 0u);
  EXPECT_EQ(f.relayed(), 1u);

  // The registration lapses: straight to the addresses again.
  f.transport->sent.clear();
  f.driver->send_handshake(f.t0 + 61s);
  EXPECT_EQ(f.initiations(), 2u);
}

TEST(TunnelDriver, TheFirstInitiationAfterTheRelayMomentGoesAtOnce) {
  struct Case {
    Duration last_sent_after_start;
    bool at_once;
  };
  for (const Case c : {Case{2900ms, true}, Case{3100ms, false}}) {
    Fixture f;
    f.register_until(f.t0, f.t0 + 60s);
    f.driver->set_searching_since(f.t0);
    f.driver->set_handshake_sent_at(f.t0 + c.last_sent_after_start);
    f.transport->sent.clear();
    f.tick(f.t0 + 3200ms);
    EXPECT_EQ(f.relayed() > 0, c.at_once) << c.last_sent_after_start.count();
  }
}

TEST(TunnelDriver, NamesAreResolvedAgainOnlyAfterThirtySecondsOfSearch) {
  for (const auto& [age, again] : {std::pair{30000ms, false}, std::pair{30250ms, true}}) {
    Fixture f;
    f.resolve(f.t0);
    f.driver->set_searching_since(f.t0);
    const int before = f.lookups;
    f.tick(f.t0 + age);
    EXPECT_EQ(f.lookups > before, again) << age.count();
  }
}

TEST(TunnelDriver, AFailingEndpointLookupKeepsTheOldAddressAndStillLogsTheResolution) {
  Fixture f;
  f.resolve(f.t0);
  f.endpoint_fails = true;
  testing::LogCapture logs({{log::Level::debug, driver_log_target}});
  ASSERT_TRUE(logs.ok());
  f.resolve(f.t0 + 1s);
  EXPECT_EQ(f.driver->endpoint_addr(), server_endpoint);
  EXPECT_TRUE(logs.holds("tunnel endpoint does not resolve"));
  EXPECT_TRUE(logs.holds("tunnel endpoints resolved"));
}

TEST(TunnelDriver, TheSameRendezvousAddressKeepsTheRegistrationAndANewOneStartsAfresh) {
  Fixture f;
  f.register_until(f.t0, f.t0 + 60s);
  f.resolve(f.t0 + 1s);
  EXPECT_TRUE(f.driver->registration_valid(f.t0 + 2s));
  f.rendezvous_answer = at("192.0.2.21", 51821);
  f.resolve(f.t0 + 2s);
  EXPECT_FALSE(f.driver->registration_valid(f.t0 + 3s));
}

TEST(TunnelDriver, AnAnswerWaitOfEightSecondsIsAFailureOnData) {
  for (const auto& [age, lost] : {std::pair{7900ms, false}, std::pair{8000ms, true}}) {
    Fixture f;
    f.resolve(f.t0);
    f.driver->set_path(server_endpoint);
    f.driver->set_awaiting_answer_since(f.t0);
    f.tick(f.t0 + age);
    EXPECT_EQ(f.driver->retry_at().has_value(), lost) << age.count();
  }
}

TEST(TunnelDriver, APathWithoutASessionExpiresWithoutBackOff) {
  Fixture f;
  f.resolve(f.t0);
  f.driver->set_path(server_endpoint);
  testing::LogCapture logs({{log::Level::debug, driver_log_target}});
  ASSERT_TRUE(logs.ok());
  f.tick(f.t0 + 1s);
  EXPECT_FALSE(f.driver->path());
  EXPECT_FALSE(f.driver->retry_at());
  EXPECT_TRUE(logs.holds("tunnel path lost; searching again"));
  EXPECT_TRUE(logs.holds("session expired"));
}

TEST(TunnelDriver, CandidatesAreNormalisedRefusedWhenEmptyAndKeptToEight) {
  Fixture f;
  EXPECT_TRUE(f.driver->add_candidate(at("::ffff:10.0.0.5", 51820)));
  EXPECT_EQ(f.driver->candidates().back(), at("10.0.0.5", 51820));
  EXPECT_FALSE(f.driver->add_candidate(at("10.0.0.5", 51820)));
  EXPECT_FALSE(f.driver->add_candidate(at("10.0.0.6", 0)));
  EXPECT_FALSE(f.driver->add_candidate(at("0.0.0.0", 1)));
  EXPECT_FALSE(f.driver->add_candidate(at("::", 1)));
  for (std::uint16_t p = 1; p <= 8; ++p) EXPECT_TRUE(f.driver->add_candidate(at("10.0.1.1", p)));
  EXPECT_EQ(f.driver->candidates().size(), 8u);
  EXPECT_EQ(f.driver->candidates().front(), at("10.0.1.1", 1)) << "the ninth evicts the first";
}

// 1,000 punches from 250 forged sources within a second while the tunnel searches: a few
// initiations, not one round per punch, and the candidate that answered stays.
TEST(TunnelDriver, ForgedPunchesNeitherFloodNorPushOutAnAnsweredCandidate) {
  Fixture f;
  f.resolve(f.t0);
  const auto punch = rc::encode(rc::Punch{f.server_key});
  const udp_endpoint real = at("198.51.100.7", 4000);
  f.transport->sent.clear();
  f.driver->handle_datagram(punch, real, f.t0);
  std::optional<Sent> to_real;
  for (const auto& s : f.initiations_to()) {
    if (s.to == real) to_real = s;
  }
  ASSERT_TRUE(to_real);
  wireguard::Session server(f.server_secret, crypto::x25519_public_key(f.own));
  std::vector<std::uint8_t> out(scratch_size);
  const auto response = server.decapsulate(std::nullopt, to_real->datagram, out, f.t0);
  const auto* w = std::get_if<wireguard::WriteToNetwork>(&response);
  ASSERT_NE(w, nullptr);
  f.driver->handle_datagram(std::vector<std::uint8_t>(w->datagram.begin(), w->datagram.end()), real, f.t0 + 10ms);
  ASSERT_EQ(f.driver->path(), std::optional<PathTarget>(real));
  EXPECT_EQ(f.driver->answered_candidates(), std::vector<udp_endpoint>{real});

  f.driver->set_path(std::nullopt);  // searching again
  f.transport->sent.clear();
  const Instant flood = f.t0 + 2s;
  const auto forged = [](int i) {
    return udp_endpoint(asio::ip::address_v4(0xC6336400u + static_cast<unsigned>(i % 250)), 9000);  // 198.51.100.x
  };
  for (int i = 0; i < 1000; ++i) f.driver->handle_datagram(punch, forged(i), flood + std::chrono::milliseconds(i));
  EXPECT_LE(f.initiations(), max_candidates + 1) << "one round of initiations in that second";
  EXPECT_EQ(f.driver->candidates().size(), max_candidates);
  EXPECT_NE(std::ranges::find(f.driver->candidates(), real), f.driver->candidates().end());

  // Past the overall spacing: a source that had its turn less than five seconds ago, pushed
  // out and back in, forces nothing; a new one does.
  f.transport->sent.clear();
  f.driver->handle_datagram(punch, forged(0), flood + 3s);
  EXPECT_EQ(f.initiations(), 0u);
  f.driver->handle_datagram(punch, at("203.0.113.50", 9000), flood + 3s);
  EXPECT_GE(f.initiations(), 1u);
}

TEST(TunnelDriver, RendezvousDatagramsAreSortedBySourceAndKey) {
  Fixture f;
  f.resolve(f.t0);
  const auto reply = rc::encode(rc::LookupReply{f.server_key, {rc::SocketAddress::v4({198, 51, 100, 9}, 7000)}});
  f.driver->handle_datagram(reply, at("203.0.113.1", 51821), f.t0);
  EXPECT_TRUE(f.driver->candidates().empty()) << "a reply from elsewhere is ignored";
  f.driver->handle_datagram(reply, service, f.t0);
  EXPECT_EQ(f.driver->candidates().size(), 1u);

  // A punch from a new address adds it and sends an initiation at once; again, nothing.
  f.transport->sent.clear();
  const auto punch = rc::encode(rc::Punch{f.server_key});
  f.driver->handle_datagram(punch, at("198.51.100.33", 9000), f.t0 + 100ms);
  EXPECT_EQ(f.driver->candidates().size(), 2u);
  EXPECT_GE(f.initiations(), 1u);
  f.transport->sent.clear();
  f.driver->handle_datagram(punch, at("198.51.100.33", 9000), f.t0 + 200ms);
  EXPECT_EQ(f.initiations(), 0u);

  // A datagram with the magic and another version never reaches the session.
  testing::LogCapture logs({{log::Level::debug, driver_log_target}});
  ASSERT_TRUE(logs.ok());
  std::vector<std::uint8_t> other_version = punch;
  other_version[4] = 2;
  f.driver->handle_datagram(other_version, server_endpoint, f.t0);
  EXPECT_FALSE(logs.holds("tunnel datagram rejected"));
  f.driver->handle_datagram(std::vector<std::uint8_t>(5, 1), server_endpoint, f.t0);
  EXPECT_TRUE(logs.holds("tunnel datagram rejected"));
}

TEST(TunnelDriver, ABackOffDropsPacketsAndInitiationsYetNotesTheAttempt) {
  Fixture f;
  f.resolve(f.t0);
  f.driver->path_lost(f.t0, "no answer to data", true);
  f.transport->sent.clear();
  f.driver->send_handshake(f.t0 + 1s);
  EXPECT_EQ(f.driver->handshake_sent_at(), f.t0 + 1s);
  std::vector<std::uint8_t> packet(40, 0);
  packet[0] = 0x45;
  f.driver->send_packet(packet, f.t0 + 1s);
  EXPECT_TRUE(f.transport->sent.empty());
}

TEST(TunnelStatusChange, OnlyTheNamedFieldsWakeReaders) {
  TunnelStatus a;
  a.last_handshake = 5s;
  a.searching_for = 1s;
  TunnelStatus b = a;
  b.last_handshake = 6s;
  b.searching_for = 2s;
  EXPECT_FALSE(counts_as_change(a, b));
  b.last_handshake.reset();
  EXPECT_TRUE(counts_as_change(a, b));
  b = a;
  b.retry_in = 3s;
  EXPECT_TRUE(counts_as_change(a, b));
  b = a;
  b.path = PathKind::punched;
  EXPECT_TRUE(counts_as_change(a, b));
}

TEST(TunnelSegments, WhatWantsAnAnswerAndWhatAnswers) {
  // IPv4 header of 20 bytes, TCP header of 20; flags at byte 33.
  auto segment = [](std::uint8_t flags, std::size_t payload) {
    std::vector<std::uint8_t> p(40 + payload, 0);
    p[0] = 0x45;
    p[2] = static_cast<std::uint8_t>(p.size() >> 8);
    p[3] = static_cast<std::uint8_t>(p.size());
    p[9] = 6;
    p[32] = 5 << 4;
    p[33] = flags;
    return p;
  };
  EXPECT_TRUE(wants_answer(segment(0x02, 0)));
  EXPECT_TRUE(wants_answer(segment(0x10, 1)));
  EXPECT_FALSE(wants_answer(segment(0x10, 0)));
  EXPECT_TRUE(is_answer(segment(0x12, 0)));
  EXPECT_FALSE(is_answer(segment(0x14, 5)));
  EXPECT_FALSE(is_answer(segment(0x10, 0)));
}

}  // namespace
}  // namespace nimbrel::apptunnel
