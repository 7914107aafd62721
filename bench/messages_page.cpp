// The newest page of a conversation whose 200 newest messages are not yet on the device:
// `nimbrel --cmd messages_page` catches up (200 stream items decrypted and stored) and
// answers the page, against curl fetching the same stream pages from the same fake server.
// Device B is the program, enrolled through the fake's auth routes; A posts in-process with
// its own engine. Goal: ratio at most 3.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "bench/mls_sender.h"
#include "libs/contracts/device_cert_text.h"
#include "libs/e2e/conversation_sync.h"
#include "platform/codec/base64.h"
#include "platform/codec/rfc3339.h"
#include "platform/codec/ulid.h"
#include "platform/crypto/random.h"
#include "platform/runtime/io_runner.h"
#include "testing/fakeserver/auth_routes.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/mls_conversations.h"
#include "testing/fakeserver/vault_admin_routes.h"

namespace nb = nimbrel::bench;
namespace fake = nimbrel::fakeserver;
namespace e2e = nimbrel::e2e;
namespace crypto = nimbrel::crypto;
namespace codec = nimbrel::codec;
using json = nlohmann::json;
using nb::command;

namespace {

// Measures how long the program takes to catch up on a round of new messages, against curl reading
// the same items. Each round notes where the stream ends, has ada's engine encrypt and post the
// messages, then runs the program once and curl once. The fake server's conversation model is the
// shared state: ada's transport writes to it, last_seq and the curl addresses are read from it,
// and both timed processes fetch from it. B's enrolment, its membership of the vault and a first
// untimed page must come before the rounds, in that order.
constexpr int messages_per_round = 200, rounds = 5;

// An empty string stands for an empty stream. It sorts before any sequence text, and the address
// builder in main leaves out the after parameter for it.
std::string last_seq(fake::FakeServer& server, const std::string& conversation) {
  return server.with_model([&](fake::Model&) -> std::string {
    const auto& stream = server.extension<fake::MlsConversations>().conversation(conversation).stream;
    return stream.empty() ? std::string() : stream.back()["seq"].get<std::string>();
  });
}

}  // namespace

