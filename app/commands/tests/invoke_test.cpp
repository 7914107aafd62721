/*
 * Sends calls through `invoke_handler` with a table of test commands and checks whether a call is
 * taken, whether it resolves and what its body says. The fixture's `start` ties the resolver to a
 * future, and `call` waits on that future for tests that need just the reply. Tests of refused
 * calls compare `dt::handler_runs` before and after, since a refusal must come before the handler.
 * That counter and `dt::gate_inside` are shared between tests, so they are snapshotted or reset
 * where they are used.
 */
#include "app/commands/invoke.h"

#include <gtest/gtest.h>

#include <future>

#include "app/commands/tests/dispatch_test_rows.h"
#include "app/state/tests/state_test_support.h"
#include "platform/json/writer.h"

namespace nimbrel::app::commands {
namespace {

namespace dt = dispatch_test;

class InvokeTest : public ::testing::Test {
 protected:
  // Starts the call and answers its resolver's promise; none when the name was not taken.
  // From the main window's own page unless said otherwise.
  std::optional<std::future<InvokeReply>> start(std::string name, std::string payload,
                                                PayloadKind kind = PayloadKind::json, SharedState with = nullptr,
                                                PageOrigin page = {true, {}}, std::string window = "main") {
    // The resolver shares ownership of the promise, because the reply may come from the runner
    // after this function has returned.
    auto promise = std::make_shared<std::promise<InvokeReply>>();
    auto future = promise->get_future();
    Invocation call{std::move(name), std::move(payload), kind,
                    [promise](InvokeReply reply) { promise->set_value(std::move(reply)); },
                    std::move(page), std::move(window), "main"};
    // A null `with` falls back to the fixture's state, so a call without any state cannot be made
    // through here; `WithoutTheStateNoHandlerRuns` builds its own `Invocation` for that.
    if (!invoke_handler(dt::table, frontend_access(), fixture.runner.executor(), with ? with : state,
                        std::move(call))) {
      return std::nullopt;
    }
    return future;
  }
  InvokeReply call(std::string name, std::string payload, PayloadKind kind = PayloadKind::json) {
    auto future = start(std::move(name), std::move(payload), kind);
    // A name that was not taken becomes an unresolved reply, so a mistyped command fails the
    // comparison instead of waiting for an answer.
    if (!future) return InvokeReply{false, "not taken"};
    return future->get();
  }

