/*
 * Checks which addresses a request may connect to, first by asking AddressPolicy directly and then
 * by real fetches against local servers. The direct tests turn text into socket addresses and
 * compare the verdicts with a hand-written table and with Python's ipaddress module. The fetch
 * tests run two counting servers, a and b, on loopback; a policy admits at most a, so a redirect
 * from a to b has to be refused at the second connection. The hit counters show whether a request
 * got as far as a handler, which an error alone would not tell.
 */
#include "platform/http/address_policy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>

#include "platform/http/follow.h"
#include "platform/http/tests/support.h"
#include "testing/run_program.h"

namespace nimbrel::http {
namespace {

using namespace testing;

bool admits(const AddressPolicy& policy, const std::string& text, std::uint16_t port = 80) {
  sockaddr_in in{};
  sockaddr_in6 in6{};
  if (::inet_pton(AF_INET, text.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    return policy.admits(reinterpret_cast<sockaddr*>(&in), sizeof in);
  }
  // inet_pton returns 0 for text of neither form, so a typing error in a table shows up here with
  // the text instead of passing as a refusal.
  EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr), 1) << text;
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  return policy.admits(reinterpret_cast<sockaddr*>(&in6), sizeof in6);
}

// Each special-purpose block at its edges, and the addresses just outside them.
TEST(AddressPolicy, RefusesWhatIsNotGloballyReachable) {
  const auto policy = AddressPolicy::public_internet();
  const std::pair<const char*, bool> cases[] = {
      // IPv4
      {"0.0.0.0", false},          {"0.1.2.3", false},          {"0.255.255.255", false},
      {"1.0.0.0", true},           {"9.255.255.255", true},     {"10.0.0.1", false},
      {"10.255.255.255", false},   {"11.0.0.0", true},          {"100.63.255.255", true},
      {"100.64.0.1", false},       {"100.127.255.255", false},  {"100.128.0.1", true},
      {"126.255.255.255", true},   {"127.0.0.1", false},        {"127.255.1.2", false},
      {"128.0.0.0", true},         {"169.253.255.255", true},   {"169.254.169.254", false},
      {"169.255.0.0", true},       {"172.15.0.1", true},        {"172.16.0.1", false},
      {"172.31.255.255", false},   {"172.32.0.1", true},        {"191.255.255.255", true},
      {"192.0.0.0", false},        {"192.0.0.8", false},        {"192.0.0.9", true},
      {"192.0.0.10", true},        {"192.0.0.11", false},       {"192.0.0.170", false},
      {"192.0.0.255", false},      {"192.0.1.0", true},         {"192.0.2.0", false},
      {"192.0.2.255", false},      {"192.0.3.0", true},         {"192.31.196.1", true},
      {"192.52.193.1", true},      {"192.167.255.255", true},   {"192.168.1.1", false},
      {"192.169.0.1", true},       {"192.175.48.1", true},      {"198.17.255.255", true},
      {"198.18.0.0", false},       {"198.19.255.255", false},   {"198.20.0.0", true},
      {"198.51.99.255", true},     {"198.51.100.1", false},     {"198.51.101.0", true},
      {"203.0.112.255", true},     {"203.0.113.7", false},      {"203.0.114.0", true},
      {"223.255.255.255", true},   {"224.0.0.1", false},        {"239.1.1.1", false},
      {"240.0.0.1", false},        {"254.1.2.3", false},        {"255.255.255.255", false},
      {"8.8.8.8", true},           {"93.184.216.34", true},
      // IPv6 outside global unicast
      {"::", false},               {"::1", false},              {"::8.8.8.8", false},
      {"100::1", false},           {"100:0:0:1::1", false},     {"64:ff9b:1::1", false},
      {"1fff:ffff::1", false},     {"4000::1", false},          {"fe80::1", false},
      {"febf::1", false},          {"fec0::1", false},          {"feff::1", false},
      {"fc00::1", false},          {"fd12::1", false},          {"ff02::1", false},
      {"ff0e::1", false},
      // IPv6 forms that carry an IPv4 address
      {"::ffff:127.0.0.1", false}, {"::ffff:10.1.2.3", false},  {"::ffff:192.0.2.1", false},
      {"::ffff:8.8.8.8", true},    {"64:ff9b::10.0.0.1", false}, {"64:ff9b::192.168.0.1", false},
      {"64:ff9b::127.0.0.1", false}, {"64:ff9b::8.8.8.8", true}, {"2002:a00:1::1", false},
      {"2002:c0a8:101::1", false}, {"2002:7f00:1::1", false},   {"2002:c000:204::1", false},
      {"2002:808:808::1", true},
      // IPv6 global unicast
      {"2000::1", true},           {"2001::1", false},          {"2001:0:4136:e378::1", false},
      {"2001:1::1", true},         {"2001:1::2", true},         {"2001:1::3", true},
      {"2001:1::4", false},        {"2001:2::1", false},        {"2001:3::1", true},
      {"2001:4:112::1", true},     {"2001:4:113::1", false},    {"2001:10::1", false},
      {"2001:20::1", true},        {"2001:2f::1", true},        {"2001:30::1", true},
      {"2001:40::1", false},       {"2001:1ff::1", false},      {"2001:200::1", true},
      {"2001:db7:ffff::1", true},  {"2001:db8::1", false},      {"2001:db8:ffff::1", false},
      {"2001:db9::1", true},       {"2620:4f:8000::1", true},   {"3ffe:ffff::1", true},
      {"3fff::1", false},          {"3fff:fff::1", false},      {"3fff:1000::1", true},
      {"5eff::1", false},          {"5f00::1", false},          {"5f01::1", false},
      {"2606:4700::1111", true},   {"3fff:ffff::1", true},
  };
  // EXPECT rather than ASSERT, so one run reports all wrong rows, each with its address.
  for (const auto& [address, expected] : cases) EXPECT_EQ(admits(*policy, address), expected) << address;
}

// IPv4 against Python's own table of what is globally reachable, for addresses at every edge of
// the blocks above. Aside: multicast, which Python counts as global, and 192.0.0.0/24, where
// Debian's Python 3.11 still has the older entries (only /29 and .170/31 of it).
TEST(AddressPolicy, Ipv4AgreesWithPython) {
  std::vector<std::string> addresses;
  for (int first : {0, 10, 100, 127, 169, 172, 192, 198, 203, 240, 255}) {
    for (int second : {0, 18, 19, 20, 31, 32, 51, 63, 64, 127, 128, 168, 169, 254, 255}) {
      for (const char* rest : {".0.0", ".0.9", ".0.10", ".0.11", ".2.1", ".100.1", ".113.1", ".255.255"}) {
        addresses.push_back(std::to_string(first) + "." + std::to_string(second) + rest);
      }
    }
  }
  // The whole list goes to one Python process through its standard input, one address a line,
  // since starting a process per address would be slow.
  std::string list;
  for (const auto& a : addresses) list += a + "\n";
  auto python = nimbrel::testing::run_program(
      {"python3", "-c", "import ipaddress,sys\nfor l in sys.stdin.read().split():\n print(int(ipaddress.ip_address(l).is_global))"},
      {.input = list});
  ASSERT_TRUE(python && python->exit_code == 0) << "python3 is needed for this test";
  // Each verdict is one digit and a newline, so 1320 addresses must give 2640 bytes. The loop
  // below relies on this: the verdict for address i is the byte at 2 * i, and a missing line would
  // shift the later ones or lead past the end.
  ASSERT_EQ(python->output.size(), addresses.size() * 2);
  const auto policy = AddressPolicy::public_internet();
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // Skipped here and not when the list is built, so that i still matches Python's output.
    if (addresses[i].starts_with("192.0.0.")) continue;
    EXPECT_EQ(admits(*policy, addresses[i]), python->output[2 * i] == '1') << addresses[i];
  }
}

