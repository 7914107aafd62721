// The chat commands through the command table, on a state enrolled on the fake server with
// one vault copy open.
#include <gtest/gtest.h>

#include "app/chat/chat_mirror.h"
#include "app/chat/chat_store.h"
#include "app/chat/conversations.h"
#include "app/commands/chat_commands.h"
#include "app/commands/providers_answers.h"
#include "app/commands/tests/vault_fixture.h"
#include "app/state/keychain.h"
#include "testing/fakeserver/chat_routes.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/model_routes.h"
#include "testing/run_program.h"

namespace nimbrel::app::commands {
namespace {

using Json = nlohmann::json;
using app::testing::membership;
using app::testing::server_id;
using app::testing::vault_a;
using app::testing::vault_b;

// Runs the chat commands on a state made anew for each test, against one fake server kept for the
// suite. start_with builds the state; start_device and start_server open the two kinds of
// conversation that the commands tell apart, one kept in the local store and one held by the
// server.
class ChatCommands : public app::testing::VaultFixture {
 protected:
  static inline std::unique_ptr<fakeserver::FakeServer> shared;
  static void SetUpTestSuite() { shared = std::make_unique<fakeserver::FakeServer>(); }
  static void TearDownTestSuite() { shared.reset(); }

  void SetUp() override {
    app::testing::no_proxy_for_loopback();
    // Faults and log entries belong to the server, not to the test. One left over could answer a
    // request of this test or turn up in sent().
    server.clear_faults();
    server.clear_log();
    server.with_model([&](fakeserver::Model& m) {
      user = m.add_user("ada");
      token = m.issue_token(m.add_device(user, "laptop"));
    });
    ASSERT_TRUE(keychain->set(token_entry(server.url()), token));
    start_with(Prefs{});
  }

  // Builds the state with the home server, two device models and two vault records, then adds the
  // conversation store and opens the copies. It can be called again within a test to start over
  // with other Prefs.
  void start_with(Prefs prefs, bool headless = true) {
    // A running state is stopped first; the stop flag is then reset and a new pool made, so the
    // next state does not begin with what the stop left behind.
    if (state) stop_state(), stopped_ = false, pool = std::make_shared<runtime::BlockingPool>(2);
    prefs.servers.insert(prefs.servers.begin(), app::testing::server_record(server.url(), server_id));
    // The chat provider gives the endpoint "device:fake". The embedding one is there to be refused
    // as a chat endpoint and left out of the endpoint list.
    prefs.providers.push_back(DeviceProvider{.id = "fake", .kind = "chat", .adapter = "openai", .default_model = "m1"});
    prefs.providers.push_back(DeviceProvider{.id = "emb", .kind = "embedding", .adapter = "openai", .default_model = "e"});
    VaultRecord copy = copy_record(vault_a);
    copy.server = server.url();
    VaultRecord remote;  // known, no copy here
    remote.id = app::testing::ulid(vault_b);
    remote.server = server.url();
    remote.summary = membership("edit", "member");
    state = make(std::move(prefs), {copy, remote}, headless);
    // The store is a file in the test's own folder and is set before the copies open.
    auto db = ChatDb::open(dir / "local.db");
    ASSERT_TRUE(db);
    state->chat_db = *db;
    wait(open_all_copies(state));
  }

  std::string start_device(std::optional<std::string> vault = {}) {
    Json args{{"endpoint", "device:fake"}};
    if (vault) args["vault"] = *vault;
    return ok("chat_start", args)["id"];
  }
  // The endpoint is "server:", the server's id and the provider's id, joined by colons; here the
  // provider is p1.
  std::string start_server() {
    return ok("chat_start", {{"endpoint", "server:" + std::string(server_id) + ":p1"}, {"title", "Remote"}})["id"];
  }
  // Adds a finished assistant message straight to the store, so tests of reading and filing need
  // no model. Each such message cites a.md in vault_a and has an empty list of tool calls.
  void answer(const std::string& conversation, std::string text) {
    agent::Message m{agent::Role::assistant, {agent::Part::text(text)}};
    ASSERT_TRUE(wait(chat::append_chat_message(state->chat_db, conversation, "assistant", text,
                                               Json::array({{{"path", "a.md"}, {"vault", vault_a}}}), Json::array(), m)));
  }
  // Returns the logged requests with exactly this method and path, in log order. Callers take
  // back() for the newest, which needs at least one match.
  std::vector<fakeserver::LoggedRequest> sent(std::string_view method, std::string_view path) {
    std::vector<fakeserver::LoggedRequest> out;
    for (auto& r : server.requests()) {
      if (r.method == method && r.path == path) out.push_back(std::move(r));
    }
    return out;
  }
  // take() empties the sink, so a call returns the chat events since the last call and drops the
  // other kinds for good. A call with its result ignored clears the events of an earlier turn.
  std::vector<Json> chat_events() {
    std::vector<Json> out;
    for (auto& e : sink->take()) {
      if (e.value("type", "") == "chat") out.push_back(std::move(e));
    }
    return out;
  }

