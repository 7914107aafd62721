// Every scripted transcript played through its reader over HTTP, in pieces as a server may
// send them: the items each gives, and the one Done or Error that ends every stream.
#include <gtest/gtest.h>

#include "libs/agent/tests/provider_harness.h"

namespace nimbrel::agent::testing {
namespace {

using fakeserver::ModelReply;

// One row of a table: what the server plays and what must come out. With error_prefix empty,
// `expected` is the whole stream, its Done included; with it set, `expected` holds just the items
// before the closing Error, which is checked apart.
struct Transcript {
  const char* file;
  Adapter adapter;
  bool responses;  // the openai adapter with x-nimbrel-api: responses
  std::vector<std::size_t> pieces;
  std::vector<ProviderEvent> expected;
  std::string error_prefix = {};  // set: the stream ends with a Protocol error starting so
};

std::string path_of(const Transcript& t) {
  // The anthropic adapter has one path, so `responses` matters for the openai adapter alone.
  if (t.adapter == Adapter::anthropic) return std::string(fakeserver::messages_path);
  return std::string(t.responses ? fakeserver::responses_path : fakeserver::chat_completions_path);
}

// Compares a finished run with a row. A failed ASSERT leaves just this helper, so a caller's loop
// goes on to its next row and the label has to say which one failed.
void expect_stream(const Outcome& got, const std::vector<ProviderEvent>& expected, const std::string& error_prefix,
                   const std::string& label) {
  ASSERT_FALSE(got.refused) << label << ": " << got.refused->message();
  // The number of items before the closing Error. If an Error is expected and nothing came, 0 - 1
  // wraps around to a huge value, so the ASSERT_GE must stay ahead of the range built from
  // `plain`.
  const std::size_t plain = got.events.size() - (error_prefix.empty() ? 0 : 1);
  ASSERT_GE(got.events.size(), error_prefix.empty() ? 0u : 1u) << label;
  EXPECT_EQ(std::vector<ProviderEvent>(got.events.begin(), got.events.begin() + plain), expected) << label;
  if (!error_prefix.empty()) {
    // get_if gives null when the last item is of another kind, so a stream that ends in Done fails
    // at the next line instead of throwing.
    const auto* error = std::get_if<ProviderEvent::Error>(&got.events.back().value);
    ASSERT_TRUE(error) << label;
    ASSERT_TRUE(error->error.is<contracts::ProviderError::Protocol>()) << label << ": " << error->error.message();
    // A prefix is enough: after "chunk is not JSON: " come details that the tables do not pin
    // down.
    EXPECT_TRUE(error->error.message().starts_with("provider local: protocol error: " + error_prefix))
        << label << ": " << error->error.message();
  }
}

TEST(Transcripts, PlayThroughTheirReaders) {
  // chat_text.sse appears twice, once without piece sizes and once with size 1, and must give the
  // same items both times. The arguments of done() are what the stream reported of its usage; rows
  // with a bare done() expect none. chat_index1.sse expects two calls, the first with an empty
  // name and an empty object for its arguments.
  const std::vector<Transcript> table = {
      {"chat_text.sse", Adapter::openai, false, {}, {text("Hel"), text("lo"), done()}},
      {"chat_text.sse", Adapter::openai, false, {1}, {text("Hel"), text("lo"), done()}},
      {"chat_tools.sse", Adapter::openai, false, {7, 13},
       {text("Looking"), call("call_a", "search", {{"q", "cats"}}), call("call_b", "read_page", {{"path", "a.md"}}),
        done(40, 9, 0.0021)}},
      {"chat_index1.sse", Adapter::openai, false, {}, {call("call_0", "", nlohmann::json::object()),
                                                      call("call_x", "list", nlohmann::json::object()), done()}},
      {"chat_usage_last.sse", Adapter::openai, false, {}, {text("Hi"), done(12, 3)}},
      {"chat_done_blanks.sse", Adapter::openai, false, {}, {text("a"), done()}},
      {"chat_crlf.sse", Adapter::openai, false, {3}, {text("one"), text(" two"), done()}},
      // Pieces of 2 bytes split every multi-byte character somewhere.
      {"chat_utf8.sse", Adapter::openai, false, {2}, {text("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x88"), done()}},
      {"chat_error.sse", Adapter::openai, false, {}, {text("par")}, "model overloaded"},
      {"chat_not_json.sse", Adapter::openai, false, {}, {text("a")}, "chunk is not JSON: "},
      {"responses_text_tool.sse", Adapter::openai, true, {5},
       {text("Hel"), text("lo"), call("fc_1", "search", {{"q", "cats"}}), done(30, 7, 0.5)}},
      {"responses_failed.sse", Adapter::openai, true, {}, {text("x")}, "quota exhausted"},
      {"responses_error.sse", Adapter::openai, true, {}, {}, "bad request body"},
      {"messages_tool.sse", Adapter::anthropic, false, {11},
       {text("Let me look."), call("tu_1", "search", {{"q", "cats"}}), done(115, 21)}},
      {"messages_error.sse", Adapter::anthropic, false, {}, {text("a")}, "Overloaded"},
  };
  ProviderHarness h;
  for (const auto& t : table) {
    const std::string label = std::string(t.file) + " in pieces of " + std::to_string(t.pieces.empty() ? 0 : t.pieces[0]);
    const std::string body = fakeserver::model_transcript(t.file);
    // An empty body is a reply with an outcome of its own, a lone Done, so a transcript that could
    // not be loaded has to stop the test here and not be played.
    ASSERT_FALSE(body.empty()) << label;
    ModelReply reply = ModelReply::of(body);
    reply.piece_sizes = t.pieces;
    fakeserver::script_model_replies(h.server, path_of(t), {reply});
    std::map<std::string, std::string> headers;
    if (t.responses) headers["x-nimbrel-api"] = "responses";
    // The provider is built anew for each row because adapter and headers differ; the server
    // behind it is shared, and each row scripts its own reply first.
    const auto provider = h.build(h.endpoint(t.adapter, headers));
    expect_stream(h.run(*provider), t.expected, t.error_prefix, label);
  }
}

// A stream that ends after the model began and before it finished (no finish reason, no
// closing marker, no end of the message or response) is an answer cut off: what came before
// is handed on, and a tool call not yet handed on never is.
TEST(Transcripts, AStreamThatStopsBeforeTheModelFinishedIsCutOff) {
  // The same words are expected from all three adapter rows and from the proxy below, so a caller
  // sees one message whichever protocol was cut short.
  const std::string cut = "provider local: the answer was cut off (the stream ended before the model finished)";
  // Each body is made of complete, well-formed events and ends without the protocol's closing one,
  // so neither the connection nor the JSON can be blamed. The chat row's reply is also given a
  // page path, yet its expected list holds the text alone.
  const struct {
    std::string label;
    Adapter adapter;
    bool responses;
    std::string path;
    std::string body;
    std::vector<ProviderEvent> before;
  } table[] = {
      {"chat", Adapter::openai, false, std::string(fakeserver::chat_completions_path),
       unfinished_reply("Partial answer", "Notes/keep.md"), {text("Partial answer")}},
      {"responses", Adapter::openai, true, std::string(fakeserver::responses_path),
       "data: {\"type\":\"response.output_text.delta\",\"delta\":\"Part\"}\n\n", {text("Part")}},
      {"messages", Adapter::anthropic, false, std::string(fakeserver::messages_path),
       "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
       "{\"type\":\"text\",\"text\":\"Part\"}}\n\n",
       {text("Part")}},
  };
  ProviderHarness h;
  for (const auto& c : table) {
    fakeserver::script_model_replies(h.server, c.path, {ModelReply::of(c.body)});
    std::map<std::string, std::string> headers;
    if (c.responses) headers["x-nimbrel-api"] = "responses";
    const auto got = h.run(*h.build(h.endpoint(c.adapter, headers)));
    ASSERT_FALSE(got.refused) << c.label;
    // The count is exact: the items before, plus one Error. A tool call handed on by mistake, or a
    // Done beside the Error, would already fail here.
    ASSERT_EQ(got.events.size(), c.before.size() + 1) << c.label;
    EXPECT_EQ(std::vector<ProviderEvent>(got.events.begin(), got.events.end() - 1), c.before) << c.label;
    const auto* error = std::get_if<ProviderEvent::Error>(&got.events.back().value);
    ASSERT_TRUE(error) << c.label;
    EXPECT_EQ(error->error.message(), cut) << c.label;
  }

  std::string token;
  // The proxy is called with a device's token, so a user, a device of that user and a token for it
  // have to exist first. It is tested apart from the table because it has its own path, URL and
  // constructor and is not one of the adapters.
  h.server.with_model([&](fakeserver::Model& m) { token = m.issue_token(m.add_device(m.add_user("ada"), "alpha")); });
  fakeserver::script_model_replies(h.server, fakeserver::proxy_chat_path,
                                   {ModelReply::of("data: {\"type\":\"text\",\"data\":\"Part\"}\n\n")});
  const auto proxy = server_proxy_provider("local", proxy_chat_url(h.server.url() + "/", "local"), token, {}, h.client);
  const auto got = h.run(*proxy);
  ASSERT_EQ(got.events.size(), 2u);
  EXPECT_EQ(got.events[0], text("Part"));
  EXPECT_EQ(std::get<ProviderEvent::Error>(got.events[1].value).error.message(), cut);
}

TEST(Transcripts, ProxyEventsInBothFormsAndItsErrors) {
  const std::vector<Transcript> table = {
      {"proxy_events.sse", Adapter::openai, false, {9},
       {text("Hel"), text("lo"), call("c1", "search", {{"q", "cats"}}), call("c2", "read", "\"a.md\""),
        done(12, 4, 0.25)}},
      {"proxy_done_nocost.sse", Adapter::openai, false, {}, {text("a"), done(3, 4)}},
      {"proxy_done_marker.sse", Adapter::openai, false, {}, {text("a"), done()}},
      {"proxy_over_budget.sse", Adapter::openai, false, {}, {}, "monthly budget spent"},
      {"proxy_ping.sse", Adapter::openai, false, {}, {}, "event is not JSON: "},
      {"proxy_bad_code.sse", Adapter::openai, false, {}, {}, "event is not JSON: "},
  };
  ProviderHarness h;
  std::string token;
  // One token serves every row; its value is kept because the logged authorization header is
  // compared with it below.
  h.server.with_model([&](fakeserver::Model& m) { token = m.issue_token(m.add_device(m.add_user("ada"), "alpha")); });
  for (const auto& t : table) {
    fakeserver::script_model_replies(h.server, fakeserver::proxy_chat_path, {ModelReply::of(fakeserver::model_transcript(t.file))});
    // The base URL is passed with a slash at its end; the path logged below still has single
    // slashes throughout.
    const auto provider = server_proxy_provider("local", proxy_chat_url(h.server.url() + "/", "local"), token, {},
                                                h.client);
    expect_stream(h.run(*provider), t.expected, t.error_prefix, t.file);
  }
  // The last request in the log belongs to the last row. Its body is compared as text, not as
  // parsed JSON, so the order of the fields, the empty tools list and the form of 0.0 all count.
  const auto log = h.server.requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().path, "/api/v1/providers/local/chat");
  EXPECT_EQ(log.back().header("authorization"), "Bearer " + token);
  EXPECT_EQ(log.back().body,
            R"({"model":"m","system":"Reply with the single word OK.","messages":[{"role":"user","content":[{"type":"text","text":"ping"}]}],"tools":[],"maxTokens":8,"temperature":0.0})");
}

// Statuses of the answer's head: errors of stream() itself, never stream items; a redirect is
// not followed (the call carries keys) and is no success either.
TEST(Transcripts, StatusesBecomeErrorsOfTheCall) {
  using E = contracts::ProviderError;
  // Some statuses share an error: 401 and 403 are both AuthFailed, 408 and 504 both TimedOut. 302,
  // 404 and 500 have no kind of their own here and keep their number in Http.
  const std::vector<std::pair<int, E>> table = {
      {302, {E::Http{"local", 302}}}, {401, {E::AuthFailed{"local"}}}, {403, {E::AuthFailed{"local"}}},
      {404, {E::Http{"local", 404}}}, {408, {E::TimedOut{"local"}}},   {429, {E::RateLimited{"local"}}},
      {500, {E::Http{"local", 500}}}, {504, {E::TimedOut{"local"}}},
  };
  ProviderHarness h;
  const auto provider = h.build(h.endpoint(Adapter::openai), "k1");
  for (const auto& [status, expected] : table) {
    // Without this the log would still hold the requests of earlier rows, and the count of 1 below
    // would fail from the second row on.
    h.server.clear_log();
    ModelReply reply = ModelReply::status_only(status);
    // Both headers invite a second request: retry-after suggests another try, location names a
    // target. The target is this same server, so a redirect that was followed would show up in its
    // log.
    reply.headers = {{"retry-after", "1"}, {"location", h.server.url() + "/v1/chat/completions"}};
    fakeserver::script_model_replies(h.server, fakeserver::chat_completions_path, {reply});
    const auto got = h.run(*provider);
    ASSERT_TRUE(got.refused) << status;
    EXPECT_EQ(*got.refused, expected) << status;
    EXPECT_EQ(h.server.requests().size(), 1u) << status << ": no retry, no redirect followed";
  }
}

TEST(Transcripts, BrokenBodiesEndInOneError) {
  ProviderHarness h;
  const auto provider = h.build(h.endpoint(Adapter::openai));
  const std::string body = fakeserver::model_transcript("chat_text.sse");
  // The offset just past the first event's blank line. Cutting 10 bytes later ends the connection
  // inside the second event, so the first is whole and the second is not.
  const std::size_t first_event = body.find("\n\n") + 2;
  ModelReply cut = ModelReply::of(body);
  cut.cut_after = first_event + 10;
  fakeserver::script_model_replies(h.server, fakeserver::chat_completions_path, {cut});
  auto got = h.run(*provider);
  ASSERT_FALSE(got.refused);
  ASSERT_FALSE(got.events.empty());
  // The whole list is compared: the torn second event must give neither a text item nor a
  // complaint about its JSON, just the one Broken error for the connection.
  EXPECT_EQ(got.events, (std::vector<ProviderEvent>{
                            text("Hel"),
                            {ProviderEvent::Error{{contracts::ProviderError::Broken{
                                "local", "the answer was cut off (connection closed before the end of the body)"}}}}}));

  // A body that simply ends mid-event still delivers the event, which is then not JSON.
  fakeserver::script_model_replies(h.server, fakeserver::chat_completions_path,
                                   {ModelReply::of(fakeserver::model_transcript("chat_cut.sse"))});
  got = h.run(*provider);
  expect_stream(got, {text("par")}, "chunk is not JSON: ", "ends mid-event");

  // Nested past the reader's depth limit.
  std::string deep = "data: {\"choices\":" + std::string(200, '[') + std::string(200, ']') + "}\n\n";
  // The brackets are balanced, so the text is well-formed JSON, and its 200 arrays within an
  // object can be refused for their depth alone. The error reads the same as for text that is no
  // JSON.
  fakeserver::script_model_replies(h.server, fakeserver::chat_completions_path, {ModelReply::of(deep)});
  expect_stream(h.run(*provider), {}, "chunk is not JSON: ", "deep");

  // The bounds no server needs: an index past 255, arguments past 16 MiB.
  fakeserver::script_model_replies(
      h.server, fakeserver::chat_completions_path,
      {ModelReply::of("data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":4000000000}]}}]}\n\n")});
  // 4000000000 is above 2147483647, the most a signed 32-bit integer holds; the message must still
  // show it unchanged.
  expect_stream(h.run(*provider), {}, "tool call index 4000000000 is too large", "index");
  // One event with 1 MiB of arguments for call 0. Sent 17 times it adds up to 17 MiB, so the limit
  // has to be kept on the sum, as no single event comes near it. No call may be handed on before
  // the error.
  const std::string piece = "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"" +
                            std::string(std::size_t{1} << 20, 'a') + "\"}}]}}]}\n\n";
  std::string many;
  for (int i = 0; i < 17; ++i) many += piece;
  fakeserver::script_model_replies(h.server, fakeserver::chat_completions_path, {ModelReply::of(many)});
  expect_stream(h.run(*provider), {}, "tool arguments too large", "arguments");
}

