// The provider commands on this device's three places (settings, keychain, endpoint table),
// and the test's own time limit.
#include <gtest/gtest.h>

#include "app/commands/providers_commands.h"
#include "app/state/endpoint_registry.h"
#include "app/state/tests/state_test_support.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/model_routes.h"

namespace nimbrel::app::commands {
namespace {

using Json = nlohmann::json;

// `fixture` is declared before `state` because `state` is built from it, and members are
// initialised in declaration order.
class ProvidersCommands : public ::testing::Test {
 protected:
  // Leaves the server out, which addresses this device. `value()` makes it fit only for puts that
  // must succeed; a test of a refusal calls `providers_put` itself.
  Json put(std::string id, Json provider) {
    return fixture.wait(providers_put(state, {std::nullopt, std::move(id), std::move(provider)})).value();
  }
  // Reads the keychain directly, so a test sees what was really stored and not what the command
  // reports. A failed read and a missing entry both come back as nullopt.
  std::optional<std::string> key(const std::string& id) {
    return fixture.keychain->get("provider:" + id).value_or(std::nullopt);
  }
  // Returns a copy, so a list taken before a command can be compared with the list after it.
  std::vector<DeviceProvider> stored() { return state->prefs().providers; }

  app::testing::StateFixture fixture;
  SharedState state = fixture.make();
  fakeserver::FakeServer server;
};

// The key rule has three cases: a string is stored in the keychain, null leaves the stored key
// alone, and an empty string removes it. The steps build on each other, because each later put of
// "a" starts from the key the former one left.
TEST_F(ProvidersCommands, PutKeepsTheKeyRuleAndTheDefaults) {
  // The header value 1 is no string and the options are no object, yet the put succeeds: both are
  // dropped and the rest is saved. The empty `baseUrl` is a string, so it is kept as given.
  put("a", {{"apiKey", "k1"}, {"baseUrl", ""}, {"headers", {{"x", 1}}}, {"options", "no"}});
  EXPECT_EQ(key("a"), "k1");
  auto a = stored().at(0);
  EXPECT_TRUE(a.has_key);
  EXPECT_EQ(a.base_url, "");
  EXPECT_EQ(a.headers, std::nullopt);
  EXPECT_TRUE(a.options.empty());

  // A value that is not an object counts as one with no keys, so "b" is saved with the defaults
  // checked below, adapter openai and kind chat.
  put("b", "not an object");
  put("a", {{"apiKey", nullptr}, {"kind", "embedding"}});  // the key stays, the record moves last
  EXPECT_EQ(key("a"), "k1");
  ASSERT_EQ(stored().size(), 2u);
  EXPECT_EQ(stored()[0].id, "b");
  EXPECT_EQ(stored()[0].adapter, "openai");
  EXPECT_EQ(stored()[0].kind, "chat");
  EXPECT_TRUE(stored()[1].has_key);

  // The record is replaced, not merged, so the view has no `baseUrl` after a put that gives none.
  // The key is deleted and `hasKey` has to follow it.
  const Json view = put("a", {{"apiKey", ""}});
  EXPECT_EQ(key("a"), std::nullopt);
  EXPECT_EQ(view["hasKey"], false);
  EXPECT_FALSE(view.contains("baseUrl"));
  EXPECT_FALSE(described_by<ProviderView>(view)) << *described_by<ProviderView>(view);
  // The list must still hold two records: removing the key of "a" does not remove "a".
  const Json listed = fixture.wait(providers_list(state, {})).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_FALSE(described_by<std::vector<ProviderView>>(listed)) << *described_by<std::vector<ProviderView>>(listed);

  // Refused: nothing changes, the keychain included.
  const auto before = stored();
  // Adapter names match by case. The put also carries a key, so the two checks after it show that
  // a refused adapter leaves neither a record nor a keychain entry for "c".
  EXPECT_EQ(fixture.wait(providers_put(state, {std::nullopt, "c", {{"adapter", "OpenAI"}, {"apiKey", "k3"}}})).error(),
            ShellError::bad_request("a device provider is openai or anthropic, not OpenAI"));
  EXPECT_EQ(key("c"), std::nullopt);
  EXPECT_EQ(stored(), before);

  // Deleting an id that is not stored succeeds, so a repeated delete is no failure.
  EXPECT_TRUE(fixture.wait(providers_delete(state, {std::nullopt, "nobody"})).has_value());
}

TEST_F(ProvidersCommands, OwnerIsTheFirstServersUser) {
  // A second state with one server, next to the fixture's own state that has none; the same
  // provider is then written out against both. With the server the owner is the user, an @ and the
  // server's id, and without one it is "me@device".
  auto with_server = fixture.make(Prefs{.servers = {app::testing::server_record("https://h.example", "01HZX3Q7N7B0V5Y8K4W2C6M9AC")}});
  DeviceProvider p{.id = "x", .kind = "chat", .adapter = "openai"};
  EXPECT_EQ(device_provider_json(*with_server, p)["owner"], "ada@01HZX3Q7N7B0V5Y8K4W2C6M9AC");
  EXPECT_EQ(device_provider_json(*state, p)["owner"], "me@device");
}

// Two kinds of failure are kept apart here. A provider that is stored but cannot be reached or
// used gives a successful command whose answer has `ok` false, while an id missing from the
// settings fails the command itself.
TEST_F(ProvidersCommands, TheTestIsBoundedAndReportsFailuresInItsAnswer) {
  put("slow", {{"baseUrl", server.url()}, {"defaultModel", "m"}});
  fakeserver::ModelReply hang = fakeserver::ModelReply::of("");
  hang.hang = true;
  fakeserver::script_model_replies(server, fakeserver::chat_completions_path, {hang});
  // Passes its own limit of 300 ms, so the hanging reply ends the call soon.
  const Json timed_out = fixture.wait(providers_test_within(state, {std::nullopt, "slow"}, std::chrono::milliseconds(300))).value();
  EXPECT_EQ(timed_out["ok"], false);
  EXPECT_EQ(timed_out["error"], "provider slow: timed out");
  // The latency of a timed-out test covers the whole wait, so it cannot be below the limit.
  EXPECT_GE(timed_out["latencyMs"].get<std::int64_t>(), 300);
  EXPECT_FALSE(described_by<ProviderTest>(timed_out)) << *described_by<ProviderTest>(timed_out);

  // In the settings but not in the table: the table's error is the answer, not the command's.
  auto other = fixture.make(Prefs{.providers = {DeviceProvider{.id = "ghost", .kind = "chat", .adapter = "openai"}}});
  const Json unknown = fixture.wait(providers_test(other, {std::nullopt, "ghost"})).value();
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_EQ(unknown["error"], "unknown provider: ghost");
  // "none" is not in the settings at all, unlike "ghost" above, so this is the command's own
  // error.
  EXPECT_EQ(fixture.wait(providers_test(state, {std::nullopt, "none"})).error(), ShellError::not_found("no provider none"));

  // Start-up registers the settings' providers; an invalid one is skipped.
  fixture.wait(register_device_provider(other, other->prefs().providers[0]));
  // The space makes the id invalid. The failure comes back as a value, which lets a caller go on
  // to its next provider. Only the start of the message is held.
  EXPECT_TRUE(fixture.wait(register_device_provider(other, DeviceProvider{.id = "bad id", .adapter = "openai"})).error().message()
                  .starts_with("invalid provider id"));
}

// A 200 answer passes only when a model spoke in it: a wrong address's page, a bare document
// or a stream without a model's word is reported for what it is.
TEST_F(ProvidersCommands, TheTestPassesOnlyWhenAModelAnswered) {
  // Both providers point at the same server; the adapter decides which path is called. "o" names
  // no adapter and so gets openai.
  put("o", {{"baseUrl", server.url()}, {"defaultModel", "m"}});
  put("a", {{"adapter", "anthropic"}, {"baseUrl", server.url()}, {"defaultModel", "m"}});
  const std::string html = "<!DOCTYPE html>\n<html><head><title>Welcome</title></head><body>It works</body></html>\n";
  // The verdict does not rest on the content type: the second case is HTML behind white space,
  // sent as text/plain, and is still named a page. Within a stream, `[DONE]` alone proves nothing.
  // For "o" a piece of content or a `finish_reason` counts as an answer; for "a" a `message_start`
  // alone is too little, and a `message_stop` after it is enough.
  struct Case {
    const char* id;
    std::string body;
    std::string content_type;
    std::optional<std::string> error;  // none: ok
  } cases[] = {
      {"o", html, "text/html; charset=utf-8", "provider o: the endpoint answered an HTML page, not a model's stream"},
      {"o", "\n  " + html, "text/plain", "provider o: the endpoint answered an HTML page, not a model's stream"},
      {"o", "{}", "application/json", "provider o: the endpoint answered a JSON document, not a model's stream"},
      {"o", "", "text/event-stream", "provider o: the endpoint answered an empty body, not a model's stream"},
      {"o", "data: [DONE]\n\n", "text/event-stream", "provider o: the endpoint's event stream held no answer of a model"},
      {"o", "data: {}\n\ndata: [DONE]\n\n", "text/event-stream",
       "provider o: the endpoint's event stream held no answer of a model"},
      {"o", "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"OK\"}}]}\n\ndata: [DONE]\n\n",
       "text/event-stream", std::nullopt},
      // An empty answer that the model ended itself still passes.
      {"o", "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"length\"}]}\n\ndata: [DONE]\n\n",
       "text/event-stream", std::nullopt},
      {"a", html, "text/html", "provider a: the endpoint answered an HTML page, not a model's stream"},
      {"a", "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n", "text/event-stream",
       "provider a: the endpoint's event stream held no answer of a model"},
      {"a", "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{}}\n\nevent: message_stop\ndata: {\"type\":\"message_stop\"}\n\n",
       "text/event-stream", std::nullopt},
  };
  for (const Case& c : cases) {
    fakeserver::ModelReply reply = fakeserver::ModelReply::of(c.body);
    reply.content_type = c.content_type;
    // The reply has to be scripted on the path that this provider's adapter calls, or the test
    // would not meet it.
    const bool anthropic = std::string_view(c.id) == "a";
    fakeserver::script_model_replies(server, anthropic ? fakeserver::messages_path : fakeserver::chat_completions_path,
                                     {reply});
    const Json answer = fixture.wait(providers_test(state, {std::nullopt, c.id})).value();
    EXPECT_EQ(answer["ok"], !c.error) << c.body;
    // An answer without an `error` key reads as "", which is also what a passing case expects.
    EXPECT_EQ(answer.value("error", ""), c.error.value_or("")) << c.body;
  }
}

}  // namespace
}  // namespace nimbrel::app::commands