  fakeserver::FakeServer& server = *shared;
  std::string user, token;
};

TEST_F(ChatCommands, ADeviceConversationLivesInTheStore) {
  // "device" lacks the part after the colon that names a model, so it is refused as an id.
  EXPECT_EQ(error("chat_start", {{"endpoint", "device"}}), "bad_request: not an endpoint id: device");
  EXPECT_EQ(error("chat_start", {{"endpoint", "device:fake"}, {"vault", "nope"}}), "bad_request: not a vault id: nope");
  // The model is not looked up at the start: device:unknown is accepted. An empty title is kept as
  // given, whereas a server conversation started without one is called "New conversation", as a
  // later test shows.
  const Json started = ok("chat_start", {{"endpoint", "device:unknown"}, {"space", "Work"}, {"title", ""}});
  EXPECT_EQ(started["where"], "device");
  EXPECT_EQ(started["title"], "");
  EXPECT_EQ(started["space"], "Work");
  EXPECT_FALSE(started.contains("server"));
  const std::string id = start_device(std::string(vault_a));
  answer(id, "the answer");

  const Json got = ok("chat_get", {{"conversation", id}});
  EXPECT_EQ(got["conversation"]["id"], id);
  EXPECT_EQ(got["messages"], Json::array({{{"citations", {{{"path", "a.md"}, {"vault", vault_a}}}},
                                            {"content", "the answer"}, {"role", "assistant"}, {"toolCalls", Json::array()}}}));
  // described_by gives a message when the JSON does not fit the type and nothing when it does.
  // gtest evaluates the streamed part only on failure, so the dereference is reached only when
  // there is a message.
  EXPECT_FALSE(commands::described_by<commands::StoredConversation>(got))
      << *commands::described_by<commands::StoredConversation>(got);
  const Json list = ok("chat_list", Json::object());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0]["id"] == id || list[1]["id"] == id);

  EXPECT_EQ(ok("chat_delete", {{"conversation", id}}), Json::object());
  EXPECT_EQ(error("chat_get", {{"conversation", id}}), "not_found: no conversation " + id);
  EXPECT_EQ(error("chat_delete", {{"conversation", id}}), "not_found: no conversation " + id);
}

// chat_get writes its answer as text as the rows come: the bytes must be those of the value
// built from the stored rows, whatever the stored texts hold.
TEST_F(ChatCommands, TheWrittenConversationIsTheTextOfItsValue) {
  const std::string id = start_device(std::string(vault_a));
  // These texts are hard for a writer that passes stored JSON through: odd spacing, a repeated
  // key, escapes, a number one above the largest unsigned 64-bit value, broken JSON, 130 nested
  // arrays and nothing at all.
  const std::vector<std::string> stored = {
      "[]", R"([{"path":"Notes/a.md","vault":"01HZX3Q7N7B0V5Y8K4W2C6M9AB"}])", " [ {\"b\" : 1, \"a\" : 2.50} ]\n",
      R"({"a":1,"a":2})", R"(["\/", "\u0041\u00e9", "\ud83d\ude00", -0, 1e3, 18446744073709551616])",
      "not json", "[1] trailing", std::string(130, '[') + std::string(130, ']'), "{\"k\":\"\x7f\\u001f\\n\"}", ""};
  // One message is added per text, so the rows match the list in number. Contents alternate
  // between plain text and one with a quote, a backslash, control characters and multi-byte
  // letters, which need escaping or must pass unchanged.
  for (std::size_t n = 0; n < stored.size(); ++n) {
    answer(id, n % 2 ? "plain" : std::string("quote \" back \\ \x01 caf\xc3\xa9 \xf0\x9f\x98\x80 \t\r\n"));
  }
  ASSERT_TRUE(wait(state->chat_db->run([&](sqlite::Connection& c) -> Result<void, ShellError> {
    auto rows = c.prepare("SELECT id FROM messages WHERE conversation = ?1 ORDER BY id");
    if (!rows || !rows->bind_text(1, id)) return fail(ShellError::internal("select"));
    // The ids are read to the end before the first update, so the table does not change under a
    // running select.
    std::vector<std::int64_t> ids;
    while (*rows->step()) ids.push_back(*rows->column_int64(0));
    for (std::size_t n = 0; n < ids.size(); ++n) {
      auto update = c.prepare("UPDATE messages SET citations = ?1, tool_calls = ?2 WHERE id = ?3");
      // Row n gets text n as citations and text size - 1 - n as tool calls. With ten texts, row 0
      // takes "[]" and the empty one, and each text is used once in each column.
      if (!update || !update->bind_text(1, stored[n]) || !update->bind_text(2, stored[stored.size() - 1 - n]) ||
          !update->bind(3, ids[n]) || !update->step())
        return fail(ShellError::internal("update"));
    }
    return {};
  })));

  // The value as the answer was built before it was written as text.
  auto summary = wait(chat::load_conversation(state->chat_db, id));
  auto rows = wait(chat::load_chat_messages(state->chat_db, id));
  ASSERT_TRUE(summary && rows);
  Json messages = Json::array();
  for (auto& row : *rows)
    messages.push_back({{"citations", row.citations}, {"content", row.content}, {"role", row.role}, {"toolCalls", row.tool_calls}});
  const Json value = {{"conversation", *json::to_value(*summary)}, {"messages", messages}};

  // run_command is called directly because the answer's own bytes are wanted; parsing it first
  // would hide differences in spacing or key order.
  auto got = wait(commands::run_command(state, "chat_get", {{"conversation", id}}));
  ASSERT_TRUE(got);
  EXPECT_EQ(*json::answer_text(*got), *json::write_compact(value));
}

