// The endpoint table: settings records to endpoints, lookups, keys, the proxy's names, and
// the bodies and headers each provider sends.
#include <gtest/gtest.h>

#include "libs/agent/providers/anthropic.h"
#include "libs/agent/providers/http_call.h"
#include "libs/agent/providers/openai_chat.h"
#include "libs/agent/providers/openai_responses.h"
#include "libs/agent/providers/proxy.h"
#include "libs/agent/tests/provider_harness.h"

namespace nimbrel::agent::testing {
namespace {

// An in-memory key store whose members are public, so that a test can change what later lookups
// answer while a registry holds the same object.
class MapKeys final : public CredentialStore {
 public:
  std::map<std::string, std::string> entries;
  // Makes get fail, whatever the entries hold; set and remove take no notice of it.
  bool broken = false;
  // Keeps two outcomes apart: an unknown name is a success holding nothing, while a broken store
  // is an error. The Registry test relies on the difference.
  runtime::asio::awaitable<Result<std::optional<std::string>, AgentError>> get(std::string name) const override {
    if (broken) co_return fail(AgentError::key_store("locked"));
    const auto it = entries.find(name);
    co_return it == entries.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  // Reports success and stores nothing; tests write to entries directly.
  runtime::asio::awaitable<Result<void, AgentError>> set(std::string, std::string) const override {
    co_return Result<void, AgentError>{};
  }
  runtime::asio::awaitable<Result<void, AgentError>> remove(std::string) const override {
    co_return Result<void, AgentError>{};
  }
};

DeviceProviderFields fields(std::string id, std::string adapter, std::string kind = "chat") {
  DeviceProviderFields f;
  f.id = std::move(id);
  f.adapter = std::move(adapter);
  f.kind = std::move(kind);
  return f;
}

TEST(DeviceEndpoint, ChecksIdThenAdapter) {
  // The order of the checks shows in the last row: both its id and its adapter are unacceptable,
  // and the id is what gets reported. In the first row OpenAI passes as an id but not as an
  // adapter, whose name must be in lower case.
  const std::vector<std::pair<DeviceProviderFields, std::string>> refused = {
      {fields("OpenAI", "OpenAI"), "a device provider is openai or anthropic, not OpenAI"},
      {fields(std::string(65, 'a'), "openai"), "invalid provider id: " + std::string(65, 'a')},
      {fields("a b", "local"), "invalid provider id: a b"},
  };
  for (const auto& [f, message] : refused) EXPECT_EQ(make_device_endpoint(f).error().message(), message);
  auto f = fields("local", "anthropic", "embedding");
  // The endpoint's key is the name under which the store keeps the secret, built from the id, and
  // not the secret itself.
  f.has_key = true;
  // An empty base is accepted at this stage; BuildProvider below shows it refused when a call is
  // made.
  f.base_url = "";
  const auto e = make_device_endpoint(f).value();
  EXPECT_EQ(e.adapter, Adapter::anthropic);
  EXPECT_TRUE(e.embedding);
  EXPECT_EQ(e.key, "provider:local");
  EXPECT_EQ(e.base_url, "");
}

TEST(BuildProvider, RefusesWhatADeviceCannotRun) {
  ProviderHarness h;
  using E = contracts::ProviderError;
  // The flag is the endpoint's embedding setting. Anthropic is refused for that flag alone, while
  // the other three are refused as chat endpoints because of their adapter.
  const std::vector<std::pair<std::pair<Adapter, bool>, std::string>> table = {
      {{Adapter::anthropic, true}, "provider local: unsupported: embedding providers are phase 2"},
      {{Adapter::exec, false}, "provider local: unsupported: exec providers run on servers only"},
      {{Adapter::builtin, false}, "provider local: unsupported: builtin is an embedding adapter"},
      {{Adapter::claude_code, false}, "provider local: unsupported: claude-code runs chats and jobs on its server only"},
  };
  for (const auto& [kind, message] : table) {
    auto e = h.endpoint(kind.first);
    e.embedding = kind.second;
    const auto built = build_provider(h.client, e, std::nullopt);
    // Stops before error() is read from a provider that was built after all.
    ASSERT_FALSE(built);
    EXPECT_TRUE(built.error().is<E::Unsupported>());
    EXPECT_EQ(built.error().message(), message);
  }
  // An unusable base does not stop the build. The fault surfaces on the run, as Broken with the
  // provider's name.
  auto empty = h.endpoint(Adapter::openai);
  empty.base_url = "";
  EXPECT_EQ(h.run(*h.build(empty)).refused, (E{E::Broken{"local", "invalid request: URL not acceptable"}}));
}

// A call that reaches no model says what happened, not "http 0".
TEST(BuildProvider, ACallThatReachesNoModelSaysWhy) {
  ProviderHarness h;
  std::uint16_t closed = 0;
  {
    // The server lives just long enough to be given a port. Once the block ends, the number is
    // left with nothing expected to listen on it, which gives the refused connection.
    fakeserver::FakeServer gone;
    closed = static_cast<std::uint16_t>(gone.port());
  }
  // The .invalid domain is reserved and never resolves, so the second row needs no outside name to
  // stay unregistered.
  const std::pair<std::string, std::string> table[] = {
      {"http://127.0.0.1:" + std::to_string(closed), "provider local: connection refused"},
      {"http://nowhere.invalid", "provider local: could not resolve host"},
  };
  for (const auto& [base, message] : table) {
    auto e = h.endpoint(Adapter::openai);
    e.base_url = base;
    const auto got = h.run(*h.build(e));
    ASSERT_TRUE(got.refused) << base;
    EXPECT_EQ(got.refused->message(), message);
  }
}

// A base given with the version segment, as the vendors document theirs, or without it,
// reaches each route once; a segment that is not the version stays part of the base.
TEST(BuildProvider, BaseWithOrWithoutTheVersion) {
  ProviderHarness h;
  // The version is matched as a whole segment: /v10 is kept and /v1 added after it, while /api/v1
  // already ends in the version and gains nothing. Trailing slashes make no difference.
  const struct {
    std::string base;
    Adapter adapter;
    std::map<std::string, std::string> headers;
    std::string path;
  } table[] = {
      {"", Adapter::openai, {}, "/v1/chat/completions"},
      {"/", Adapter::openai, {}, "/v1/chat/completions"},
      {"/v1", Adapter::openai, {}, "/v1/chat/completions"},
      {"/v1/", Adapter::openai, {}, "/v1/chat/completions"},
      {"/v1", Adapter::openai, {{"x-nimbrel-api", "responses"}}, "/v1/responses"},
      {"/v1", Adapter::anthropic, {}, "/v1/messages"},
      {"/api/v1", Adapter::openai, {}, "/api/v1/chat/completions"},
      {"/v10", Adapter::openai, {}, "/v10/v1/chat/completions"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.base);
    auto e = h.endpoint(c.adapter, c.headers);
    e.base_url = h.server.url() + c.base;
    // Empties the log so that the count below covers this row's call alone.
    h.server.clear_log();
    h.run(*h.build(e));
    // Exactly one request also shows that no second route was tried, and it protects back() from
    // an empty log.
    ASSERT_EQ(h.server.requests().size(), 1u);
    EXPECT_EQ(h.server.requests().back().path, c.path);
  }
}

TEST(Registry, ResolvesDeviceAndServerEndpoints) {
  ProviderHarness h;
  auto keys = std::make_shared<MapKeys>();
  // The entry's name must equal the endpoint's key field set below, since the registry looks the
  // secret up by it.
  keys->entries["provider:local"] = "k1";
  EndpointRegistry table(h.client, keys);
  auto e = h.endpoint(Adapter::openai);
  e.key = "provider:local";
  e.model = "m1";
  // Runs an operation to its end and unwraps the runner's own result. Operations such as
  // provider() leave a second result inside, hence the further value() or error() at the calls.
  const auto wait = [&](auto op) { return h.runner.block_on(std::move(op)).value(); };
  wait(table.register_endpoint(e));

  const EndpointRef device{EndpointRef::Device{"local"}};
  EXPECT_EQ(wait(table.default_model(device)), "m1");
  auto provider = wait(table.provider(device)).value();
  EXPECT_EQ(provider->name(), "local");
  EXPECT_EQ(provider->limits().context_tokens, 128000u);
  EXPECT_FALSE(h.run(*provider).refused);
  EXPECT_EQ(h.server.requests().back().header("authorization"), "Bearer k1");

  keys->entries.clear();  // a key gone from the keychain: the provider goes without one
  // The provider is asked for again because the key is read at that point: the change in the store
  // takes effect without registering the endpoint anew.
  EXPECT_FALSE(h.run(*wait(table.provider(device)).value()).refused);
  EXPECT_EQ(h.server.requests().back().header("authorization"), "");
  // Unlike a missing key, a failing store stops the lookup; the provider is not built without a
  // key.
  keys->broken = true;
  EXPECT_EQ(wait(table.provider(device)).error().message(), "key store: locked");
  // The store is still broken here, yet the missing principal is what gets reported.
  EXPECT_EQ(wait(table.resolve(device, false)).error().message(), "no user principal for this run");

  wait(table.unregister_endpoint("local"));
  // The store is still broken at this point too, so the endpoint is looked up before its key is
  // read.
  EXPECT_EQ(wait(table.provider(device)).error().message(), "unknown provider: local");
  // An unknown endpoint has no default model, which is an empty answer and not an error.
  EXPECT_EQ(wait(table.default_model(device)), std::nullopt);

  const auto server = codec::Ulid::parse("01HZX3Q7N7B0V5Y8K4W2C6M9AC").value();
  const EndpointRef remote{EndpointRef::UserServer{server, "gpt"}};
  EXPECT_EQ(wait(table.provider(remote)).error().message(), "unknown server: 01HZX3Q7N7B0V5Y8K4W2C6M9AC");
  wait(table.set_server_endpoint(server, {"https://h.example:8443/", "tok", {}, {}}));
  EXPECT_EQ(wait(table.default_model(remote)), std::nullopt);
  // The name joins the model to the server's host and port, without scheme or trailing slash. This
  // lookup succeeds while the key store is broken, so it does not depend on the store.
  EXPECT_EQ(wait(table.provider(remote)).value()->name(), "gpt@h.example:8443");
  // In a URL path an empty, . or .. segment does not stand for a plain name, and percent-encoding
  // leaves dots as they are. Such model names are answered as unknown providers.
  for (const char* bad : {"", ".", ".."}) {
    const EndpointRef odd{EndpointRef::OwnerModel{server, bad}};
    EXPECT_EQ(wait(table.provider(odd)).error().message(), std::string("unknown provider: ") + bad);
  }
}

TEST(ProxyNames, HostAndChatUrl) {
  EXPECT_EQ(proxy_provider_name("https://h.example:8443/", "p"), "p@h.example:8443");
  EXPECT_EQ(proxy_provider_name("h.example/base/x", "p"), "p@h.example");
  // A doubled scheme is stripped as well, leaving h as the host.
  EXPECT_EQ(proxy_provider_name("https://http://h/x", "p"), "p@h");
  // Both trailing slashes go, so the joined path starts with a single one.
  EXPECT_EQ(proxy_chat_url("https://h.example:8443//", "p"), "https://h.example:8443/api/v1/providers/p/chat");
  // The name is percent-encoded, which keeps a/b c within one path segment.
  EXPECT_EQ(proxy_chat_url("https://h", "a/b c"), "https://h/api/v1/providers/a%2Fb%20c/chat");
}

TEST(RequestBodies, EachDialect) {
  Request r = ping_request();
  // 0.7 has no exact single-precision form; widened to double it is written as 0.699999988079071
  // in the three vendor bodies.
  r.temperature = 0.7f;
  // The empty text before the call is kept by the two OpenAI forms and left out by the Anthropic
  // one. The arguments are JSON inside a string in the former, and an object in the latter.
  r.messages.push_back(Message{Role::assistant, {Part::text(""), Part{ToolCall{"c1", "read", {{"path", "a"}, {"heading", "h"}}}}}});
  // Two results in one message become two messages or items in the OpenAI forms, which carry no
  // error flag. The Anthropic form keeps the flag and puts both results in the same user message
  // as the text and image that follow.
  r.messages.push_back(Message{Role::tool, {Part{Part::ToolResult{"c1", "body", true}}, Part{Part::ToolResult{"c2", "b2", false}}}});
  // The empty media type is passed through as it is, giving data:;base64,AA.
  r.messages.push_back(Message{Role::user, {Part::text("t"), Part{Part::Image{"", "AA"}}}});
  EXPECT_EQ(chat_body(r).dump(),
            R"({"max_tokens":8,"messages":[{"content":"Reply with the single word OK.","role":"system"},{"content":"ping","role":"user"},)"
            R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{\"heading\":\"h\",\"path\":\"a\"}","name":"read"},"id":"c1","type":"function"}]},)"
            R"({"content":"body","role":"tool","tool_call_id":"c1"},{"content":"b2","role":"tool","tool_call_id":"c2"},)"
            R"({"content":[{"text":"t","type":"text"},{"image_url":{"url":"data:;base64,AA"},"type":"image_url"}],"role":"user"}],)"
            R"("model":"m","stream":true,"stream_options":{"include_usage":true},"temperature":0.699999988079071})");
  EXPECT_EQ(responses_body(r).dump(),
            R"({"input":[{"content":[{"text":"ping","type":"input_text"}],"role":"user"},{"content":[{"text":"","type":"output_text"}],"role":"assistant"},)"
            R"({"arguments":"{\"heading\":\"h\",\"path\":\"a\"}","call_id":"c1","name":"read","type":"function_call"},)"
            R"({"call_id":"c1","output":"body","type":"function_call_output"},{"call_id":"c2","output":"b2","type":"function_call_output"},)"
            R"({"content":[{"text":"t","type":"input_text"},{"image_url":"data:;base64,AA","type":"input_image"}],"role":"user"}],)"
            R"("instructions":"Reply with the single word OK.","max_output_tokens":8,"model":"m","stream":true,"temperature":0.699999988079071})");
  // The cache mark sits on the system block and on the last block of the last message.
  EXPECT_EQ(anthropic_body(r).dump(),
            R"({"max_tokens":8,"messages":[{"content":[{"text":"ping","type":"text"}],"role":"user"},)"
            R"({"content":[{"id":"c1","input":{"heading":"h","path":"a"},"name":"read","type":"tool_use"}],"role":"assistant"},)"
            R"({"content":[{"content":"body","is_error":true,"tool_use_id":"c1","type":"tool_result"},{"content":"b2","is_error":false,"tool_use_id":"c2","type":"tool_result"},)"
            R"({"text":"t","type":"text"},{"cache_control":{"type":"ephemeral"},"source":{"data":"AA","media_type":"","type":"base64"},"type":"image"}],"role":"user"}],)"
            R"("model":"m","stream":true,"system":[{"cache_control":{"type":"ephemeral"},"text":"Reply with the single word OK.","type":"text"}],"temperature":0.699999988079071})");
  r.temperature = 1.0f;
  r.json_schema = nlohmann::json{{"type", "object"}};
  // Compares from jsonSchema to the end, so what comes before it is not checked here.
  EXPECT_EQ(proxy_body(r).dump().substr(proxy_body(r).dump().find("\"jsonSchema\"")),
            R"("jsonSchema":{"type":"object"},"maxTokens":8,"temperature":1.0})");
  // JSON has no infinity, so the temperature reads as null instead of a number.
  r.temperature = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(chat_body(r)["temperature"].is_null());
  EXPECT_TRUE(proxy_body(r)["temperature"].is_null());
}