TEST(Transcripts, EmptyBodyIsDoneAndDroppingTheStreamStopsTheRead) {
  ProviderHarness h;
  const auto provider = h.build(h.endpoint(Adapter::openai));
  fakeserver::script_model_replies(h.server, fakeserver::chat_completions_path, {ModelReply::of("")});
  ProviderEvent empty = done();
  // An empty body ends in a Done, not an Error, and the reason goes into `unanswered`. The
  // expected item is an ordinary done() with that one field filled in.
  std::get<ProviderEvent::Done>(empty.value).unanswered = "the endpoint answered an empty body, not a model's stream";
  EXPECT_EQ(h.run(*provider).events, std::vector<ProviderEvent>{empty});

  // The server hangs after its first event; the consumer takes one item and drops the stream.
  const std::string body = fakeserver::model_transcript("chat_text.sse");
  // Everything up to and including the first blank line: one complete event, after which the
  // server sends no more and leaves the reply open.
  ModelReply hang = ModelReply::of(body.substr(0, body.find("\n\n") + 2));
  hang.hang = true;
  fakeserver::script_model_replies(h.server, fakeserver::chat_completions_path, {hang});
  // The last argument is the number of items to take before the stream is dropped. No further
  // bytes will come, so the run has to return on the strength of the drop, not of the reply's end.
  EXPECT_EQ(h.run(*provider, ping_request(), 1).events, std::vector<ProviderEvent>{text("Hel")});
}