TEST_F(ChatCommands, AServerConversationIsWorkedOnThroughItsServer) {
  fakeserver::seed_server_providers(server, Json::array({{{"id", "p1"}, {"owner", "ada@" + std::string(server_id)},
                                                          {"defaultModel", "big"}}}));
  // The id is well formed, but Prefs names no such server, so the answer is not_found and not
  // bad_request.
  EXPECT_EQ(error("chat_start", {{"endpoint", "server:01HZX3Q7N7B0V5Y8K4W2C6M9AE:p1"}}),
            "not_found: this device is not enrolled on that server");
  const std::string id = start_server();
  // Only the title is sent. The provider reaches the server later, with a message or a change of
  // endpoint.
  EXPECT_EQ(sent("POST", "/api/v1/chat/conversations").back().body, R"({"title":"Remote"})");
  // The server's providers, as the model set-up screen reads them.
  const Json providers = ok("providers_list", {{"server", server.url()}});
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_FALSE(described_by<std::vector<ProviderView>>(providers)) << *described_by<std::vector<ProviderView>>(providers);
  const Json tested = ok("providers_test", {{"server", server.url()}, {"id", "p1"}});
  EXPECT_FALSE(described_by<ProviderTest>(tested)) << *described_by<ProviderTest>(tested);
  // The last argument limits the fault to one request. The id is a number and not text, so it does
  // not count as a name for the conversation.
  server.inject({"POST", "/api/v1/chat/conversations", fakeserver::Fault::answer(200, R"({"id":42})"), 1});
  EXPECT_EQ(error("chat_start", {{"endpoint", "owner:" + std::string(server_id) + ":p1"}}),
            "internal: the server did not name the conversation");

  Json got = ok("chat_get", {{"conversation", id}});
  EXPECT_EQ(got["conversation"]["where"], "server");
  EXPECT_EQ(got["conversation"]["title"], "Remote");
  EXPECT_EQ(got["messages"], Json::array());
  EXPECT_FALSE(commands::described_by<commands::StoredConversation>(got))
      << *commands::described_by<commands::StoredConversation>(got);

  // The answer repeats the full endpoint id, while the server is sent only its own provider id,
  // "p2". Another server's model and a device model are both refused as a conflict.
  const std::string moved = "server:" + std::string(server_id) + ":p2";
  EXPECT_EQ(error("chat_endpoint_set", {{"conversation", id}, {"endpoint", "device:fake"}}),
            "conflict: a conversation on a server continues on a model of that server");
  EXPECT_EQ(error("chat_endpoint_set", {{"conversation", id}, {"endpoint", "server:01HZX3Q7N7B0V5Y8K4W2C6M9AE:p2"}}),
            "conflict: a conversation on a server continues on a model of that server");
  EXPECT_EQ(ok("chat_endpoint_set", {{"conversation", id}, {"endpoint", moved}}), (Json{{"endpoint", moved}}));
  EXPECT_EQ(sent("PUT", "/api/v1/chat/conversations/" + id + "/endpoint").back().body, R"({"endpoint":"p2"})");

  const Json filed = ok("chat_file", {{"conversation", id}, {"vault", vault_a}, {"asPage", "Notes/Idea"}});
  EXPECT_EQ(filed, (Json{{"path", "Notes/Idea.md"}}));
  EXPECT_FALSE(commands::described_by<commands::FiledPage>(filed)) << *commands::described_by<commands::FiledPage>(filed);
  EXPECT_EQ(fakeserver::chat_conversation(server, id)->files.back(), (Json{{"asPage", "Notes/Idea"}, {"vault", vault_a}}));
  // The count taken here shows that a bad page name is refused on the device, before any request.
  // substr(0, 13) keeps just "invalid_path:", leaving the rest of the message open.
  const auto before = server.requests().size();
  for (std::string page : {"", "a\\b", "../x"}) {
    EXPECT_EQ(error("chat_file", {{"conversation", id}, {"vault", vault_a}, {"asPage", page}}).substr(0, 13), "invalid_path:");
  }
  EXPECT_EQ(server.requests().size(), before);

  EXPECT_EQ(ok("chat_confirm", {{"conversation", id}, {"confirm", "Q1"}, {"allow", true}}), Json::object());
  EXPECT_EQ(sent("POST", "/api/v1/chat/conversations/" + id + "/confirm").back().body, R"({"allow":true,"confirm":"Q1"})");

  EXPECT_EQ(ok("chat_delete", {{"conversation", id}}), Json::object());
  EXPECT_EQ(error("chat_get", {{"conversation", id}}), "not_found: no conversation " + id);
}