// An extra endpoint opens one address on one port: not the next port, not the neighbouring
// loopback address, and not the same IPv4 address written in its IPv6-mapped form.
TEST(AddressPolicy, ExtraEndpointsAreExactAddressAndPort) {
  const auto policy = AddressPolicy::public_internet_and({{"127.0.0.1", 8080}, {"::1", 9090}});
  EXPECT_TRUE(admits(*policy, "127.0.0.1", 8080));
  EXPECT_FALSE(admits(*policy, "127.0.0.1", 8081));
  EXPECT_FALSE(admits(*policy, "127.0.0.2", 8080));
  EXPECT_TRUE(admits(*policy, "::1", 9090));
  EXPECT_FALSE(admits(*policy, "::ffff:127.0.0.1", 8080));
}

// A server with the number of requests its handlers saw. The count is atomic because handlers run
// on the server's threads while the test reads it from its own.
struct Counting {
  TestServer server;
  std::atomic<int> hits = 0;
};

// A: /go redirects to the Location its query names; B counts what reaches it.
class PolicedFetch : public ::testing::Test {
 protected:
  // Routes are registered before the servers start, so no request can arrive ahead of its handler.
  void SetUp() override {
    a.server->Get("/go", [this](const httplib::Request& req, httplib::Response& res) {
      ++a.hits;
      res.status = 302;
      res.set_header("Location", req.get_param_value("to"));
    });
    // Redirects to itself, so following it ends only at the client's limit on redirects.
    a.server->Get("/loop", [this](const httplib::Request&, httplib::Response& res) {
      ++a.hits;
      res.status = 307;
      res.set_header("Location", "/loop");
    });
    a.server->Get("/page", [this](const httplib::Request&, httplib::Response& res) {
      ++a.hits;
      res.set_content("page", "text/html");
    });
    b.server->Get("/secret", [this](const httplib::Request&, httplib::Response& res) {
      ++b.hits;
      res.set_content("secret", "text/plain");
    });
    a.server.start();
    b.server.start();
  }

