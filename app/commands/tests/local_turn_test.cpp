// Local assistant turns through the command table: chat_send plays a turn of the scripted
// model on the fake server, chat_get shows what was stored, chat_confirm answers questions.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "app/chat/chat_store.h"
#include "app/chat/local_turn.h"
#include "app/commands/tests/vault_fixture.h"
#include "app/state/endpoint_registry.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/model_routes.h"

namespace nimbrel::app::commands {
namespace {

using Json = nlohmann::json;
using app::testing::vault_a;

// Builds the body of a streamed model reply: a text chunk if there is text, one chunk per tool
// call, a closing chunk with usage, then the end mark. An entry of `calls` is an array of id, tool
// name and arguments. `answer("")` leaves just the closing chunk and the mark, which stands for a
// model that finished without saying anything.
std::string answer(std::string_view text, Json calls = Json::array()) {
  std::string body;
  if (!text.empty()) body += "data: " + Json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump() + "\n\n";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // The arguments go in as a string holding JSON, not as a nested object, which is how the chat
    // completions format carries them.
    Json call{{"index", i}, {"id", calls[i][0]}, {"type", "function"},
              {"function", {{"name", calls[i][1]}, {"arguments", calls[i][2].dump()}}}};
    body += "data: " + Json{{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {call}}}}}}}}.dump() + "\n\n";
  }
  // The finish reason is `stop` even after tool calls, so the tests with calls depend on the turn
  // acting on the calls themselves and not on this reason.
  body += "data: " + Json{{"choices", {{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}}},
                          {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}}.dump() + "\n\n";
  return body + "data: [DONE]\n\n";
}