TEST_F(ChatCommands, TheListMergesServersAndShowsAMirroredConversationOnce) {
  const std::string local = start_device();
  // Mirroring gives the device's conversation a second one on the server. The list must join the
  // two: the device's id stays, and the copy's id vanishes as a row and appears as
  // serverConversation.
  const std::string copy = wait(chat::chat_mirror(state, {local, true})).value()["serverConversation"];
  const std::string remote = start_server();
  Json list = ok("chat_list", Json::object());
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s["id"]);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), local), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), copy), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), remote), 1);
  for (const auto& s : list) {
    if (s["id"] == local) {
      EXPECT_EQ(s["serverConversation"], copy);
    }
  }

  // A server that refused the session is not asked; the device's own still list, with no server at all too.
  state->set_server_state(server.url(), ServerStatus::expired);
  server.clear_log();
  list = ok("chat_list", Json::object());
  EXPECT_TRUE(sent("GET", "/api/v1/chat/conversations").empty());
  // Only the device's conversation is left, because the remote one is known through the server
  // alone.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], local);
}

TEST_F(ChatCommands, AServerTurnIsPostedAndItsStepsRelayed) {
  const std::string id = start_server();
  const std::string route_endpoint = "server:" + std::string(server_id) + ":p1";
  // A blank time zone in the arguments is replaced by the system's, so TZ is set here to make the
  // expected body certain.
  app::testing::ScopedEnv zone("TZ", "Europe/Paris");
  EXPECT_EQ(ok("chat_send", {{"conversation", id}, {"text", "hello"}, {"timeZone", " "}}), Json::object());
  const Json body = Json::parse(sent("POST", "/api/v1/chat/conversations/" + id + "/messages").back().body);
  EXPECT_EQ(body, (Json{{"endpoint", "p1"}, {"text", "hello"}, {"timeZone", "Europe/Paris"}}));
  auto events = chat_events();  // the headless run answered after the last step
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (Json{{"type", "chat"}, {"conversation", id}, {"step", {{"kind", "text"}, {"text", "OK"}}}}));
  EXPECT_EQ(events[1]["step"]["kind"], "done");

  // Only a blank zone is replaced. This one has spaces around it and is sent unchanged.
  ok("chat_send", {{"conversation", id}, {"text", "again"}, {"attachments", {{{"upload", "U"}}}}, {"timeZone", " Asia/Tokyo "}});
  const Json second = Json::parse(sent("POST", "/api/v1/chat/conversations/" + id + "/messages").back().body);
  EXPECT_EQ(second["attachments"], Json::array({{{"upload", "U"}}}));
  EXPECT_EQ(second["timeZone"], " Asia/Tokyo ");

  // An early close ends the turn with the lost-connection step.
  using Step = fakeserver::ChatScriptStep;
  // The script sends one text step and then closes without done, which is what makes the turn end
  // as lost.
  fakeserver::set_chat_script(server, id, {Step::chat(id, {{"kind", "text"}, {"text", "a"}}), Step::of(Step::Kind::close)});
  (void)chat_events();
  ok("chat_send", {{"conversation", id}, {"text", "x"}});
  events = chat_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["step"]["message"], "the connection to the server was lost");

  // A refused post is the answer, and nothing further is relayed.
  server.inject({"POST", "/api/v1/chat/conversations/" + id + "/messages", fakeserver::Fault::answer(403, R"({"error":{"code":"forbidden","message":"no","details":{}}})"), 1});
  EXPECT_EQ(error("chat_send", {{"conversation", id}, {"text", "x"}}), "forbidden: no");

  // A server conversation whose id is no ULID is refused before anything is posted.
  fakeserver::FakeChatConversation odd;
  // Put straight into the server, since a test cannot choose a conversation's id through
  // chat_start.
  odd.id = "not-a-ulid";
  odd.user = user;
  fakeserver::add_chat_conversation(server, odd);
  EXPECT_EQ(error("chat_send", {{"conversation", "not-a-ulid"}, {"text", "x"}}), "bad_request: not a conversation id");
}

