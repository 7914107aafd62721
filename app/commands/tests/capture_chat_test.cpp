// capture_chat through the command table: the endpoint it picks, the conversation titled after
// the item, and the first message played against the scripted model on the fake server.
#include <gtest/gtest.h>

#include "app/chat/chat_store.h"
#include "app/commands/chat_commands.h"
#include "app/commands/tests/vault_fixture.h"
#include "app/state/endpoint_registry.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/model_routes.h"

namespace nimbrel::app::commands {
namespace {

using Json = nlohmann::json;
using app::testing::vault_a;

// Builds a streamed answer as server-sent events: one chunk with the text, one with an empty delta
// and the finish reason, then the [DONE] marker. The blank line after each event is what ends it
// for the reader.
std::string reply(std::string_view text) {
  return "data: " + Json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump() + "\n\n" +
         "data: " + Json{{"choices", {{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}}}}.dump() +
         "\n\ndata: [DONE]\n\n";
}

// One fake server plays two parts here: it is the server of the vault copy and the base URL of the
// local model provider, so its request log covers both.
class CaptureChat : public app::testing::VaultFixture {
 protected:
  void SetUp() override {
    app::testing::no_proxy_for_loopback();
    begin(true);
  }
  // Can run again within a test to change the provider setup. It opens the same local.db path each
  // time, so conversations stored before a restart would still be listed after it. It returns void
  // because the ASSERT macros need that.
  void begin(bool with_provider) {
    // The commas keep the whole teardown under the one condition. On the first call there is no
    // state yet; later the old state is stopped before its pool is replaced and a new state is
    // made.
    if (state) stop_state(), stopped_ = false, pool = std::make_shared<runtime::BlockingPool>(2);
    Prefs prefs;
    prefs.servers.push_back(app::testing::server_record(server.url(), app::testing::server_id));
    const DeviceProvider local{.id = "local", .kind = "chat", .adapter = "openai", .base_url = server.url(), .default_model = "m1"};
    if (with_provider) prefs.providers.push_back(local);
    VaultRecord copy = copy_record(vault_a);
    copy.server = server.url();
    state = make(std::move(prefs), {copy}, true);
    auto db = ChatDb::open(dir / "local.db");
    ASSERT_TRUE(db);
    state->chat_db = *db;
    wait(open_all_copies(state));
    if (with_provider) {
      ASSERT_TRUE(wait(register_device_provider(state, local)));
    }
  }
  // Collects the user messages from the logged chat requests, in log order. A request carries its
  // whole message list, so earlier turns would be counted again; content that is not a plain
  // string is returned as its JSON text.
  std::vector<std::string> user_texts_sent() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.path != fakeserver::chat_completions_path) continue;
      const Json body = Json::parse(r.body);
      for (const auto& m : body["messages"]) {
        if (m["role"] == "user") out.push_back(m["content"].is_string() ? m["content"].get<std::string>() : m["content"].dump());
      }
    }
    return out;
  }

  fakeserver::FakeServer server;
};

// A device endpoint wins even from the last place in the list. Without one the order decides, so
// {server, owner} gives server:S:p1, and an empty list is an error.
TEST(CaptureChatEndpoint, TheDeviceFirstElseTheFirstListed) {
  const ModelEndpoint server{.id = "server:S:p1", .kind = "server"};
  const ModelEndpoint owner{.id = "owner:S:p2", .kind = "owner"};
  const ModelEndpoint device{.id = "device:local", .kind = "device"};
  struct Case {
    std::vector<ModelEndpoint> list;
    std::string chosen;  // "" for the error
  };
  const Case cases[] = {
      {{server, owner, device}, "device:local"},
      {{server, owner}, "server:S:p1"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    auto chosen = capture_chat_endpoint(c.list);
    EXPECT_EQ(chosen ? *chosen : std::string(), c.chosen) << c.list.size();
    if (!chosen) {
      EXPECT_EQ(chosen.error().code, ErrorCode::unavailable);
      EXPECT_EQ(chosen.error().message(), "no model endpoint is configured");
      EXPECT_EQ(chosen.error().details, Json::object());
    }
  }
}

// The null text in the item counts as absent, so the message is the trimmed note, a blank line and
// the URL.
TEST_F(CaptureChat, ALinkBecomesAConversationWithTheNoteAndTheUrl) {
  fakeserver::script_model_replies(server, fakeserver::chat_completions_path, {fakeserver::ModelReply::of(reply("a good read"))});
  const Json summary = ok("capture_chat", {{"item", {{"kind", "url"}, {"text", nullptr}, {"url", "https://example.org/post"}}},
                                           {"note", "  what is this about?  "}});
  // The title loses the closing question mark, while the message that is sent keeps it.
  EXPECT_EQ(summary["title"], "what is this about");
  EXPECT_EQ(summary["endpoint"], "device:local");
  EXPECT_EQ(summary["where"], "device");
  EXPECT_FALSE(summary.contains("vault")) << summary.dump();
  EXPECT_EQ(user_texts_sent(), std::vector<std::string>{"what is this about?\n\nhttps://example.org/post"});
  // The test adds no wait of its own, so it relies on the reply being stored by the time chat_get
  // answers.
  const Json stored = ok("chat_get", {{"conversation", summary["id"]}});
  ASSERT_EQ(stored["messages"].size(), 2u) << stored.dump();
  EXPECT_EQ(stored["messages"][0]["content"], "what is this about?\n\nhttps://example.org/post");
  EXPECT_EQ(stored["messages"][1]["content"], "a good read");

  // Two calls with the same item make two conversations; a bare string item is titled
  // "capture" and sends nothing but the note.
  fakeserver::script_model_replies(server, fakeserver::chat_completions_path, {fakeserver::ModelReply::of(reply("ok"))});
  // Without this the first conversation's message would still be in the log and user_texts_sent
  // would return two texts.
  server.clear_log();
  const Json second = ok("capture_chat", {{"item", "loose text"}, {"note", " look "}, {"space", nullptr}});
  EXPECT_NE(second["id"], summary["id"]);
  EXPECT_EQ(second["title"], "look");
  EXPECT_EQ(user_texts_sent(), std::vector<std::string>{"look"});
  EXPECT_EQ(ok("chat_list", Json::object()).size(), 2u);
}

// The unknown space is tried while a provider exists, so the missing endpoint cannot be the cause
// of that failure. The restart then removes the provider.
TEST_F(CaptureChat, FailuresBeforeTheStartCreateNothing) {
  EXPECT_EQ(error("capture_chat", {{"item", {{"text", "x"}}}, {"space", "Nowhere"}}), "not_found: no space Nowhere");
  begin(false);
  EXPECT_EQ(error("capture_chat", {{"item", {{"text", "x"}}}}), "unavailable: no model endpoint is configured");
  // There is still no endpoint at this point, yet the missing field is what gets reported: the
  // arguments are decoded before an endpoint is looked for.
  EXPECT_EQ(error("capture_chat", {{"note", "x"}}), "bad_request: arguments: missing field `item`");
  EXPECT_EQ(ok("chat_list", Json::object()), Json::array());
  // The server outlives the restart in begin, so an empty log covers both setups.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace nimbrel::app::commands