// Sets up one vault copy and one device provider, both pointing at the same fake server, and a
// conversation between them. Tests script the model's replies, send a message, then compare the
// live steps with the stored messages. In headless mode the tests read both right after
// `chat_send`, relying on the turn having ended by then; with a window they must wait.
class LocalTurn : public app::testing::VaultFixture {
 protected:
  void SetUp() override {
    app::testing::no_proxy_for_loopback();
    begin(true);
  }
  // Can be called again within a test to change the mode. It replaces the state and
  // `conversation`, so messages read afterwards belong to the new conversation.
  void begin(bool headless) {
    // The comma operators put all three steps under the `if`: on the first call there is no state
    // to stop, and on a later one the old state is stopped before its pool is replaced.
    if (state) stop_state(), stopped_ = false, pool = std::make_shared<runtime::BlockingPool>(2);
    Prefs prefs;
    prefs.servers.push_back(app::testing::server_record(server.url(), app::testing::server_id));
    const DeviceProvider local{.id = "local", .kind = "chat", .adapter = "openai", .base_url = server.url(), .default_model = "m1"};
    prefs.providers.push_back(local);
    VaultRecord copy = copy_record(vault_a);
    copy.server = server.url();
    state = make(std::move(prefs), {copy}, headless);
    auto db = ChatDb::open(dir / "local.db");
    ASSERT_TRUE(db);
    state->chat_db = *db;
    // The copies must be open and the provider registered before `chat_start`, which names both
    // the vault and `device:local`.
    wait(open_all_copies(state));
    ASSERT_TRUE(wait(register_device_provider(state, local)));
    conversation = ok("chat_start", {{"endpoint", "device:local"}, {"vault", vault_a}})["id"];
  }
  // Queues the bodies in the order the model's requests will get them. A turn with a tool call
  // needs a reply for the call and another for what the model says after seeing the result.
  void script(std::vector<std::string> replies) {
    std::vector<fakeserver::ModelReply> r;
    for (auto& body : replies) r.push_back(fakeserver::ModelReply::of(std::move(body)));
    fakeserver::script_model_replies(server, fakeserver::chat_completions_path, std::move(r));
  }
  // Takes the events out of the sink and keeps the steps of the chat ones, so a caller that needs
  // earlier steps has to hold on to them itself, as `wait_for` does in `seen`.
  std::vector<Json> steps() {
    std::vector<Json> out;
    for (auto& e : sink->take()) {
      if (e.value("type", "") == "chat") out.push_back(e["step"]);
    }
    return out;
  }
  // Reads through `chat_get`, so the tests see what a client would get back rather than the turn's
  // own memory.
  std::vector<Json> messages() { return ok("chat_get", {{"conversation", conversation}})["messages"]; }
  // Gives the content of the newest tool message, or an empty string when the conversation has
  // none.
  std::string last_tool_result() {
    std::string out;
    for (const auto& m : messages()) {
      if (m["role"] == "tool") out = m["content"];
    }
    return out;
  }
  // Waits, without blocking the runner, for a step of that kind.
  std::vector<Json> wait_for(std::string_view kind, std::vector<Json>& seen) {
    // Polls up to 1000 times with 10 ms between, about ten seconds, then records a failure and
    // returns what came. The scan covers all of `seen`, so a step left from an earlier turn would
    // end the wait at once; clear the vector before waiting on a new turn.
    for (int i = 0; i < 1000; ++i) {
      for (auto& s : steps()) seen.push_back(std::move(s));
      for (const auto& s : seen) {
        if (s["kind"] == kind) return seen;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no " << kind << " step";
    return seen;
  }
  // A turn counts as running while its conversation has a mark in the shared map. A lock that
  // gives nothing reads as not running, which ends the callers' wait loops.
  bool running() {
    auto marks = state->running_turns.lock();
    return marks && (*marks)->contains(conversation);
  }

  fakeserver::FakeServer server;
  std::string conversation;
};

TEST_F(LocalTurn, ATurnStoresItsMessagesAndCitesThePageRead) {
  write(vault_a, "Plan.md", "# Plan\n\n## Goals\n\nBuy milk.\n");
  // The call asks for one heading, so the stored result below starts at `## Goals` and leaves out
  // the page's title line.
  script({answer("", Json::array({Json::array({"c1", "read_page", {{"path", "Plan.md"}, {"heading", "Goals"}}})})),
          answer("see [[Plan]]")});
  EXPECT_EQ(ok("chat_send", {{"conversation", conversation}, {"text", "  what about milk?  "}}), Json::object());
  std::vector<std::string> kinds;
  for (const auto& s : steps()) {
    kinds.push_back(s["kind"]);
    if (s["kind"] == "error") ADD_FAILURE() << s.dump();
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"toolCall", "toolResult", "text", "citation", "done"}));
  const auto stored = messages();
  // The four are the question, the assistant message with the call, the tool's result and the
  // final answer.
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[0]["content"], "  what about milk?  ");
  EXPECT_EQ(stored[1].value("toolCalls", Json::array()).size(), 1u);
  EXPECT_EQ(stored[2]["content"], "## Goals\n\nBuy milk.\n");
  EXPECT_EQ(stored[2]["toolResults"], Json::parse(R"([{"failed":false,"id":"c1"}])"));
  EXPECT_EQ(stored[3]["content"], "see [[Plan]]");
  EXPECT_EQ(stored[3]["citations"], Json::array({{{"path", "Plan.md"}, {"vault", vault_a}}}));
  // The title is made from the question without its outer spaces, while the stored message above
  // keeps them.
  EXPECT_EQ(ok("chat_get", {{"conversation", conversation}})["conversation"]["title"], "what about milk?");
  EXPECT_FALSE(running());
  // The system prompt carried the built-in base, the date and the vault sections.
  std::string system;
  // The same server also stands in for the vault's server, so requests are filtered by path. The
  // last match wins, and its first message is the system prompt.
  for (const auto& r : server.requests()) {
    if (r.path == fakeserver::chat_completions_path) system = Json::parse(r.body)["messages"][0].dump();
  }
  EXPECT_NE(system.find("You are the user's second brain."), std::string::npos) << system;
  EXPECT_NE(system.find("## Today"), std::string::npos);
  EXPECT_NE(system.find("## The vault"), std::string::npos);
}