TEST_F(ChatCommands, ADeviceTurnGoesThroughItsSeamAndLeavesNoMark) {
  // The turn itself runs in local_turn_test.cpp against the scripted model.
  const std::string id = start_device();
  // The id is entered as running by hand, so the conflict shows without a model or a second
  // thread.
  ASSERT_TRUE(state->running_turns.lock());
  (*state->running_turns.lock())->insert(id);
  EXPECT_EQ(error("chat_send", {{"conversation", id}, {"text", "hi"}}),
            "conflict: a turn is already running in this conversation");
  // A running turn is not enough for chat_confirm; it needs an open question with that id.
  EXPECT_EQ(error("chat_confirm", {{"conversation", id}, {"confirm", "Q"}, {"allow", true}}),
            "not_found: no such open question");
  EXPECT_EQ(error("chat_send", {{"conversation", "01HZX3Q7N7B0V5Y8K4W2C6M9AE"}, {"text", "hi"}}),
            "not_found: no conversation 01HZX3Q7N7B0V5Y8K4W2C6M9AE");
}

TEST_F(ChatCommands, UploadsGoToTheStoreOrAsAFormToTheServer) {
  const std::string local = start_device();
  // Four base64 characters make three bytes. The name keeps its quote in the store, unlike the one
  // sent to the server below.
  const Json stored = ok("chat_upload", {{"conversation", local}, {"name", "a\"b.png"}, {"mime", "image/png"}, {"bytesBase64", "iVBO"}});
  EXPECT_EQ(stored["bytes"], 3);
  EXPECT_EQ(stored["name"], "a\"b.png");
  EXPECT_EQ(stored["id"].get<std::string>().size(), 26u);
  EXPECT_FALSE(commands::described_by<commands::ChatUpload>(stored)) << *commands::described_by<commands::ChatUpload>(stored);
  EXPECT_EQ(error("chat_upload", {{"conversation", local}, {"name", "x"}, {"mime", "x"}, {"bytesBase64", "YQ="}}),
            "bad_request: not base64");
  // The text decodes to (max / 3 + 1) * 3 bytes, which is always above the limit. With a limit of
  // 10 that would be 4 groups, 16 characters and 12 bytes.
  EXPECT_EQ(error("chat_upload", {{"conversation", local}, {"name", "x"}, {"mime", "x"},
                                  {"bytesBase64", std::string((chat::max_upload_bytes / 3 + 1) * 4, 'A')}}),
            "bad_request: the file is too large to attach");
  // "!" is not base64 either, so not_found shows that the conversation is looked up first.
  EXPECT_EQ(error("chat_upload", {{"conversation", "01HZX3Q7N7B0V5Y8K4W2C6M9AE"}, {"name", "x"}, {"mime", "x"}, {"bytesBase64", "!"}}),
            "not_found: no conversation 01HZX3Q7N7B0V5Y8K4W2C6M9AE");

  const std::string remote = start_server();
  // The quote, CR and LF would break out of the form's header lines, so each becomes "_": three
  // characters give three underscores.
  const Json answered = ok("chat_upload", {{"conversation", remote}, {"name", "q\"\r\nname.bin"}, {"mime", "application/x\ny"},
                                           {"bytesBase64", "AAEC/w=="}});
  EXPECT_EQ(answered["size"], 4);
  EXPECT_FALSE(commands::described_by<commands::ChatUpload>(answered)) << *commands::described_by<commands::ChatUpload>(answered);
  const auto upload = fakeserver::chat_conversation(server, remote)->uploads.at(0);
  EXPECT_EQ(upload.filename, "q___name.bin");
  EXPECT_EQ(upload.mime, "application/x_y");
  // The length is given because the first byte is zero.
  EXPECT_EQ(upload.bytes, std::string("\x00\x01\x02\xff", 4));

  // python3-multipart reads the same form.
  const auto request = sent("POST", "/api/v1/chat/conversations/" + remote + "/uploads").back();
  // Runs only where python3 has the multipart module; elsewhere this second reading is left out
  // and the checks above stand alone.
  if (nimbrel::testing::program_output({"python3", "-c", "import multipart"})) {
    const std::string script =
        "import sys, io, multipart\n"
        "ct = sys.argv[1]\n"
        "body = sys.stdin.buffer.read()\n"
        "files = {}\n"
        "def on_file(f):\n"
        "    f.file_object.seek(0); files[f.field_name] = (f.file_name, f.file_object.read())\n"
        "multipart.parse_form({'Content-Type': ct.encode(), 'Content-Length': str(len(body)).encode()}, io.BytesIO(body), lambda f: None, on_file)\n"
        "name, data = files[b'file']\n"
        "sys.stdout.write(name.decode() + '|' + data.hex())\n";
    // The content type is passed along because it holds the form's boundary.
    auto parsed = nimbrel::testing::program_output({"python3", "-c", script, request.header("content-type")}, {.input = request.body});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, "q___name.bin|000102ff");
  }
  // An empty body in a successful answer counts as null, not as a failure.
  server.inject({"POST", "/api/v1/chat/conversations/" + remote + "/uploads", fakeserver::Fault::answer(200, ""), 1});
  EXPECT_EQ(ok("chat_upload", {{"conversation", remote}, {"name", "x"}, {"mime", "x"}, {"bytesBase64", ""}}), Json());
}