  // Must stand before `state`, which is built from it and is destroyed first.
  nimbrel::app::testing::StateFixture fixture;
  SharedState state = fixture.make();
};

TEST_F(InvokeTest, NamesOutsideTheTableAreNotTaken) {
  // The lookup is exact: another case, a trailing space and the empty name all miss, though the
  // table has `echo`.
  for (const char* name : {"Echo", "echo ", "", "nope"}) {
    EXPECT_FALSE(start(name, R"({"args": {"vault": "v"}})")) << name;
  }
  EXPECT_EQ(command_not_found("Search"), "Command Search not found");
}

TEST_F(InvokeTest, TheGateAnswersBeforeTheNameIsLookedUp) {
  const PageOrigin local{true, {}};
  const PageOrigin remote{false, "http://127.0.0.1:8000/"};
  struct Case {
    const char* name;
    PageOrigin page;
    const char* window;
    std::optional<InvokeReply> reply;  // none: not taken
  };
  const auto refused = [](std::string name) { return InvokeReply{false, "Command " + name + " not allowed by ACL"}; };
  // The remote `nope` row shows the order: a name missing from the table still gets the ACL
  // refusal, not "not taken". The `plugin:window|title` rows differ only in page and window, so
  // they show that its grant holds for a local page in `main` and not for `settings` or a remote
  // page.
  const Case cases[] = {
      {"ping", remote, "main", refused("ping")},
      {"nope", remote, "main", refused("nope")},
      {"plugin:updater|check", local, "main", refused("plugin:updater|check")},
      {"plugin:window|set_title", local, "main", refused("plugin:window|set_title")},
      {"plugin:window|title", local, "settings", refused("plugin:window|title")},
      {"plugin:window|title", remote, "main", refused("plugin:window|title")},
      // Granted, but no plug-in of that name answers here.
      {"plugin:window|title", local, "main", std::nullopt},
      // The program's own commands need no grant from its own pages, in any window.
      {"ping", local, "settings", InvokeReply{true, R"("pong")"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " from " + c.window + (c.page.local ? " local" : " remote"));
    const int runs = dt::handler_runs;
    auto future = start(c.name, R"({"args": {}})", PayloadKind::json, nullptr, c.page, c.window);
    // Fatal on a mismatch, because the lines below dereference `c.reply` once a future exists.
    ASSERT_EQ(future.has_value(), c.reply.has_value());
    if (!future) continue;
    const InvokeReply reply = future->get();
    EXPECT_EQ(reply.resolved, c.reply->resolved);
    EXPECT_EQ(reply.body, c.reply->body);
    if (!c.reply->resolved) {
      EXPECT_EQ(dt::handler_runs, runs);
    }
  }
}

TEST_F(InvokeTest, TheRecordIsReadFromArgs) {
  struct Case {
    const char* name;
    const char* payload;
    bool resolved;
    const char* body;
  };
  // `echo` fills `limit` with 10 when it is left out, and keys beside `args` are ignored. A
  // payload of `{}` or `[]` lacks the key, while `"args": null` has it and fails later, in
  // decoding. The last row is ten characters long without its closing brace, hence column 10.
  const Case cases[] = {
      {"echo", R"({"args": {"vault": "v"}, "other": 1})", true, R"({"limit":10,"vault":"v"})"},
      {"echo", R"({"args": ["v", 2]})", true, R"({"limit":2,"vault":"v"})"},
      {"ping", R"({"args": {}})", true, R"("pong")"},
      {"ping", R"({"args": []})", true, R"("pong")"},
      {"echo", R"({"vault": "v"})", false, "invalid args `args` for command `echo`: command echo missing required key args"},
      {"ping", "{}", false, "invalid args `args` for command `ping`: command ping missing required key args"},
      {"ping", "[]", false, "invalid args `args` for command `ping`: command ping missing required key args"},
      {"ping", R"({"args": null})", false, "invalid args `args` for command `ping`: invalid type: null, expected struct Empty"},
      {"echo", R"({"args": {}})", false, "invalid args `args` for command `echo`: missing field `vault`"},
      {"echo", R"({"args": 1)", false, "invalid args `args` for command `echo`: EOF while parsing an object at line 1 column 10"},
  };
  for (const auto& c : cases) {
    const int runs = dt::handler_runs;
    const auto reply = call(c.name, c.payload);
    EXPECT_EQ(reply.resolved, c.resolved) << c.payload;
    EXPECT_EQ(reply.body, c.body) << c.payload;
    if (!c.resolved) {
      EXPECT_EQ(dt::handler_runs, runs) << "the handler ran for " << c.payload;
    }
  }
  // The refusal names the payload's kind rather than a JSON syntax error, which these two bytes
  // would otherwise give.
  const auto bytes = call("ping", "\x01\x02", PayloadKind::bytes);
  EXPECT_FALSE(bytes.resolved);
  EXPECT_EQ(bytes.body,
            "invalid args `args` for command `ping`: command ping expected a value for key args but the IPC call "
            "used a bytes payload");
}

TEST_F(InvokeTest, CommandFailuresResolveWithTheErrorObject) {
  // A command's own failure counts as resolved and carries an `error` object; unresolved replies
  // are kept for calls that could not be run or answered.
  const auto refused = call("refuse", R"({"args": {"vault": "a.md"}})");
  EXPECT_TRUE(refused.resolved);
  EXPECT_EQ(refused.body,
            R"({"error":{"code":"conflict","details":{"entry":{"path":"a.md"}},"message":"the file changed since you read it"}})");
  const auto broken = call("broken_items", R"({"args": {}})");
  EXPECT_TRUE(broken.resolved);
  EXPECT_EQ(broken.body, R"({"error":{"code":"internal","details":{},"message":"json: the item cannot be written"}})");
  EXPECT_EQ(call("items", R"({"args": {}})").body, R"([{"name":"b"},{"name":"a"}])");
  EXPECT_EQ(call("null_value", R"({"args": {}})").body, "null");
}

TEST_F(InvokeTest, AnAnswerThatCannotBeWrittenIsRejectedWithTheWritersText) {
  const auto reply = call("bad_text", R"({"args": {}})");
  EXPECT_FALSE(reply.resolved);
  // The expected text is taken from the writer itself for the same invalid UTF-8 byte, so the test
  // follows the writer's wording.
  EXPECT_EQ(reply.body, json::write_compact(nlohmann::json("\xff")).error().message());
  const auto written = call("written_bad", R"({"args": {}})");
  EXPECT_FALSE(written.resolved);
  EXPECT_EQ(written.body, reply.body);
}

TEST_F(InvokeTest, AWrittenAnswerIsSentAsItIs) {
  const auto reply = call("written", R"({"args": {}})");
  EXPECT_TRUE(reply.resolved);
  // `b` stands before `a` here. Parsing into a default `nlohmann::json` and writing again would
  // sort the keys, so this order shows the text was passed through.
  EXPECT_EQ(reply.body, R"({"b":[1,"\u0001"],"a":2})");
}

TEST_F(InvokeTest, CallsOfTheSameCommandRunAtOnce) {
  dt::gate_inside = 0;
  // Both calls are started before either future is waited on. Using `call` would block on the
  // first reply before the second call was made.
  auto first = start("gate", R"({"args": {}})");
  auto second = start("gate", R"({"args": {}})");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->get().body, R"("together")");
  EXPECT_EQ(second->get().body, R"("together")");
}

TEST_F(InvokeTest, WithoutTheStateNoHandlerRuns) {
  const int runs = dt::handler_runs;
  auto promise = std::make_shared<std::promise<InvokeReply>>();
  auto future = promise->get_future();
  Invocation call{"ping", R"({"args": {}})", PayloadKind::json,
                  [promise](InvokeReply reply) { promise->set_value(std::move(reply)); }, PageOrigin{true, {}}};
  // The call still counts as taken, so its resolver has to be answered, here with a rejection;
  // otherwise the `get` below would wait forever.
  ASSERT_TRUE(invoke_handler(dt::table, frontend_access(), fixture.runner.executor(), nullptr, std::move(call)));
  EXPECT_FALSE(future.get().resolved);
  EXPECT_EQ(dt::handler_runs, runs);
}

}  // namespace
}  // namespace nimbrel::app::commands
