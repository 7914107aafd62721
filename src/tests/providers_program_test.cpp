// The provider commands through the real program, one run per step, against the fake
// server's model routes and provider API.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/keychain/map_keychain.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/model_routes.h"
#include "testing/headless_program.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::program {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// Provider commands run as separate processes of the real program, while the test holds the fake
// server they talk to and reads the files they leave behind. Providers kept on the device go into
// prefs.json and their keys into the keychain file, and these two files carry the state from one
// run to the next. With a server argument the commands are relayed to that server instead, which
// first needs the record and token that sign_in() writes. The server's request log shows what was
// really sent. A file that does not exist reads as empty text.
std::string saved_text(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ProvidersProgram : public ::testing::Test {
 protected:
  // The tests write prefs.json through an ofstream, which does not create missing folders.
  void SetUp() override { stdfs::create_directories(data); }

  // A device signed in to the fake server (a server record and its token), as after a log-in.
  void sign_in() {
    std::string token;
    // The calls run from the inside out: the user, then a device of that user, then a token for
    // that device.
    server.with_model([&](fakeserver::Model& m) { token = m.issue_token(m.add_device(m.add_user("ada"), "alpha")); });
    // The additional braces make servers an array holding one object; with one pair fewer it would
    // be the object itself.
    const json prefs = {{"servers",
                         {{{"url", server.url()}, {"serverId", "01HZX3Q7N7B0V5Y8K4W2C6M9AC"}, {"name", "home"}, {"username", "ada"}}}}};
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // run reads it.
    std::ofstream(data / "prefs.json") << prefs.dump();
    auto keychain = keychain::FileKeychain::open(keychain_file);
    // The token is filed under the same url as the record in prefs.json; the two have to agree.
    ASSERT_TRUE(keychain && keychain->set("token:" + server.url(), token));
  }

  nimbrel::testing::HeadlessProgram program() const {
    return {.program = NIMBREL_PROGRAM, .home = temp.path(), .data = data, .keychain_file = keychain_file,
            .more_environment = {"TZ=UTC"}};
  }
  json run(const std::string& name, const json& args) { return program().run(name, args); }
  json failure(const std::string& name, const json& args) { return program().failure(name, args); }
  json stored_providers() {
    // With exceptions off, a missing or broken file parses to a discarded value, which is not an
    // object. No file, no providers key and an emptied list therefore all come back as [].
    const json stored = json::parse(saved_text(data / "prefs.json"), nullptr, false);
    return stored.is_object() && stored.contains("providers") ? stored["providers"] : json::array();
  }

  fakeserver::FakeServer server;
  nimbrel::testing::TempDir temp;
  stdfs::path data = temp.path() / "data";
  stdfs::path keychain_file = temp.path() / "keychain";
};

TEST_F(ProvidersProgram, ADeviceProviderIsAddedTestedListedAndRemoved) {
  // No adapter is named, and the view answers with "openai". It reports the key only as hasKey.
  const json view = run("providers_put", {{"id", "local"},
                                          {"provider", {{"baseUrl", server.url()}, {"defaultModel", "m"}, {"apiKey", "k1"}}}});
  EXPECT_EQ(view, (json{{"adapter", "openai"}, {"baseUrl", server.url()}, {"defaultModel", "m"}, {"hasKey", true},
                        {"id", "local"}, {"kind", "chat"}, {"owner", "me@device"}}));
  // The key belongs in the keychain file and must not appear in the settings.
  EXPECT_NE(saved_text(keychain_file).find("k1"), std::string::npos);
  EXPECT_EQ(saved_text(data / "prefs.json").find("k1"), std::string::npos);
  EXPECT_EQ(run("providers_list", json::object()), json::array({view}));

  const json tested = run("providers_test", {{"id", "local"}});
  EXPECT_EQ(tested["ok"], true) << tested;
  EXPECT_EQ(tested["model"], "m");
  EXPECT_TRUE(tested["latencyMs"].is_number_unsigned());
  // A count of one also shows that adding and listing the provider sent nothing; only the test run
  // reached it.
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/v1/chat/completions");
  EXPECT_EQ(log[0].header("authorization"), "Bearer k1");
  const json body = json::parse(log[0].body);
  EXPECT_EQ(body["messages"][0], (json{{"content", "Reply with the single word OK."}, {"role", "system"}}));
  EXPECT_EQ(body["max_tokens"], 8);

  for (const auto& [status, text] : {std::pair{401, "provider local: authentication failed"},
                                     std::pair{429, "provider local: rate limited"}}) {
    // The log is emptied so that the count below covers this run alone.
    server.clear_log();
    fakeserver::ModelReply reply = fakeserver::ModelReply::status_only(status);
    reply.headers = {{"retry-after", "1"}};
    fakeserver::script_model_replies(server, fakeserver::chat_completions_path, {reply});
    const json failed = run("providers_test", {{"id", "local"}});
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["error"], text);
    // One request means that the test did not try again, although the reply carried a retry-after
    // of one second.
    EXPECT_EQ(server.requests().size(), 1u);
  }

  EXPECT_EQ(run("providers_delete", {{"id", "local"}}), json::object());
  EXPECT_EQ(stored_providers(), json::array());
  // Deleting the provider has to take its key out of the keychain as well as its entry out of the
  // settings.
  EXPECT_EQ(saved_text(keychain_file).find("k1"), std::string::npos);
  EXPECT_EQ(failure("providers_test", {{"id", "local"}})["message"], "no provider local");
  // The provider is already gone, yet the message is about its kind, not about a missing id.
  EXPECT_EQ(failure("providers_logout", {{"id", "local"}})["message"], "only a server's claude-code provider signs out");
}

