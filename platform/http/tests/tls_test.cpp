/*
 * Checks how the client decides which server certificates to accept, using a certificate made on
 * the spot and an HTTPS server on loopback. SelfSigned writes the certificate and key as files,
 * which serve both as the server's identity and as the client's extra CA bundle. One test covers
 * refusal and the two ways to be accepted; the other covers bundles that must stop the client from
 * being created.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/http/client.h"
#include "platform/http/tests/support.h"
#include "testing/temp_dir.h"

namespace nimbrel::http {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A self-signed certificate for 127.0.0.1, written as PEM files into a
// temporary folder.
class SelfSigned {
 public:
  SelfSigned() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago for a day from now, so a small clock difference does not make it look
    // not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test"), -1, -1, 0);
    // The name was edited in place inside the certificate. Using it as issuer too makes the
    // certificate self-issued.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is its own issuer and subject here. The "hash" key identifier is computed
    // from its public key, so the key has to be set before this.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_subject_key_identifier, "hash"},
                              std::pair{NID_subject_alt_name, "IP:127.0.0.1"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // The signature covers all fields and extensions, so signing comes after the last change.
    X509_sign(cert, key, EVP_sha256());
    FILE* f = std::fopen(cert_path().c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen(key_path().c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  fs::path dir() const { return dir_.path(); }
  std::string cert_path() const { return (dir_ / "cert.pem").string(); }
  std::string key_path() const { return (dir_ / "key.pem").string(); }

 private:
  nimbrel::testing::TempDir dir_;
};

TEST(HttpTls, SelfSignedIsRefusedUnlessTrustedOrInsecure) {
  SelfSigned cert;
  TestServer server(std::make_unique<httplib::SSLServer>(cert.cert_path().c_str(), cert.key_path().c_str()),
                    "https");
  server->Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello over tls", "text/plain");
  });
  server->set_keep_alive_max_count(1);  // every request makes a new handshake
  server.start();
  const auto url = server.url("/hello?token=SECRET");

  auto verified = Client::create();
  ASSERT_TRUE(verified.has_value());
  auto refused = run(verified->send(Request::make("GET", url)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ErrorKind::tls);
  EXPECT_EQ(refused.error().stage, Stage::send);
  EXPECT_TRUE(refused.error().message().starts_with("TLS failure")) << refused.error().message();
  EXPECT_EQ(refused.error().message().find("SECRET"), std::string::npos);

  ClientOptions insecure_options;
  insecure_options.insecure = true;
  ClientOptions trusting_options;
  trusting_options.extra_ca_file = cert.cert_path();
  for (const auto& options : {insecure_options, trusting_options}) {
    auto client = Client::create(options);
    ASSERT_TRUE(client.has_value()) << client.error().message();
    // The second request needs a new handshake, which shows that the setting holds beyond the
    // first connection.
    for (int i = 0; i < 2; ++i) {
      auto response = run(client->send(Request::make("GET", url)));
      ASSERT_TRUE(response.has_value()) << response.error().message();
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, "hello over tls");
    }
  }
}

TEST(HttpTls, UnusableExtraBundleFailsTheClient) {
  SelfSigned cert;
  auto write = [&](const char* name, const std::string& text) {
    // The unnamed stream is destroyed at the end of this statement, so the text is on disk before
    // the path is returned.
    std::ofstream(cert.dir() / name) << text;
    return cert.dir() / name;
  };
  std::ifstream in(cert.cert_path());
  std::string pem((std::istreambuf_iterator<char>(in)), {});
  // Cut short inside its base64 text: the DER inside no longer parses.
  std::string damaged = pem.substr(0, pem.find('\n', pem.size() / 2) + 1) + "-----END CERTIFICATE-----\n";

  const std::pair<fs::path, const char*> cases[] = {
      {cert.dir() / "missing.pem", "the extra CA bundle cannot be read"},
      {write("empty.pem", ""), "the extra CA bundle holds no certificate"},
      {write("text.pem", "not a certificate\n"), "the extra CA bundle holds no certificate"},
      {write("damaged.pem", pem + damaged), "the extra CA bundle holds a damaged certificate"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path.filename().string());
    ClientOptions options;
    options.extra_ca_file = path;
    auto client = Client::create(options);
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().kind, ErrorKind::setup);
    // The whole text is compared, so a change of wording in TlsTrust::load() has to be made here
    // too.
    EXPECT_EQ(client.error().message(), message);
  }
}

}  // namespace
}  // namespace nimbrel::http
