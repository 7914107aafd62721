#include "platform/http/address_policy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>

#include "platform/http/follow.h"
#include "platform/http/tests/support.h"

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
  EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr), 1) << text;
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  return policy.admits(reinterpret_cast<sockaddr*>(&in6), sizeof in6);
}

TEST(AddressPolicy, RefusesWhatIsNotPublic) {
  const auto policy = AddressPolicy::public_internet();
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", false},       {"127.255.1.2", false},     {"0.0.0.0", false},
      {"0.1.2.3", false},         {"10.0.0.1", false},        {"172.16.0.1", false},
      {"172.31.255.255", false},  {"172.32.0.1", true},       {"172.15.0.1", true},
      {"192.168.1.1", false},     {"192.169.0.1", true},      {"100.64.0.1", false},
      {"100.127.255.255", false}, {"100.128.0.1", true},      {"169.254.169.254", false},
      {"224.0.0.1", false},       {"239.1.1.1", false},       {"255.255.255.255", false},
      {"203.0.113.7", true},      {"8.8.8.8", true},          {"::1", false},
      {"::", false},              {"fe80::1", false},         {"febf::1", false},
      {"fec0::1", true},          {"fc00::1", false},         {"fd12::1", false},
      {"ff02::1", false},         {"::ffff:127.0.0.1", false}, {"::ffff:10.1.2.3", false},
      {"::ffff:8.8.8.8", true},   {"2001:db8::1", true},      {"2606:4700::1111", true},
  };
  for (const auto& [address, expected] : cases) EXPECT_EQ(admits(*policy, address), expected) << address;
}

TEST(AddressPolicy, ExtraEndpointsAreExactAddressAndPort) {
  const auto policy = AddressPolicy::public_internet_and({{"127.0.0.1", 8080}, {"::1", 9090}});
  EXPECT_TRUE(admits(*policy, "127.0.0.1", 8080));
  EXPECT_FALSE(admits(*policy, "127.0.0.1", 8081));
  EXPECT_FALSE(admits(*policy, "127.0.0.2", 8080));
  EXPECT_TRUE(admits(*policy, "::1", 9090));
  EXPECT_FALSE(admits(*policy, "::ffff:127.0.0.1", 8080));
}

struct Counting {
  TestServer server;
  std::atomic<int> hits = 0;
};

// A: /go redirects to the Location its query names; B counts what reaches it.
class PolicedFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    a.server->Get("/go", [this](const httplib::Request& req, httplib::Response& res) {
      ++a.hits;
      res.status = 302;
      res.set_header("Location", req.get_param_value("to"));
    });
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

  Request policed(const std::string& url, std::shared_ptr<const AddressPolicy> policy) {
    Request r = Request::make("GET", url);
    r.address_policy = std::move(policy);
    r.timeout = std::chrono::seconds(10);
    return r;
  }

  std::shared_ptr<const AddressPolicy> only_a() {
    return AddressPolicy::public_internet_and({{"127.0.0.1", static_cast<std::uint16_t>(a.server.port())}});
  }

  Result<std::string, Error> fetch(const Client& client, Request request) {
    return run([&]() -> boost::asio::awaitable<Result<std::string, Error>> {
      auto stream = co_await open_following(client, std::move(request));
      if (!stream) co_return fail(stream.error());
      std::string body;
      for (;;) {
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
  auto by_name = fetch(client, policed("http://localhost:" + std::to_string(a.server.port()) + "/page",
                                       AddressPolicy::public_internet()));
  ASSERT_FALSE(by_name);
  EXPECT_EQ(by_name.error().message(), address_refused_text);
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
  ASSERT_TRUE(run(client.send(Request::make("GET", b.server.url("/secret")))));
  ASSERT_EQ(b.hits, 1);
  auto got = fetch(client, policed(a.server.url("/go?to=") + b.server.url("/secret"), only_a()));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), address_refused_text);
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
  auto relative = fetch(client, policed(a.server.url("/go?to=/page"), only_a()));
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, "page");
}

}  // namespace
}  // namespace nimbrel::http