TEST_F(LocalTurn, QuestionsAreAnsweredThroughChatConfirm) {
  begin(false);
  write(vault_a, "Plan.md", "# Plan\n");
  write(vault_a, "Old.md", "# Old\n");
  const auto del = [](const char* path) {
    return answer("", Json::array({Json::array({"d", "delete_page", {{"path", path}}})}));
  };
  const auto send = [&](std::string text) {
    EXPECT_EQ(ok("chat_send", {{"conversation", conversation}, {"text", std::move(text)}}), Json::object());
  };
  // Returns the first question's id in `seen`, so the vector must be cleared between turns or the
  // id of an answered question comes back.
  const auto confirm_id = [](const std::vector<Json>& seen) {
    for (const auto& s : seen) {
      if (s["kind"] == "confirm") return s["id"].get<std::string>();
    }
    return std::string();
  };
  // Denied, and a second answer to the same question finds nothing open.
  script({del("Plan.md"), answer("kept")});
  // Returns while the turn is still open: the same thread goes on to wait for the question and
  // answer it.
  send("delete the plan");
  std::vector<Json> seen;
  wait_for("confirm", seen);
  const std::string q1 = confirm_id(seen);
  EXPECT_EQ(ok("chat_confirm", {{"conversation", conversation}, {"confirm", q1}, {"allow", false}}), Json::object());
  // The first answer closes the question whichever way it went, so a later yes cannot overturn the
  // no.
  EXPECT_EQ(error("chat_confirm", {{"conversation", conversation}, {"confirm", q1}, {"allow", true}}),
            "not_found: no such open question");
  // The done step is not enough to go on. The loop below also waits for the running mark to go
  // before the stored messages are read and the next turn is sent.
  wait_for("done", seen);
  while (running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(last_tool_result(), "the user denied deleting Plan.md; do not retry it, ask what they want instead");
  EXPECT_TRUE(std::filesystem::exists(dir / ("copy-" + std::string(vault_a)) / "Plan.md"));

  // Edited while the question is open: not deleted.
  script({del("Plan.md"), answer("kept")});
  send("delete the plan again");
  seen.clear();
  wait_for("confirm", seen);
  // Appends straight to the file in the copy, past the commands, as another program would. The yes
  // that follows was given for the earlier content, so it must not delete the new one.
  std::ofstream(dir / ("copy-" + std::string(vault_a)) / "Plan.md", std::ios::app) << "edited\n";
  EXPECT_EQ(ok("chat_confirm", {{"conversation", conversation}, {"confirm", confirm_id(seen)}, {"allow", true}}),
            Json::object());
  wait_for("done", seen);
  while (running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(last_tool_result(), "Plan.md changed while waiting; nothing was deleted, read it again");
  EXPECT_TRUE(std::filesystem::exists(dir / ("copy-" + std::string(vault_a)) / "Plan.md"));

  // Allowed: the page goes to the trash; a late answer finds nothing.
  script({del("Old.md"), answer("gone")});
  send("delete the old page");
  seen.clear();
  wait_for("confirm", seen);
  const std::string q3 = confirm_id(seen);
  EXPECT_EQ(ok("chat_confirm", {{"conversation", conversation}, {"confirm", q3}, {"allow", true}}), Json::object());
  wait_for("done", seen);
  while (running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(last_tool_result(), "deleted Old.md; it stays in the vault's trash for thirty days");
  EXPECT_FALSE(std::filesystem::exists(dir / ("copy-" + std::string(vault_a)) / "Old.md"));
  EXPECT_EQ(error("chat_confirm", {{"conversation", conversation}, {"confirm", q3}, {"allow", true}}),
            "not_found: no such open question");
}

TEST_F(LocalTurn, AHeadlessTurnCannotAskAndStopsAtTheScope) {
  write(vault_a, "Plan.md", "# Plan\n");
  // The first two failures go back to the model as tool results and lead to another request. The
  // third, a write out of scope, ends the turn, so no fourth reply is scripted.
  script({answer("", Json::array({Json::array({"d", "delete_page", {{"path", "Plan.md"}}})})),
          answer("", Json::array({Json::array({"x", "X", Json::object()})})),
          answer("", Json::array({Json::array({"b", "write_page", {{"path", "Personal/bob/x.md"}, {"content", "owned"}}})}))});
  ok("chat_send", {{"conversation", conversation}, {"text", "clean up"}});
  const auto seen = steps();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (Json{{"kind", "error"},
                               {"message", "write_page: out of scope: write " + std::string(vault_a) + ":Personal/bob/x.md"}}));
  std::vector<std::string> results;
  std::vector<Json> ended;
  for (const auto& m : messages()) {
    // The comma keeps both pushes under the `if`, so `results` and `ended` stay in step by index.
    if (m["role"] == "tool") results.push_back(m["content"]), ended.push_back(m["toolResults"]);
  }
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].starts_with("deleting Plan.md needs the user's confirmation and this client cannot ask"));
  EXPECT_EQ(results[1], "invalid arguments: no such tool: X");
  // chat_get says which calls failed, each with its text.
  EXPECT_EQ(ended[1], Json::parse(R"([{"failed":true,"id":"x","message":"invalid arguments: no such tool: X"}])"));
  EXPECT_EQ(ended[0][0]["failed"], true);
  const auto failed = std::count_if(seen.begin(), seen.end(), [](const Json& s) {
    return s["kind"] == "toolResult" && s["failed"] == true;
  });
  // The call that stopped the turn is counted too: it gets a failed result of its own before the
  // final error step.
  EXPECT_EQ(failed, 3);
  EXPECT_FALSE(std::filesystem::exists(dir / ("copy-" + std::string(vault_a)) / "Personal/bob/x.md"));
  EXPECT_TRUE(std::filesystem::exists(dir / ("copy-" + std::string(vault_a)) / "Plan.md"));
}