  // The time limit keeps a fetch that hangs from blocking the test run; it ends as an error
  // instead.
  Request policed(const std::string& url, std::shared_ptr<const AddressPolicy> policy) {
    Request r = Request::make("GET", url);
    r.address_policy = std::move(policy);
    r.timeout = std::chrono::seconds(10);
    return r;
  }

  // Loopback is not public, so the address of a has to be listed. The server b shares that address
  // and differs only in its port, which is enough to keep it refused.
  std::shared_ptr<const AddressPolicy> only_a() {
    return AddressPolicy::public_internet_and({{"127.0.0.1", static_cast<std::uint16_t>(a.server.port())}});
  }

  // Opens the stream, following redirects, and joins its pieces into one body. The coroutine
  // reaches client and request through the lambda's references; that holds because the lambda and
  // both arguments live until run returns.
  Result<std::string, Error> fetch(const Client& client, Request request) {
    return run([&]() -> boost::asio::awaitable<Result<std::string, Error>> {
      auto stream = co_await open_following(client, std::move(request));
      if (!stream) co_return fail(stream.error());
      std::string body;
      for (;;) {
        // The answer has two layers: a failed result is a transport error, a result holding an
        // empty optional is the regular end of the body, and otherwise it holds the next piece.
        auto piece = co_await stream->next();
        if (!piece) co_return fail(piece.error());
        if (!*piece) co_return body;
        body += **piece;
      }
    }());
  }

  Counting a, b;
};

TEST_F(PolicedFetch, LoopbackIsRefusedBeforeAnyByteIsSent) {
  const Client client = make_client();
  auto got = fetch(client, policed(a.server.url("/page"), AddressPolicy::public_internet()));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), address_refused_text);
  // With a name the address is known only after resolution, so this shows that the check applies
  // to what localhost resolves to and not just to literal addresses in the URL.
  auto by_name = fetch(client, policed("http://localhost:" + std::to_string(a.server.port()) + "/page",
                                       AddressPolicy::public_internet()));
  ASSERT_FALSE(by_name);
  EXPECT_EQ(by_name.error().message(), address_refused_text);
  // Neither attempt reached the handler.
  EXPECT_EQ(a.hits, 0);
}

TEST_F(PolicedFetch, AdmittedHostIsFetched) {
  const Client client = make_client();
  auto got = fetch(client, policed(a.server.url("/page"), only_a()));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "page");
}

// B is in the client's pool from an earlier request without policy: the redirect must still
// open a socket of its own, and the policy refuses it.
TEST_F(PolicedFetch, RedirectIsCheckedEvenWhenAPooledConnectionWaits) {
  const Client client = make_client();
  // Sent without a policy, so it succeeds and leaves a connection to b that could be reused.
  ASSERT_TRUE(run(client.send(Request::make("GET", b.server.url("/secret")))));
  ASSERT_EQ(b.hits, 1);
  auto got = fetch(client, policed(a.server.url("/go?to=") + b.server.url("/secret"), only_a()));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), address_refused_text);
  // One hit on a shows that the redirect was really served and the refusal came at the second hop;
  // b stays at the one hit from the request above.
  EXPECT_EQ(a.hits, 1);
  EXPECT_EQ(b.hits, 1);
}

TEST_F(PolicedFetch, RedirectFailures) {
  const Client client = make_client();
  const std::pair<std::string, std::string> cases[] = {
      {"/go?to=file:///etc/passwd", "redirect to a scheme other than http or https"},
      {"/go?to=http://127.0.0.2/", std::string(address_refused_text)},
      {"/loop", "too many redirects"},
  };
  for (const auto& [path, message] : cases) {
    auto got = fetch(client, policed(a.server.url(path), only_a()));
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().message(), message) << path;
  }
  // A relative Location is resolved against the URL that sent it, so the second hop goes to a
  // again and is admitted.
  auto relative = fetch(client, policed(a.server.url("/go?to=/page"), only_a()));
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, "page");
}

}  // namespace
}  // namespace nimbrel::http