// Servers echo what they were sent: an error's text never shows the provider's key, an
// endpoint header's secret or a bearer token, whichever adapter reads it.
TEST(Transcripts, ErrorTextsHideTheKeysTheCallCarried) {
  const std::string key = "sk-live-0123456789abcdef";
  const std::string header_secret = "hdr-secret-value-42";
  // Three secrets of different origin: the provider's key and the header's value are known to the
  // provider that is built below, while the bearer token was never given to it and can be
  // recognised just by the word before it.
  const std::string echoed = "Incorrect API key provided: " + key + "; x-org: " + header_secret +
                             "; Authorization: Bearer tok-9876543210";
  // dump() adds the quotes and escapes, so the result can be pasted into a JSON body as a complete
  // string value.
  const std::string quoted = nlohmann::json(echoed).dump();
  struct Case {
    Adapter adapter;
    bool responses;
    std::string path;
    std::string body;
  };
  // Each body puts the echoed text where its protocol carries an error: under error.message for
  // chat, at the top level for responses, and in an error event for messages.
  const Case cases[] = {
      {Adapter::openai, false, std::string(fakeserver::chat_completions_path),
       "data: {\"error\":{\"message\":" + quoted + "}}\n\n"},
      {Adapter::openai, true, std::string(fakeserver::responses_path),
       "data: {\"type\":\"error\",\"message\":" + quoted + "}\n\n"},
      {Adapter::anthropic, false, std::string(fakeserver::messages_path),
       "event: error\ndata: {\"type\":\"error\",\"error\":{\"message\":" + quoted + "}}\n\n"},
  };
  ProviderHarness h;
  for (const Case& c : cases) {
    fakeserver::script_model_replies(h.server, c.path, {ModelReply::of(c.body)});
    std::map<std::string, std::string> headers{{"x-org", header_secret}};
    if (c.responses) headers["x-nimbrel-api"] = "responses";
    const auto provider = h.build(h.endpoint(c.adapter, headers), key);
    const Outcome got = h.run(*provider);
    ASSERT_FALSE(got.refused) << c.path;
    ASSERT_FALSE(got.events.empty()) << c.path;
    const auto* error = std::get_if<ProviderEvent::Error>(&got.events.back().value);
    ASSERT_TRUE(error) << c.path;
    const std::string message = error->error.message();
    // Equality, not a search for the secrets, so the words around them must survive too: a reader
    // that blanked the whole message would fail as well.
    EXPECT_EQ(message, "provider local: protocol error: Incorrect API key provided: [redacted]; x-org: [redacted]; "
                       "Authorization: Bearer [redacted]")
        << c.path;
  }
}

}  // namespace
}  // namespace nimbrel::agent::testing
