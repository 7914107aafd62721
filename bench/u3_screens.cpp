// The chat and messages screens measured in the real window: see bench/window/u3_screens.py,
// which this runs under a virtual display with the programs of this build folder. The set-up
// needs what no headless command does fast: a conversation of 10,000 messages. The fake server
// runs here, a sender posts them with its own engine straight into the server's model, and
// the device of the window (the program, as "bob") catches them up once, untimed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "bench/mls_sender.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/io_runner.h"
#include "testing/fakeserver/auth_routes.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/messaging_routes.h"
#include "testing/fakeserver/mls_conversations.h"
#include "testing/fakeserver/vault_admin_routes.h"
#include "testing/run_environment.h"

namespace nb = nimbrel::bench;
namespace fake = nimbrel::fakeserver;
namespace e2e = nimbrel::e2e;
namespace crypto = nimbrel::crypto;
namespace codec = nimbrel::codec;
using json = nlohmann::json;

namespace {

constexpr int messages = 10'000;

void put_env(const char* name, const nb::fs::path& value) { ::setenv(name, value.c_str(), 1); }

}  // namespace

int main(int argc, char** argv) {
  const nb::fs::path program = nb::nimbrel_program(argc, argv);
  if (program.empty()) return 1;
  const nb::fs::path build = program.parent_path().parent_path();
  const nb::fs::path source = NIMBREL_SOURCE_DIR;
  nb::TempDir root("u3-screens");
  fake::FakeServer server;
  const std::string url = server.url();

  // Bob's device folders, laid out as the window harness's Device lays them out.
  const nb::fs::path home = root.path() / "bob";
  nb::fs::create_directories(home / "data");
  // Bob's folders in place of the run's in this process, which the programs it starts inherit.
  for (std::string entry : nimbrel::testing::with_run_environment(
           {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "xdg-data").string(),
            "XDG_CONFIG_HOME=" + (home / "xdg-config").string(), "XDG_CACHE_HOME=" + (home / "xdg-cache").string()})) {
    const auto equals = entry.find('=');
    ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  }
  put_env("NIMBREL_APP_DATA", home / "data");
  ::setenv("NIMBREL_KEYCHAIN", ("file:" + (home / "keychain.json").string()).c_str(), 1);
  ::setenv("NIMBREL_TUNNEL", "off", 1);
  ::setenv("NIMBREL_RENDEZVOUS", "none", 1);
  ::setenv("NIMBREL_LOG", "warn", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);

  if (nb::command(program, "identity_create", {{"deviceName", "bob laptop"}, {"profileName", "bob"}}).empty()) return 1;
  const std::string enroll = fake::add_enroll_token(server, "");
  if (nb::command(program, "server_enroll", {{"link", url + "/enroll/" + enroll}, {"username", "bob"}}).empty() ||
      nb::command(program, "prefs_put", {{"prefs", {{"onboarded", true}}}}).empty() ||
      nb::command(program, "providers_put",
                  {{"id", "fake"}, {"provider", {{"kind", "chat"}, {"adapter", "openai"}, {"defaultModel", "m1"}, {"baseUrl", url}}}})
          .empty()) {
    std::fprintf(stderr, "u3_screens: bob's device could not be set up\n");
    return 1;
  }
  const nb::Account bob = nb::account_of(server, "bob");
  const std::string bob_user = "bob@" + nb::server_id_of(server);
  // Ada, in-process, owns the vault; bob is a member.
  nb::Sender sender;
  const nb::OwnedVault owned = nb::ada_owns_vault(server, sender, bob);
  const std::string& vault = owned.vault;
  if (nb::command(program, "vaults_list", json::object()).empty() ||
      nb::command(program, "messages_conversations", {{"vault", vault}}).empty()) {
    std::fprintf(stderr, "u3_screens: bob could not list his conversations\n");
    return 1;
  }
  const std::string conversation = codec::Ulid::generate().to_string();
  nb::start_conversation(server, conversation, owned.ada, bob_user, bob, 1000);
  // Listed as a room of the vault, as the window finds conversations.
  fake::with_fake_messaging(server, [&](fake::FakeMessaging& messaging, fake::Model&) {
    auto& room = messaging.vaults[vault].rooms[conversation];
    room.title = "The long one";
    room.roles = {{owned.ada.user, "admin"}, {bob_user, "member"}};
  });
  nb::ModelTransport transport(server, owned.ada);
  auto made = nb::ada_engine(root.path() / "ada.db", url, sender, transport, vault, conversation);
  if (!made) {
    std::fprintf(stderr, "ada could not make the group\n");
    return 1;
  }
  e2e::E2eEngine& engine = *made;
  const json page_args = {{"vault", vault}, {"conversation", conversation}};
  if (nb::command(program, "messages_page", page_args).empty()) return 1;
  const auto posting = nb::Clock::now();
  for (int i = 0; i < messages; ++i) {
    // Some messages run over a few lines, as a conversation's do.
    std::string text = "message " + std::to_string(i);
    if (i % 7 == 0) text += "\nwith a second line about the plan\nand a third";
    const std::string body = e2e::Body{text, {}, {}}.serialize();
    auto sealed = engine.encrypt_message(conversation, nimbrel::mls::BytesView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    if (!sealed || !transport.answer("POST", "/vaults/" + vault + "/messages/conversations/" + conversation,
                                     json{{"ciphertext", codec::encode_base64url(*sealed)}, {"mentions", json::array()}}.dump())) {
      std::fprintf(stderr, "u3_screens: posting message %d failed\n", i);
      return 1;
    }
  }
  const double posted = nb::seconds_since(posting);
  const auto catching = nb::Clock::now();
  if (nb::command(program, "messages_page", page_args).empty()) {
    std::fprintf(stderr, "u3_screens: bob could not catch up\n");
    return 1;
  }
  std::printf("(set-up: %d messages posted in %.1f s, caught up on the device in %.1f s, untimed)\n", messages, posted,
              nb::seconds_since(catching));
  std::fflush(stdout);

  put_env("NIMBREL_DESKTOP", build / "src/nimbrel-desktop-automated");
  put_env("NIMBREL_PROGRAM", program);
  put_env("NIMBREL_SCREENSHOTS", build / "screenshots/bench_u3_screens");
  ::setenv("U3_SERVER", url.c_str(), 1);
  put_env("U3_ROOT", root.path());
  ::setenv("U3_VAULT", vault.c_str(), 1);
  ::setenv("U3_CONVERSATION", conversation.c_str(), 1);
  ::setenv("U3_MESSAGES", std::to_string(messages).c_str(), 1);
  const std::string run = "xvfb-run -a -s '-screen 0 1400x900x24' dbus-run-session /usr/bin/python3 '" +
                          (source / "bench/window/u3_screens.py").string() + "'";
  return std::system(run.c_str()) == 0 ? 0 : 1;
}