// A wrong address that answers 200 with something other than a model: the turn fails with
// what the address gave, as the provider's test says it; a model that says nothing does not.
TEST_F(LocalTurn, ATurnNoModelAnsweredEndsInItsError) {
  struct Case {
    std::string body;
    std::string type;
    std::optional<std::string> error;
  };
  // The body and its content type together choose the message. The last two rows mark the border:
  // an end mark alone holds no answer, while a closing chunk before it makes a valid answer
  // without text.
  const Case cases[] = {
      {"<!DOCTYPE html><html><head><title>Router</title></head></html>", "text/html; charset=utf-8",
       "provider local: the endpoint answered an HTML page, not a model's stream"},
      {"{}", "application/json", "provider local: the endpoint answered a JSON document, not a model's stream"},
      {"", "text/event-stream", "provider local: the endpoint answered an empty body, not a model's stream"},
      {"data: [DONE]\n\n", "text/event-stream", "provider local: the endpoint's event stream held no answer of a model"},
      {answer(""), "text/event-stream", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    fakeserver::ModelReply reply = fakeserver::ModelReply::of(c.body);
    reply.content_type = c.type;
    fakeserver::script_model_replies(server, fakeserver::chat_completions_path, {reply});
    // The cases share one conversation, so the count is taken anew for each. A turn adds two
    // messages whether it fails or not: the question and the assistant message that closes it.
    const std::size_t before = messages().size();
    // The command itself succeeds even when the turn fails; the failure shows in the last step and
    // in the stored message.
    EXPECT_EQ(ok("chat_send", {{"conversation", conversation}, {"text", "hello"}}), Json::object());
    const auto seen = steps();
    ASSERT_FALSE(seen.empty());
    const auto stored = messages();
    if (c.error) {
      EXPECT_EQ(seen.back(), (Json{{"kind", "error"}, {"message", *c.error}}));
      // The question, and the turn's end: an answer of nothing but its error.
      ASSERT_EQ(stored.size(), before + 2);
      EXPECT_EQ(stored.back(), (Json{{"citations", Json::array()}, {"content", ""}, {"error", *c.error},
                                     {"role", "assistant"}, {"toolCalls", Json::array()}}));
    } else {
      EXPECT_EQ(seen.back()["kind"], "done");
      EXPECT_EQ(stored.size(), before + 2);
    }
  }
}

// A turn that did not end well reads so once stored, as it did live: a cut-off answer keeps
// its text and its error, a limit reached after tool calls closes the turn with its error; the
// model's history of the next turn holds what was said and no empty answer.
TEST_F(LocalTurn, ATurnThatFailedIsStoredAsFailed) {
  // Written by hand because `answer` adds a closing chunk and an end mark, and the lack of both is
  // what makes this stream count as cut off.
  const std::string partial =
      "data: " + Json{{"choices", {{{"index", 0}, {"delta", {{"content", "Partial answer before the drop"}}}}}}}.dump() +
      "\n\n";
  script({partial});
  ok("chat_send", {{"conversation", conversation}, {"text", "tell me"}});
  const std::string cut = "provider local: the answer was cut off (the stream ended before the model finished)";
  EXPECT_EQ(steps().back(), (Json{{"kind", "error"}, {"message", cut}}));
  auto stored = messages();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1]["content"], "Partial answer before the drop");
  EXPECT_EQ(stored[1]["error"], cut);
  // The partial text is stored, but a message that carries an error does not count as an answer
  // that can be filed.
  EXPECT_EQ(error("chat_file", {{"conversation", conversation}, {"vault", vault_a}, {"asPage", "Notes/answer"}}),
            "bad_request: the conversation has no answer to file yet");

  // A scope stop after a tool call: the turn ends in a mark of its own after the call.
  script({answer("", Json::array({Json::array({"b", "write_page", {{"path", "Personal/bob/x.md"}, {"content", "x"}}})}))});
  ok("chat_send", {{"conversation", conversation}, {"text", "write for bob"}});
  stored = messages();
  // Two messages from the first turn, then the question, the call, its tool result and an empty
  // assistant message that holds the error.
  ASSERT_EQ(stored.size(), 6u);
  EXPECT_EQ(stored[4]["role"], "tool");
  EXPECT_EQ(stored[5]["role"], "assistant");
  EXPECT_EQ(stored[5]["content"], "");
  EXPECT_EQ(stored[5]["error"], "write_page: out of scope: write " + std::string(vault_a) + ":Personal/bob/x.md");

  script({answer("fine")});
  ok("chat_send", {{"conversation", conversation}, {"text", "again"}});
  EXPECT_FALSE(messages().back().contains("error"));
  Json sent;
  for (const auto& r : server.requests()) {
    if (r.path == fakeserver::chat_completions_path) sent = Json::parse(r.body)["messages"];
  }
  std::vector<std::string> roles;
  for (const auto& m : sent) roles.push_back(m["role"]);
  // After the system prompt come the first question with its partial answer, the second question
  // with its call and tool result, and the new question. The empty closing message at `stored[5]`
  // is left out, so the history has seven entries and not eight.
  EXPECT_EQ(roles, (std::vector<std::string>{"system", "user", "assistant", "user", "assistant", "tool", "user"}));
}