// An unknown prefix is bad_request, a server's model is a conflict, and device:emb is unavailable
// although Prefs lists it, because its kind is embedding.
TEST_F(ChatCommands, ADeviceConversationMovesOnlyToAChatModelOfThisDevice) {
  const std::string id = start_device();
  EXPECT_EQ(error("chat_endpoint_set", {{"conversation", id}, {"endpoint", "cloud:x"}}), "bad_request: not an endpoint id: cloud:x");
  EXPECT_EQ(error("chat_endpoint_set", {{"conversation", id}, {"endpoint", "server:" + std::string(server_id) + ":p"}}),
            "conflict: a conversation on this device continues on a model on this device");
  EXPECT_EQ(error("chat_endpoint_set", {{"conversation", id}, {"endpoint", "device:emb"}}),
            "unavailable: that model is not set up on this device");
  EXPECT_EQ(ok("chat_endpoint_set", {{"conversation", id}, {"endpoint", "device:fake"}}), (Json{{"endpoint", "device:fake"}}));
}

TEST_F(ChatCommands, FilingWritesAPageAndNeverReplacesOne) {
  const std::string id = start_device();
  // The vault id is bad too, so this shows that the missing answer is noticed first.
  EXPECT_EQ(error("chat_file", {{"conversation", id}, {"vault", "bad"}, {"asPage", ""}}),
            "bad_request: the conversation has no answer to file yet");
  answer(id, "\n\n  Buy milk.  \n");
  // This newest answer is blank and is passed over; the one before it is filed, with its outer
  // white space trimmed.
  answer(id, "   ");
  EXPECT_EQ(ok("chat_file", {{"conversation", id}, {"vault", vault_a}, {"asPage", "Notes/Milk"}}), (Json{{"path", "Notes/Milk.md"}}));
  const Json page = ok("fs_read", {{"vault", vault_a}, {"path", "Notes/Milk.md"}});
  const std::string text = page["text"];
  EXPECT_TRUE(text.starts_with("---\ntype: synthesis\ncreated: ")) << text;
  // The heading is the last part of the page name.
  EXPECT_TRUE(text.ends_with("\nsource: chat\n---\n# Milk\n\nBuy milk.\n")) << text;
  answer(id, "Buy bread.");
  // The name now ends in .md, which is not doubled. As it is taken, the file becomes "Milk 2.md",
  // while the heading stays "Milk" and the first page keeps its text.
  EXPECT_EQ(ok("chat_file", {{"conversation", id}, {"vault", vault_a}, {"asPage", "Notes/Milk.md"}}),
            (Json{{"path", "Notes/Milk 2.md"}}));
  EXPECT_TRUE(ok("fs_read", {{"vault", vault_a}, {"path", "Notes/Milk 2.md"}})["text"].get<std::string>().ends_with(
      "# Milk\n\nBuy bread.\n"));
  EXPECT_EQ(ok("fs_read", {{"vault", vault_a}, {"path", "Notes/Milk.md"}})["text"], text);

  EXPECT_EQ(error("chat_file", {{"conversation", id}, {"vault", "bad"}, {"asPage", "x"}}), "bad_request: not a vault id: bad");
  for (std::string page : {"", "../x", "/etc/passwd", "a\\b"}) {
    EXPECT_EQ(error("chat_file", {{"conversation", id}, {"vault", vault_a}, {"asPage", page}}).substr(0, 13), "invalid_path:") << page;
  }
  // A page in .trash is refused even though the path stays inside the vault.
  EXPECT_EQ(error("chat_file", {{"conversation", id}, {"vault", vault_a}, {"asPage", ".trash/x"}}).substr(0, 13), "invalid_path:");
}

