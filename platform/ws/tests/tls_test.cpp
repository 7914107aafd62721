// The client's TLS against OpenSSL's own test server, limited to one suite or group at a
// time: the process's nine suites and three groups pass (and then the HTTP status page is
// "no upgrade"); anything else, an unknown issuer or a wrong host name fails to connect.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/runtime/io_runner.h"
#include "platform/ws/client.h"
#include "testing/loopback.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace nimbrel::ws {
namespace {

using namespace std::chrono_literals;

// A CA-less certificate made by `openssl req` for the given names.
struct Certificate {
  explicit Certificate(const std::string& alt_names) {
    ok = testing::run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                               "-nodes", "-subj", "/CN=test", "-addext", "subjectAltName=" + alt_names, "-days", "1",
                               "-keyout", key(), "-out", cert()},
                              {.error_output = testing::ErrorOutput::discard})
             .value_or(testing::RunResult{}).exit_code == 0;
  }
  std::string cert() const { return (folder.path() / "cert.pem").string(); }
  std::string key() const { return (folder.path() / "key.pem").string(); }
  testing::TempDir folder;
  bool ok = false;
};

// `openssl s_server -www` with extra arguments; what it prints goes to a file.
class SServer {
 public:
  SServer(const Certificate& cert, std::vector<std::string> extra) : port_(testing::free_loopback_port()) {
    // Unbuffered, so that what it printed can be read while it runs.
    std::vector<std::string> args{"stdbuf", "-o0", "openssl", "s_server", "-4", "-accept", std::to_string(port_), "-cert",
                                  cert.cert(), "-key", cert.key(), "-www", "-alpn", "http/1.1"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = output_path();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, "stdbuf", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // A loaded machine can take seconds to start it; one that ended will never listen.
    for (int i = 0; pid_ > 0 && i < 3000 && !testing::loopback_accepts(port_); ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ~SServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool ok() const { return pid_ > 0 && testing::loopback_accepts(port_); }
  std::string url(const std::string& host) const { return "https://" + host + ":" + std::to_string(port_) + "/"; }
  std::string output() const {
    std::ifstream in(output_path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string output_path() const { return (folder_.path() / "out.txt").string(); }
  testing::TempDir folder_;
  int port_;
  pid_t pid_ = -1;
};

asio::awaitable<Result<Connection, Error>> open(std::shared_ptr<Client> client, std::string url) {
  co_return co_await client->open(std::move(url), Headers());
}

TEST(WsTls, TheNineSuitesAndThreeGroupsPassOthersDoNotAndOnlyHttp11IsOffered) {
  Certificate cert("DNS:localhost,IP:127.0.0.1");
  if (!cert.ok) GTEST_SKIP() << "no openssl program";
  struct Case {
    std::vector<std::string> limits;
    bool passes;
  } cases[] = {
      {{"-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384"}, true},
      {{"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256", "-groups", "P-384"}, true},
      {{"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256", "-groups", "X25519"}, true},
      {{"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305", "-groups", "P-256"}, true},
      {{"-tls1_3", "-ciphersuites", "TLS_AES_128_CCM_SHA256"}, false},
      {{"-tls1_3", "-groups", "ffdhe2048"}, false},
      {{"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256"}, false},
      {{"-tls1_1", "-cipher", "ALL:@SECLEVEL=0"}, false},
  };
  ClientOptions options;
  options.extra_ca_file = cert.cert();
  auto client = Client::create(options).value();
  runtime::IoRunner runner(1);
  for (const auto& c : cases) {
    SServer server(cert, c.limits);
    ASSERT_TRUE(server.ok()) << c.limits[0] << ": " << server.output();
    auto opened = runner.block_on(open(client, server.url("localhost"))).value();
    ASSERT_FALSE(opened);
    if (c.passes) {
      // The handshake passed; the status page is no upgrade.
      EXPECT_EQ(opened.error().kind, Error::Kind::status) << c.limits[2] << ": " << opened.error().text;
      EXPECT_EQ(opened.error().status, 200);
      // HTTP/1.1 is the one protocol offered.
      EXPECT_NE(server.output().find("ALPN protocols advertised by the client: http/1.1\n"), std::string::npos)
          << server.output();
    } else {
      EXPECT_EQ(opened.error().kind, Error::Kind::failed) << c.limits[2];
    }
  }
}

TEST(WsTls, ChecksChainAndHostNameAndSendsTheServerName) {
  Certificate cert("DNS:localhost");
  if (!cert.ok) GTEST_SKIP() << "no openssl program";
  runtime::IoRunner runner(1);
  ClientOptions trusting;
  trusting.extra_ca_file = cert.cert();
  ClientOptions insecure;
  insecure.insecure = true;
  struct Case {
    const char* what;
    ClientOptions options;
    const char* host;
    const char* server_name;  // a client that sends another name is refused
    bool passes;
  } cases[] = {
      {"unknown issuer", ClientOptions{}, "localhost", "localhost", false},
      {"trusted", trusting, "localhost", "localhost", true},
      {"server name sent", trusting, "localhost", "other.example", false},
      {"name not in the certificate", trusting, "127.0.0.1", "localhost", false},
      {"insecure", insecure, "127.0.0.1", "localhost", true},
  };
  for (const auto& c : cases) {
    SServer server(cert, {"-servername", c.server_name, "-servername_fatal", "-cert2", cert.cert(), "-key2", cert.key()});
    ASSERT_TRUE(server.ok()) << server.output();
    auto client = Client::create(c.options).value();
    auto opened = runner.block_on(open(client, server.url(c.host))).value();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, c.passes ? Error::Kind::status : Error::Kind::failed)
        << c.what << ": " << opened.error().text;
  }
}

}  // namespace
}  // namespace nimbrel::ws