// A provider's events and tool arguments nested around the reader's limit: read, or refused,
// never a crash.
TEST(ProviderAnswers, NestingPastTheLimitIsRefused) {
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  for (const std::size_t levels : {126, 127, 128, 100000}) {
    const std::string text = R"({"a":)" + nested(levels) + "}";
    // The object around the arrays adds a level: 126 arrays make 127 levels and are read, while
    // 127 arrays make 128 and are refused.
    const bool readable = levels < 127;
    EXPECT_EQ(data_json(text).has_value(), readable) << levels;
    const auto arguments = parse_tool_arguments("search", text);
    EXPECT_EQ(arguments.has_value(), readable) << levels;
    if (!readable) {
      // The text is balanced JSON, so the refusal must name the depth and not a syntax error.
      EXPECT_NE(arguments.error().message().find("recursion limit exceeded"), std::string::npos) << levels;
    }
  }
}

TEST(RequestHeaders, KeysEndpointHeadersAndTheDialectSwitch) {
  ProviderHarness h;
  const auto responses = h.build(h.endpoint(Adapter::openai, {{"x-nimbrel-api", "responses"}, {"x-team", "a"}}), "k1");
  EXPECT_FALSE(h.run(*responses).refused);
  auto sent = h.server.requests().back();
  EXPECT_EQ(sent.path, "/v1/responses");
  // The switch selects the route and is not sent on, while the endpoint's other header, x-team,
  // is.
  EXPECT_EQ(sent.header("x-nimbrel-api"), "");
  EXPECT_EQ(sent.header("x-team"), "a");
  EXPECT_EQ(sent.header("accept"), "text/event-stream");

  // On the wire: accept, the body's type, the key, then the endpoint's headers in key order.
  const auto ordered = h.build(h.endpoint(Adapter::openai, {{"x-b", "2"}, {"x-a", "1"}}), "k1");
  EXPECT_FALSE(h.run(*ordered).refused);
  std::vector<std::string> names;
  const auto wire = h.server.requests().back();
  for (const auto& [name, value] : wire.headers) {
    // Keeps the headers whose order is promised and ignores others on the wire, such as the host.
    if (name == "accept" || name == "content-type" || name == "authorization" || name.starts_with("x-")) {
      names.push_back(name);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"accept", "content-type", "authorization", "x-a", "x-b"}));

  // The switch's value is compared with case, so Responses leaves the endpoint on the chat route.
  const auto capitals = h.build(h.endpoint(Adapter::openai, {{"x-nimbrel-api", "Responses"}}));
  EXPECT_FALSE(h.run(*capitals).refused);
  EXPECT_EQ(h.server.requests().back().path, "/v1/chat/completions");

  const auto anthropic = h.build(h.endpoint(Adapter::anthropic), "k2");
  EXPECT_FALSE(h.run(*anthropic).refused);
  sent = h.server.requests().back();
  EXPECT_EQ(sent.path, "/v1/messages");
  // Anthropic takes the key in its own header, so no bearer header may go out beside it.
  EXPECT_EQ(sent.header("x-api-key"), "k2");
  EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent.header("authorization"), "");

  // A header the client refuses fails before the network, saying so.
  h.server.clear_log();
  // A line break in a value would start a second header line on the wire, so the value is refused
  // whole instead of being cut or escaped.
  const auto bad = h.build(h.endpoint(Adapter::openai, {{"x-ok", "a\r\nx-injected: 1"}}));
  EXPECT_EQ(h.run(*bad).refused->message(), "provider local: invalid request: header value holds a control character");
  const auto bad_name = h.build(h.endpoint(Adapter::openai, {{"bad name", "a"}}));
  EXPECT_EQ(h.run(*bad_name).refused->message(), "provider local: invalid request: header name not acceptable");
  // Covers both refused calls, since the log was cleared before the first.
  EXPECT_TRUE(h.server.requests().empty());
}

}  // namespace
}  // namespace nimbrel::agent::testing