// The answers as text, byte for byte as a headless run prints them: keys, the presence of
// each and the kind of each value are what the front end and scripts read.
TEST_F(ChatCommands, AnswersAreTheTextsTheyHaveAlwaysBeen) {
  // Returns the answer as text. A failure is reported and gives "", on which the Json::parse calls
  // below throw.
  const auto text = [&](std::string_view name, Json args) {
    auto got = wait(commands::run_command(state, name, std::move(args)));
    EXPECT_TRUE(got) << name << ": " << (got ? "" : got.error().message());
    return got ? json::answer_text(*got).value_or("") : std::string();
  };
  const std::string s(server_id);
  // id and updatedAt are made by the run, so they are taken from the answer and put back into the
  // expected text. The key names and their alphabetical order are literal, so a renamed or added
  // key fails the test.
  const std::string device = text("chat_start", {{"endpoint", "device:fake"}, {"vault", vault_a}, {"space", "Work"}, {"title", "Plan"}});
  const Json made = Json::parse(device);
  const std::string id = made["id"];
  EXPECT_EQ(device, R"({"endpoint":"device:fake","id":")" + id + R"(","mirror":false,"space":"Work","title":"Plan","updatedAt":")" +
                        made["updatedAt"].get<std::string>() + R"(","vault":")" + std::string(vault_a) + R"(","where":"device"})");
  // Without a title the conversation is called "New conversation", and space and vault are left
  // out, not written as null.
  const std::string remote = text("chat_start", {{"endpoint", "server:" + s + ":p1"}});
  const Json there = Json::parse(remote);
  EXPECT_EQ(remote, R"({"endpoint":"server:)" + s + R"(:p1","id":")" + there["id"].get<std::string>() +
                        R"(","mirror":false,"server":")" + server.url() + R"(","title":"New conversation","updatedAt":")" +
                        there["updatedAt"].get<std::string>() + R"(","where":"server"})");

  // Turning the mirror off before it was ever on names no copy. After it was on, the same call
  // still gives the copy's id, so the link between the two outlives the switch.
  EXPECT_EQ(text("chat_mirror", {{"conversation", id}, {"enabled", false}}), "{}");
  const std::string on = text("chat_mirror", {{"conversation", id}, {"enabled", true}});
  const std::string copy = Json::parse(on).value("serverConversation", "");
  EXPECT_EQ(on, R"({"serverConversation":")" + copy + R"("})");
  EXPECT_EQ(text("chat_mirror", {{"conversation", id}, {"enabled", false}}), on);
  const Json listed = Json::parse(text("chat_list", Json::object()));
  ASSERT_TRUE(listed.is_array());
  for (const auto& row : listed) {
    if (row["id"] != id) continue;
    EXPECT_EQ(row.dump(), R"({"endpoint":"device:fake","id":")" + id + R"(","mirror":false,"server":")" + server.url() +
                              R"(","serverConversation":")" + copy + R"(","space":"Work","title":"Plan","updatedAt":")" +
                              row["updatedAt"].get<std::string>() + R"(","vault":")" + std::string(vault_a) + R"(","where":"device"})");
  }

  EXPECT_EQ(text("chat_endpoint_set", {{"conversation", id}, {"endpoint", "device:fake"}}), R"({"endpoint":"device:fake"})");
  const Json confirm{{"conversation", there["id"]}, {"confirm", "Q1"}, {"allow", false}};
  EXPECT_EQ(text("chat_confirm", confirm), "{}");
  EXPECT_EQ(text("chat_delete", {{"conversation", id}}), "{}");

  fakeserver::seed_server_providers(server, Json::array({{{"id", "mine"}, {"owner", "ada@" + s}, {"defaultModel", "a"}}}));
  // The x after R is a delimiter: labels such as "This device (m1)" hold a parenthesis followed by
  // a quote, which would end a plain raw string.
  EXPECT_EQ(text("endpoints_list", Json::object()),
            R"([{"excluded":[{"reason":"offline","vault":")" + std::string(vault_b) + R"("}],"id":"device:fake","kind":"device",)"
            R"x("label":"This device (m1)","vaults":[")x" + std::string(vault_a) + R"("]},)"
            R"({"excluded":[{"reason":"offline","vault":")" + std::string(vault_b) + R"("}],"id":"server:)" + s + R"(:mine",)"
            R"x("kind":"server","label":"My server (home)","vaults":[")x" + std::string(vault_a) + R"("]}])");
}