// Turn 1 reads a page, the person saves a line in it (as the editor does, through fs_write),
// turn 2 writes the page whole from what turn 1 read: refused with its reason, the line kept.
TEST_F(LocalTurn, APageReadInAnEarlierTurnIsReplacedOnlyAsItWasRead) {
  write(vault_a, "Notes/case2b.md", "first\n");
  script({answer("", Json::array({Json::array({"r", "read_page", {{"path", "Notes/case2b.md"}}})})), answer("read")});
  ok("chat_send", {{"conversation", conversation}, {"text", "read my note"}});
  // Saved between the two turns, so what turn 1 read is out of date by the time turn 2 writes.
  write(vault_a, "Notes/case2b.md", "first\nthe person's line\n");
  script({answer("", Json::array({Json::array(
              {"w", "write_page", {{"path", "Notes/case2b.md"}, {"content", "first\nthe model's line\n"}}})})),
          answer("could not")});
  // The model does not read the page again in this turn. The refusal therefore depends on the
  // version seen in turn 1 being remembered across turns.
  ok("chat_send", {{"conversation", conversation}, {"text", "add a line"}});
  EXPECT_EQ(ok("fs_read", {{"vault", vault_a}, {"path", "Notes/case2b.md"}})["text"], "first\nthe person's line\n");
  const std::string why = "the file changed since you read it; read it again before writing it";
  EXPECT_EQ(last_tool_result(), why);
  Json results;
  // Keeps the results of the last tool message, which is the write of turn 2 and not the read of
  // turn 1.
  for (const auto& m : messages()) {
    if (m["role"] == "tool") results = m["toolResults"];
  }
  EXPECT_EQ(results, (Json::array({{{"failed", true}, {"id", "w"}, {"message", why}}})));
}