int main(int argc, char** argv) {
  const nb::fs::path program = nb::nimbrel_program(argc, argv);
  if (program.empty()) return 1;
  nb::TempDir home("messages-page");
  fake::FakeServer server;
  const std::string url = server.url();
  ::setenv("NIMBREL_APP_DATA", (home.path() / "b").c_str(), 1);
  ::setenv("NIMBREL_KEYCHAIN", ("file:" + (home.path() / "b-keychain.json").string()).c_str(), 1);
  ::setenv("NIMBREL_TUNNEL", "off", 1);
  ::setenv("NIMBREL_RENDEZVOUS", "none", 1);
  ::setenv("NIMBREL_LOG", "warn", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);

  // B: the program, with an identity and an account on the fake server.
  if (command(program, "identity_create", {{"deviceName", "bob laptop"}, {"profileName", "bob"}}).empty()) return 1;
  const std::string enroll = fake::add_enroll_token(server, "");
  if (command(program, "server_enroll", {{"link", url + "/enroll/" + enroll}, {"username", "bob"}}).empty()) {
    std::fprintf(stderr, "enrolment failed\n");
    return 1;
  }
  // Looked up only after enrolment, because the account's identity key and device label come from
  // what enrolling recorded on the server. ada_owns_vault and start_conversation both need them.
  const nb::Account bob = nb::account_of(server, "bob");
  const std::string bob_user = "bob@" + nb::server_id_of(server);
  // Ada, in-process, owns the vault; bob is a member.
  nb::Sender sender;
  const nb::OwnedVault owned = nb::ada_owns_vault(server, sender, bob);
  const std::string& vault = owned.vault;
  // Run for their effect as much as their answers. Each command is a separate process, so whatever
  // a later one knows without asking the server has to be in B's data folder or keychain file.
  if (command(program, "vaults_list", json::object()).empty() ||
      command(program, "messages_conversations", {{"vault", vault}}).empty()) {
    std::fprintf(stderr, "B could not list its conversations\n");
    return 1;
  }
  const std::string conversation = codec::Ulid::generate().to_string();
  // The page size of 100 has to agree with the % 100 that builds the curl addresses below; 200
  // messages then take two pages.
  nb::start_conversation(server, conversation, owned.ada, bob_user, bob, 100);
  nb::ModelTransport transport(server, owned.ada);
  auto made = nb::ada_engine(home.path() / "a.db", url, sender, transport, vault, conversation);
  if (!made) {
    std::fprintf(stderr, "ada could not make the group\n");
    return 1;
  }
  e2e::E2eEngine& engine = *made;
  const json page_args = {{"vault", vault}, {"conversation", conversation}};
  // Untimed, so that what making the group left in the stream for B is not charged to the first
  // round.
  if (command(program, "messages_page", page_args).empty()) return 1;

  std::string token;
  {
    std::ifstream in(home.path() / "b-keychain.json");
    // Parsing without exceptions turns a missing or broken file into a value that is not an
    // object. The token then stays empty and the run ends below, before curl could be sent without
    // one.
    const json entries = json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    if (entries.is_object() && entries.contains("token:" + url)) token = entries["token:" + url];
  }
  if (token.empty()) return 1;

  const std::string stream = url + "/api/v1/vaults/" + vault + "/messages/conversations/" + conversation + "/stream";
  nb::Versus versus;
  for (int round = 0; round < rounds; ++round) {
    // Taken before posting, so everything after this mark is the round's own 200 messages.
    const std::string before = last_seq(server, conversation);
    for (int i = 0; i < messages_per_round; ++i) {
      const std::string body = e2e::Body{"message " + std::to_string(i) + " of round " + std::to_string(round), {}, {}}.serialize();
      auto sealed = engine.encrypt_message(conversation, nimbrel::mls::BytesView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
      if (!sealed) return 1;
      if (!transport.answer("POST", "/vaults/" + vault + "/messages/conversations/" + conversation,
                            json{{"ciphertext", codec::encode_base64url(*sealed)}, {"mentions", json::array()}}.dump())) {
        return 1;
      }
    }
    // The same stream pages the catch-up reads: 100 items a page from where B stood.
    std::vector<std::string> curl = {"curl", "-sf", "-H", "Authorization: Bearer " + token};
    std::string after = before;
    server.with_model([&](fake::Model&) {
      const auto& items = server.extension<fake::MlsConversations>().conversation(conversation).stream;
      std::size_t seen = 0;
      for (const json& item : items) {
        // Sequences are compared as text, which relies on their text order matching the stream's
        // order.
        if (item["seq"].get<std::string>() <= before) continue;
        // True for the 1st and the 101st new item. The first address starts after the round's
        // mark, the second after the 100th new item, because after moves on only once the address
        // is built. Each address gets its own -o, as curl pairs them one to one, and one curl
        // process fetches both.
        if (seen++ % 100 == 0) {
          curl.push_back("-o");
          curl.push_back("/dev/null");
          curl.push_back(stream + (after.empty() ? std::string() : "?after=" + after));
        }
        after = item["seq"].get<std::string>();
      }
    });
    // The program runs exactly once a round, since a second run would find the messages already
    // stored. Curl only reads, so it leaves B's next catch-up unchanged.
    const nb::ProgramRun ours = nb::timed_run({program.string(), "--cmd", "messages_page", page_args.dump()});
    const nb::ProgramRun theirs = nb::timed_run(curl);
    if (!ours.ok || !theirs.ok) {
      std::fprintf(stderr, "a run failed (ours %d, curl %d)\n", ours.ok, theirs.ok);
      return 1;
    }
    versus.add(ours, theirs);
  }
  // What the same command costs with nothing to catch up: the program's start and the page.
  std::vector<double> idle;
  // Nothing has been posted since the last round, so these runs carry no catch-up.
  for (int i = 0; i < rounds; ++i) idle.push_back(nb::timed_run({program.string(), "--cmd", "messages_page", page_args.dump()}).wall);
  // A check that the timed runs did their work. Five rounds posted 1,000 messages, so a limit of
  // 200 must come back full; a failed command gives empty text, which does not parse to an object
  // and ends the run too.
  const std::string answer = command(program, "messages_page", {{"vault", vault}, {"conversation", conversation}, {"limit", 200}});
  const json page = json::parse(answer, nullptr, false);
  if (!page.is_object() || page["messages"].size() != 200) {
    std::fprintf(stderr, "the page does not hold the 200 newest messages\n");
    return 1;
  }
  std::printf("messages_page, catching up %d messages, against curl fetching the same stream pages\n",
              messages_per_round);
  std::printf("  nimbrel %.1f ms  curl %.1f ms  ratio %.2f (goal <= 3)\n", nb::median(versus.ours) * 1e3,
              nb::median(versus.theirs) * 1e3, versus.ratio());
  std::printf("  (the same page with nothing to catch up: %.1f ms)\n", nb::median(idle) * 1e3);
  versus.print_processor_time();
  return 0;
}