TEST_F(ProvidersProgram, HeadersPickTheDialectAndARefusedPutChangesNothing) {
  // The base url ends in a slash, and the path seen below still has a single one. x-nimbrel-api
  // chooses the responses route and is not passed on, while x-team is.
  run("providers_put", {{"id", "r"},
                        {"provider", {{"baseUrl", server.url() + "/"},
                                      {"headers", {{"x-nimbrel-api", "responses"}, {"x-team", "a"}}}}}});
  EXPECT_EQ(run("providers_test", {{"id", "r"}})["ok"], true);
  // The newest request is the last in the log, so the log need not be cleared between providers.
  auto sent = server.requests().back();
  EXPECT_EQ(sent.path, "/v1/responses");
  EXPECT_EQ(sent.header("x-team"), "a");
  EXPECT_EQ(sent.header("x-nimbrel-api"), "");

  run("providers_put", {{"id", "a"}, {"provider", {{"adapter", "anthropic"}, {"baseUrl", server.url()}, {"apiKey", "k2"}}}});
  EXPECT_EQ(run("providers_test", {{"id", "a"}})["ok"], true);
  sent = server.requests().back();
  EXPECT_EQ(sent.path, "/v1/messages");
  EXPECT_EQ(sent.header("x-api-key"), "k2");

  // The snapshot holds both providers added above; the refused put must leave it equal and must
  // not leave its key in the keychain.
  const json before = stored_providers();
  const json refused = failure("providers_put", {{"id", "x"}, {"provider", {{"adapter", "local"}, {"apiKey", "k3"}}}});
  EXPECT_EQ(refused["code"], "bad_request");
  EXPECT_EQ(refused["message"], "a device provider is openai or anthropic, not local");
  EXPECT_EQ(saved_text(keychain_file).find("k3"), std::string::npos);
  EXPECT_EQ(stored_providers(), before);
  EXPECT_EQ(failure("providers_put", {{"id", "a/b"}, {"provider", json::object()}})["message"], "invalid provider id: a/b");
}

TEST_F(ProvidersProgram, WithAServerTheCommandsRelay) {
  sign_in();
  fakeserver::seed_server_providers(server, json::array({{{"id", "gpt"}, {"kind", "chat"}}}));
  // The record has the url without a slash, so this form checks that both are taken as the same
  // server.
  const json server_arg = server.url() + "/";
  EXPECT_EQ(run("providers_list", {{"server", server_arg}}), json::array({{{"id", "gpt"}, {"kind", "chat"}}}));
  EXPECT_EQ(run("providers_put", {{"server", server_arg}, {"id", "new"}, {"provider", {{"apiKey", "sk"}}}}),
            (json{{"apiKey", "sk"}}));
  EXPECT_EQ(run("providers_test", {{"server", server_arg}, {"id", "gpt"}})["ok"], true);
  EXPECT_EQ(run("providers_logout", {{"server", server_arg}, {"id", "gpt"}}), json::object());
  EXPECT_EQ(run("providers_delete", {{"server", server_arg}, {"id", "new"}}), json::object());
  // One request per command, in the order they ran, and under the provider routes of the server.
  std::vector<std::string> seen;
  for (const auto& r : server.requests()) seen.push_back(r.method + " " + r.path);
  EXPECT_EQ(seen, (std::vector<std::string>{"GET /api/v1/providers", "PUT /api/v1/providers/new",
                                            "POST /api/v1/providers/gpt/test", "POST /api/v1/providers/gpt/logout",
                                            "DELETE /api/v1/providers/new"}));
  // Relayed providers leave no entry on the device.
  EXPECT_EQ(stored_providers(), json::array());

  server.clear_log();
  EXPECT_EQ(failure("providers_test", {{"server", server_arg}, {"id", ".."}})["message"], "not a provider id: ..");
  EXPECT_EQ(failure("providers_delete", {{"server", server_arg}, {"id", "nope"}})["code"], "not_found");
  // Two commands failed but only one request arrived: ".." is refused before anything is sent,
  // while "nope" is turned down by the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ProvidersProgram, AServerThatIsGoneIsUnavailable) {
  sign_in();
  std::string url;
  {
    // This server ends with the block, so its url has the form of a real one but nobody answers
    // there.
    fakeserver::FakeServer gone;
    url = gone.url();
  }
  // This overwrites the record from sign_in(). The url needs a record and a token of its own so
  // that the run gets as far as connecting; the token's value does not matter, as no server reads
  // it.
  const json prefs = {{"servers", {{{"url", url}, {"serverId", "01HZX3Q7N7B0V5Y8K4W2C6M9AC"}, {"name", "home"}, {"username", "ada"}}}}};
  std::ofstream(data / "prefs.json") << prefs.dump();
  auto keychain = keychain::FileKeychain::open(keychain_file);
  ASSERT_TRUE(keychain && keychain->set("token:" + url, "t"));
  const json error = failure("providers_list", {{"server", url}});
  EXPECT_EQ(error["code"], "unavailable");
  EXPECT_TRUE(error["message"].get<std::string>().starts_with("the server cannot be reached: ")) << error;
}

}  // namespace
}  // namespace nimbrel::program
