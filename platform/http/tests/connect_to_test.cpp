// A loopback authority standing in for a server's origin: the request is sent as to the
// origin over the loopback connection, so the origin's name is what the certificate must
// carry. The certificate comes from `openssl req`.
#include <gtest/gtest.h>

#include "platform/http/client.h"
#include "platform/http/tests/support.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::http {
namespace {

using namespace testing;

TEST(HttpConnectTo, TheOriginsNameIsCheckedOverTheLoopbackConnection) {
  nimbrel::testing::TempDir dir;
  const std::string cert = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
  // Makes a self-signed certificate with an unencrypted key, valid for one day. Its only
  // alternative name is notes.test, so it does not cover the loopback address.
  const auto made = nimbrel::testing::run_program(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key,
       "-out", cert, "-days", "1", "-subj", "/CN=notes.test", "-addext", "subjectAltName=DNS:notes.test"});
  ASSERT_TRUE(made && made->exit_code == 0) << "openssl req";
  TestServer server(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()), "https");
  server->Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Host"), "text/plain");
  });
  server.start();
  const std::string loopback = "127.0.0.1:" + std::to_string(server.port());

  ClientOptions options;
  // The self-signed certificate serves as its own authority. With trust settled, the failures
  // below come down to the name.
  options.extra_ca_file = cert;
  auto client = Client::create(options);
  ASSERT_TRUE(client.has_value());
  auto unmapped = run(client->send(Request::make("GET", "https://" + loopback + "/hello")));
  ASSERT_FALSE(unmapped.has_value()) << "the certificate does not name 127.0.0.1";

  // The connection still goes to the loopback port, but the certificate is checked against
  // notes.test, and the Host the server echoes is the origin's, port 8443 included.
  client->connect_to(loopback, "https://notes.test:8443");
  auto mapped = run(client->send(Request::make("GET", "https://" + loopback + "/hello")));
  ASSERT_TRUE(mapped.has_value()) << mapped.error().message();
  EXPECT_EQ(mapped->body, "notes.test:8443");

  // Mapping the same authority again replaces the earlier origin. The certificate does not name
  // other.test, so the handshake fails.
  client->connect_to(loopback, "https://other.test");
  auto wrong = run(client->send(Request::make("GET", "https://" + loopback + "/hello")));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, ErrorKind::tls);

  // Without the mapping the loopback address is again the name to be checked, and the request
  // fails as the first one did.
  client->drop_connect_to(loopback);
  EXPECT_FALSE(run(client->send(Request::make("GET", "https://" + loopback + "/hello"))).has_value());
}

}  // namespace
}  // namespace nimbrel::http