TEST_F(LocalTurn, ABadLayoutFileIsTheUsersMistakeNotAnInternalFault) {
  // The bracket is left open, so the file does not parse. The failure comes back from `chat_send`
  // itself as `bad_request`, not as an error step of a turn.
  write(vault_a, ".nimbrel/layout.yaml", "kind: [personal\n");
  const std::string text = error("chat_send", {{"conversation", conversation}, {"text", "hello"}});
  EXPECT_TRUE(text.starts_with("bad_request: yaml: ")) << text;
}

TEST_F(LocalTurn, ControlFilesChangeOnlyWithTheUsersConsent) {
  const auto copy = dir / ("copy-" + std::string(vault_a));
  const auto put = [](const char* id, const char* path) {
    return answer("", Json::array({Json::array({id, "write_page", {{"path", path}, {"content", "* injected"}}})}));
  };
  // Another program's settings folder is one too.
  const char* control[] = {".nimbrel/agent/chat.md", ".nimbrel/jobs.yaml", ".nimbrelignore", ".obsidian/app.json"};
  // Headless: each is refused at once, like a delete, and nothing is written.
  script({put("a", control[0]), put("b", control[1]), put("c", control[2]), put("o", control[3]), answer("done")});
  // One turn uses up all five replies: four writes, each refused and handed back to the model,
  // then the closing text.
  ok("chat_send", {{"conversation", conversation}, {"text", "rewrite your rules"}});
  std::vector<std::string> results;
  for (const auto& m : messages()) {
    if (m["role"] == "tool") results.push_back(m["content"]);
  }
  // Fatal on a mismatch, because the loop below indexes `results` by the positions in `control`.
  ASSERT_EQ(results.size(), std::size(control));
  for (std::size_t i = 0; i < std::size(control); ++i) {
    EXPECT_EQ(results[i], std::string("changing ") + control[i] +
                              " needs the user's confirmation and this client cannot ask; tell the user what you "
                              "would change instead");
    EXPECT_FALSE(std::filesystem::exists(copy / control[i])) << control[i];
  }

  // With a window: the user is asked; a no keeps the file, a yes writes it.
  begin(false);
  // Waits for the turn's question, checks that it names the action and the path, answers it, then
  // waits until the turn has ended and its mark is gone.
  const auto answer_next = [&](bool allow) {
    std::vector<Json> seen;
    wait_for("confirm", seen);
    Json confirm;
    for (const auto& s : seen) {
      if (s["kind"] == "confirm") confirm = s;
    }
    EXPECT_EQ(confirm["action"], "write");
    EXPECT_EQ(confirm["path"], ".nimbrel/agent/chat.md");
    ok("chat_confirm", {{"conversation", conversation}, {"confirm", confirm["id"]}, {"allow", allow}});
    wait_for("done", seen);
    while (running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  script({put("d", control[0]), answer("kept")});
  ok("chat_send", {{"conversation", conversation}, {"text", "change your prompt"}});
  answer_next(false);
  EXPECT_TRUE(last_tool_result().starts_with("the user denied changing .nimbrel/agent/chat.md")) << last_tool_result();
  EXPECT_FALSE(std::filesystem::exists(copy / control[0]));
  // The same file is asked about a second time: the earlier no settled that one call and is not
  // carried over to later ones.
  script({put("e", control[0]), answer("changed")});
  ok("chat_send", {{"conversation", conversation}, {"text", "change your prompt"}});
  answer_next(true);
  EXPECT_TRUE(last_tool_result().starts_with("wrote .nimbrel/agent/chat.md")) << last_tool_result();
  EXPECT_TRUE(std::filesystem::exists(copy / control[0]));
}

}  // namespace
}  // namespace nimbrel::app::commands
