#pragma once
// What the messaging benchmarks share: a sender whose device certificate is signed by its
// identity key and whose engine talks straight to the fake server's conversation model, and
// one `nimbrel --cmd` run read for its last line.
#include <cstdio>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "libs/contracts/device_cert_text.h"
#include "libs/e2e/conversation_sync.h"
#include "platform/codec/base64.h"
#include "platform/codec/rfc3339.h"
#include "platform/crypto/random.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/mls_conversations.h"

namespace nimbrel::bench {

// A device of a sender: a certificate signed by its identity key, as a server member holds it.
struct Sender {
  crypto::Ed25519Seed identity, seed;
  e2e::DeviceCert cert;
  Sender() {
    crypto::random_bytes(identity.writable());
    crypto::random_bytes(seed.writable());
    const auto identity_pair = crypto::Ed25519KeyPair::from_seed(identity);
    const auto b64 = [](crypto::ByteView bytes) { return codec::encode_base64url(bytes); };
    cert = {b64(crypto::ed25519_public_key(seed)), b64(identity_pair.public_key()), "bench", "2026-01-02T03:04:05Z", ""};
    const std::string text =
        contracts::device_cert_text(cert.device_pub, cert.identity_pub, cert.name, *codec::parse_rfc3339(cert.issued));
    cert.sig = b64(identity_pair.sign(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  }
};

// The sender's requests go straight to the server's conversation model.
class ModelTransport final : public e2e::EngineTransport {
 public:
  ModelTransport(fakeserver::FakeServer& server, fakeserver::MlsCaller caller) : server_(server), caller_(std::move(caller)) {}
  runtime::asio::awaitable<Result<nlohmann::json, e2e::E2eError>> request(std::string method, std::string path,
                                                                          std::optional<nlohmann::json> body) override {
    co_return answer(method, path, body ? body->dump() : std::string());
  }
  Result<nlohmann::json, e2e::E2eError> answer(const std::string& method, const std::string& path, const std::string& body) {
    const fakeserver::MlsAnswer a = server_.with_model([&](fakeserver::Model&) {
      return server_.extension<fakeserver::MlsConversations>().handle(caller_, method, path, body);
    });
    if (a.status == 409) return fail(e2e::E2eError::conflict("conflict"));
    if (a.status / 100 != 2) return fail(e2e::E2eError::transport(a.body));
    return nlohmann::json::parse(a.body);
  }

 private:
  fakeserver::FakeServer& server_;
  fakeserver::MlsCaller caller_;
};

// stdout of a `nimbrel --cmd` run, last line; empty on failure.
inline std::string command(const fs::path& program, const std::string& name, const nlohmann::json& args) {
  std::string line = "'" + program.string() + "' --cmd " + name + " '" + args.dump() + "' 2>/dev/null";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (::pclose(pipe) != 0) return {};
  while (!out.empty() && out.back() == '\n') out.pop_back();
  const auto line_start = out.rfind('\n');
  return line_start == std::string::npos ? out : out.substr(line_start + 1);
}

}  // namespace nimbrel::bench
