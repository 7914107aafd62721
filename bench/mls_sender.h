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
#include "platform/runtime/io_runner.h"
#include "testing/fakeserver/auth_routes.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/mls_conversations.h"
#include "testing/fakeserver/vault_admin_routes.h"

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

// An account enrolled on the fake server: its id in the model, its identity key and its
// device's member label.
struct Account {
  std::string model_id, identity_pub, label;
};

inline Account account_of(fakeserver::FakeServer& server, const std::string& username) {
  Account out;
  fakeserver::with_fake_auth(server, [&](fakeserver::FakeAuth& auth, fakeserver::Model&) {
    for (const auto& [id, account] : auth.accounts) {
      if (account.username == username) out.model_id = id, out.identity_pub = account.identity_pub;
    }
    for (const auto& [id, device] : auth.devices) {
      if (device.user_id == out.model_id) out.label = "device:" + device.device_pub;
    }
  });
  return out;
}

inline std::string server_id_of(fakeserver::FakeServer& server) {
  std::string id;
  fakeserver::with_vault_admin(server, [&](fakeserver::VaultAdmin& admin) { id = admin.server_id; });
  return id;
}

// Ada, a user of the server's model whose device is `sender`, owns a vault "Notes" that
// `member` may edit; answers the vault and ada as the conversation model knows her.
struct OwnedVault {
  std::string vault;
  fakeserver::MlsCaller ada;
};

inline OwnedVault ada_owns_vault(fakeserver::FakeServer& server, const Sender& sender, const Account& member) {
  OwnedVault out;
  std::string device;
  server.with_model([&](fakeserver::Model& m) {
    const std::string ada = m.add_user("ada");
    device = m.add_device(ada, "ada laptop");
    out.vault = m.add_vault("Notes", ada);
    m.set_member(out.vault, member.model_id, fakeserver::Role::edit);
  });
  out.ada = {"ada@" + server_id_of(server), sender.cert.device_pub, sender.cert.identity_pub};
  fakeserver::register_mls_device(server, device, out.ada);
  return out;
}

// A conversation of ada and `user` (the account's user id) that takes the account's device in.
inline void start_conversation(fakeserver::FakeServer& server, const std::string& conversation,
                               const fakeserver::MlsCaller& ada, const std::string& user, const Account& account,
                               std::size_t page_size) {
  server.with_model([&](fakeserver::Model&) {
    auto& conversations = server.extension<fakeserver::MlsConversations>();
    auto& conv = conversations.conversation(conversation);
    conv.people = nlohmann::json::array({{{"user", ada.user}, {"identityPub", ada.identity_pub}},
                                         {{"user", user}, {"identityPub", account.identity_pub}}});
    conv.add = {account.label};
    conversations.page_size = page_size;
  });
}

// Ada's engine, kept in `db`, with the conversation's group made through `transport`; none
// when either fails.
inline std::optional<e2e::E2eEngine> ada_engine(const fs::path& db, const std::string& url, const Sender& sender,
                                                ModelTransport& transport, const std::string& vault,
                                                const std::string& conversation) {
  crypto::ByteArray<32> key_bytes;
  key_bytes.fill(9);
  auto opened = e2e::E2eEngine::open(db, e2e::StateKey(key_bytes), url, sender.seed, e2e::MemberId::device(sender.cert));
  if (!opened) return std::nullopt;
  e2e::E2eEngine engine = std::move(*opened);
  runtime::IoRunner runner(0);
  auto synced = runner.block_on(e2e::sync_conversation(engine, transport, vault, conversation, true));
  if (!synced || !*synced) return std::nullopt;
  return engine;
}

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