TEST_F(ChatCommands, EndpointsListTheDeviceAndTheServersWithTheirVaults) {
  const std::string me = "ada@" + std::string(server_id);
  // Three of the seven must be missing from the list: the embedding model, the one without a
  // default model and the one whose id has 65 characters.
  fakeserver::seed_server_providers(
      server, Json::array({{{"id", "mine"}, {"owner", me}, {"defaultModel", "a"}},
                           {{"id", "cc"}, {"owner", me}, {"defaultModel", "a"}, {"adapter", "claude-code"}},
                           {{"id", "theirs"}, {"owner", "bob@" + std::string(server_id)}, {"defaultModel", "b"}},
                           {{"id", "nobody"}, {"defaultModel", "b"}},
                           {{"id", "vec"}, {"owner", me}, {"defaultModel", "e"}, {"kind", "embedding"}},
                           {{"id", "nomodel"}, {"owner", me}},
                           {{"id", std::string(65, 'x')}, {"owner", me}, {"defaultModel", "a"}}}));
  const Json list = ok("endpoints_list", Json::object());
  std::vector<std::string> ids, labels;
  for (const auto& e : list) {
    ids.push_back(e["id"]);
    labels.push_back(e["label"]);
  }
  const std::string s(server_id);
  // The prefix tells whose provider it is: "server:" for ada's own, "owner:" for one with another
  // owner or none.
  EXPECT_EQ(ids, (std::vector<std::string>{"device:fake", "server:" + s + ":mine", "server:" + s + ":cc",
                                           "owner:" + s + ":theirs", "owner:" + s + ":nobody"}));
  EXPECT_EQ(labels, (std::vector<std::string>{"This device (m1)", "My server (home)", "My server \u00b7 Claude Code (home)",
                                              "bob's model (home)", "'s model (home)"}));
  // vault_a is open here and owned; vault_b has no copy here.
  EXPECT_EQ(list[0]["vaults"], Json::array({vault_a}));
  EXPECT_EQ(list[0]["excluded"], Json::array({{{"reason", "offline"}, {"vault", vault_b}}}));
  EXPECT_EQ(list[1]["vaults"], Json::array({vault_a}));
  EXPECT_EQ(list[3]["vaults"], Json::array({vault_a}));  // vault_a's home is this server
  // The state's own entry for the server maps provider ids to their default models.
  auto entry = wait(state->endpoints->server_endpoint(app::testing::ulid(server_id)));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->models.at("mine"), "a");

  // A vault without an access entry is this device's alone.
  state->access->remove(app::testing::ulid(vault_a));
  const Json bare = ok("endpoints_list", Json::object());
  EXPECT_EQ(bare[0]["vaults"], Json::array({vault_a}));
  // vault_a moves from vaults to excluded, with a reason that depends on the owner: policy for
  // ada's own model, not_offered for bob's.
  EXPECT_EQ(bare[1]["excluded"][0], (Json{{"reason", "policy"}, {"vault", vault_a}}));
  EXPECT_EQ(bare[3]["excluded"][0], (Json{{"reason", "not_offered"}, {"vault", vault_a}}));

  // A space that does not exist is an error, not an empty list.
  EXPECT_EQ(error("endpoints_list", {{"space", "Nowhere"}}), "not_found: no space Nowhere");
}

}  // namespace
}  // namespace nimbrel::app::commands
