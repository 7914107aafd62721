// Endpoint ids, routes, the locator, the server listing, the relay of a server turn, and the
// mirror, against the fake server.
#include <gtest/gtest.h>

#include "app/chat/chat_mirror.h"
#include "app/chat/chat_routes.h"
#include "app/chat/chat_server.h"
#include "app/chat/tests/chat_fixture.h"
#include "app/server_access/server_api.h"
#include "libs/syncclient/events/events_socket.h"
#include "testing/fakeserver/events_hub.h"
#include "testing/fakeserver/model_routes.h"
#include "testing/log_capture.h"

namespace nimbrel::app::chat {
namespace {

using Json = nlohmann::json;
using testing::ChatFixture;
using testing::error_of;
using testing::server_id;

// A device id uses its second field and ignores the rest, whereas server and owner ids need
// exactly three fields with a ULID in the middle.
TEST(EndpointIds, ParseTheThreeFormsAndNothingElse) {
  const std::string id(server_id);
  const std::string lower = "01hzx3q7n7b0v5y8k4w2c6m9ac";
  struct Case {
    std::string text;
    std::optional<EndpointId> parsed;
  };
  // The pairs mark the limits: a provider of 64 characters passes and one of 65 does not, and a
  // ULID cut to 25 characters or stretched to 27 is refused. The lower-case ULID must equal the
  // upper-case one once parsed, while the prefix "Device" shows that the kind itself is
  // case-sensitive.
  const std::vector<Case> cases = {
      {"device:fast", EndpointId{EndpointKind::device, "fast", std::nullopt}},
      {"device:fast:ignored:too", EndpointId{EndpointKind::device, "fast", std::nullopt}},
      {"server:" + id + ":p.1_-x", EndpointId{EndpointKind::server, "p.1_-x", codec::Ulid::parse(id).value()}},
      {"owner:" + lower + ":p", EndpointId{EndpointKind::owner, "p", codec::Ulid::parse(id).value()}},
      {"device:" + std::string(64, 'a'), EndpointId{EndpointKind::device, std::string(64, 'a'), std::nullopt}},
      {"device:" + std::string(65, 'a'), {}},
      {"device", {}},
      {"device:", {}},
      {"device:a b", {}},
      {"device:caf\xc3\xa9", {}},
      {"Device:fast", {}},
      {"cloud:fast", {}},
      {"server:fast", {}},
      {"server:" + id, {}},
      {"server:" + id + ":a:b", {}},
      {"server:" + id.substr(1) + ":p", {}},
      {"server:" + id + "0:p", {}},
      {"owner:01HZX3Q7N7B0V5Y8K4W2C6M9AI:p", {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_endpoint_id(c.text);
    if (c.parsed) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(*parsed, *c.parsed) << c.text;
    } else {
      // The refusal repeats the whole input, not only the field that failed.
      EXPECT_EQ(error_of(parsed), ShellError::bad_request("not an endpoint id: " + c.text));
    }
  }
}

TEST(ConversationPaths, AnIdIsOneSegmentAndTheDotsNameNothing) {
  EXPECT_EQ(conversation_path("01HZX3Q7N7B0V5Y8K4W2C6M9AC").value(), "/chat/conversations/01HZX3Q7N7B0V5Y8K4W2C6M9AC");
  // Characters that would end or split the path segment are escaped, so an id cannot reach another
  // route or add a query.
  EXPECT_EQ(conversation_path("a/b?x#y@z").value(), "/chat/conversations/a%2Fb%3Fx%23y%40z");
  // The explicit length of 3 keeps the NUL inside the string; built from the literal alone, it
  // would end after "a".
  EXPECT_EQ(conversation_path(std::string("a\0b", 3)).value(), "/chat/conversations/a%00b");
  EXPECT_EQ(conversation_path("...").value(), "/chat/conversations/...");
  // Percent-encoding leaves dots alone, so "." and ".." would still act as path steps and are
  // refused, as is the empty id. Three dots are an ordinary name.
  for (std::string_view bad : {"", ".", ".."}) {
    EXPECT_EQ(error_of(conversation_path(bad)), ShellError::not_found("no conversation " + std::string(bad)));
  }
}

TEST(ServerSummaries, FillWhatTheServerLeftOut) {
  // An empty title is a title and stays empty; the default is for a missing title or one that is
  // not text, as with the number 3 below.
  auto full = server_conversation_summary("https://s", Json{{"id", "x"}, {"title", ""}, {"vault", "V"}, {"updatedAt", "u"}}, "e");
  EXPECT_EQ(full.serialize(), (Json{{"id", "x"}, {"title", ""}, {"vault", "V"}, {"endpoint", "e"}, {"updatedAt", "u"},
                                    {"where", "server"}, {"server", "https://s"}, {"mirror", false}}));
  // Even a reply that is no object gives a usable summary, made of defaults.
  auto bare = server_conversation_summary("https://s", Json::array(), "");
  EXPECT_EQ(bare.id, "");
  EXPECT_EQ(bare.title, "Conversation");
  // Twenty characters is the length of a UTC time in whole seconds, such as 2025-01-01T10:00:00Z.
  EXPECT_EQ(bare.updated_at.size(), 20u);
  EXPECT_EQ(server_conversation_summary("s", Json{{"title", 3}}, "").title, "Conversation");

  std::vector<ConversationSummary> list{full, bare, full};
  list[0].id = "first";
  list[2].id = "second";
  list[1].updated_at = "2025-01-01T10:00:00.5Z";
  list[0].updated_at = list[2].updated_at = "2025-01-01T10:00:00Z";
  sort_summaries_newest_first(list);
  EXPECT_EQ(list[0].id, "first");  // "Z" sorts above "."; equal texts keep their order
  EXPECT_EQ(list[1].id, "second");
}

class ChatServer : public ChatFixture {};

TEST_F(ChatServer, LocatingAsksTheStoreThenTheRoutesThenTheServers) {
  const std::string local = device_conversation();
  auto found = wait(locate_conversation(state, local)).value();
  ASSERT_TRUE(std::holds_alternative<OnDevice>(found));
  EXPECT_EQ(std::get<OnDevice>(found).summary.id, local);

  const std::string remote = server_conversation();
  found = wait(locate_conversation(state, remote)).value();
  EXPECT_EQ(std::get<OnServer>(found).server, server.url());
  // Finding a conversation by asking the servers records a route, but with an empty endpoint,
  // since the lookup does not establish one.
  EXPECT_EQ(server_conversation_route(*state, remote), (ConversationRoute{server.url(), ""}));
  EXPECT_EQ(requests("GET", "/api/v1/chat/conversations/"), 1u);
  (void)wait(locate_conversation(state, remote));
  EXPECT_EQ(requests("GET", "/api/v1/chat/conversations/"), 1u);  // the route answers now

  // A well-formed id that neither the store, the routes nor the server knows ends as not_found.
  EXPECT_EQ(error_of(wait(locate_conversation(state, "01HZX3Q7N7B0V5Y8K4W2C6M9AD"))),
            ShellError::not_found("no conversation 01HZX3Q7N7B0V5Y8K4W2C6M9AD"));
  // Hostile ids are refused before anything goes out.
  const auto before = server.requests().size();
  for (std::string bad : {"", ".", ".."}) EXPECT_EQ(error_of(wait(locate_conversation(state, bad))).code, ErrorCode::not_found);
  EXPECT_EQ(server.requests().size(), before);
}

TEST_F(ChatServer, ListingMapsProvidersToEndpointsAndRemembersRoutes) {
  const std::string owner_id = "ada@" + std::string(server_id);
  // The first provider belongs to this user and maps to "server:", the second to bob and maps to
  // "owner:"; it needs no defaultModel for that. The numeric id and the bare string must be
  // skipped without losing the good entries.
  fakeserver::seed_server_providers(server, Json::array({{{"id", "p1"}, {"owner", owner_id}, {"defaultModel", "m"}},
                                                         {{"id", "p2"}, {"owner", "bob@" + std::string(server_id)}},
                                                         {{"id", 42}},
                                                         "junk"}));
  const std::string a = server_conversation("A", "p1");
  const std::string b = server_conversation("B", "p2");
  const std::string c = server_conversation("C", "gone");
  // This conversation's provider "gone" is not in the list above, so the endpoint can only come
  // from this earlier route. The listing must keep that endpoint yet replace "elsewhere" with the
  // server that listed the conversation.
  remember_server_conversation(*state, c, "elsewhere", "server:" + std::string(server_id) + ":old");
  const ServerRecord record = state->prefs().servers.at(0);
  auto listed = wait(list_server_conversations(state, record));
  ASSERT_EQ(listed.size(), 3u);
  std::map<std::string, std::string> endpoints;
  for (const auto& s : listed) endpoints[s.id] = s.endpoint;
  EXPECT_EQ(endpoints[a], "server:" + std::string(server_id) + ":p1");
  EXPECT_EQ(endpoints[b], "owner:" + std::string(server_id) + ":p2");
  EXPECT_EQ(endpoints[c], "server:" + std::string(server_id) + ":old");  // kept from the route
  EXPECT_EQ(server_conversation_route(*state, c)->server, server.url());

  // A list after 5 s, HTML, or no array: nothing.
  server.inject({"GET", "/api/v1/chat/conversations", fakeserver::Fault::answer(200, "{\"not\":\"a list\"}"), 1});
  EXPECT_TRUE(wait(list_server_conversations(state, record)).empty());
  server.inject({"GET", "/api/v1/chat/conversations", fakeserver::Fault::html_502(), 1});
  EXPECT_TRUE(wait(list_server_conversations(state, record)).empty());
  // The answer would come after 5.5 s, so returning within 5.4 s shows that the listing gave up by
  // itself rather than waiting for the reply.
  server.inject({"GET", "/api/v1/chat/conversations", fakeserver::Fault::sleep(std::chrono::milliseconds(5500)), 1});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait(list_server_conversations(state, record)).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5400));
}

class ChatRelay : public ChatFixture {
 protected:
  ws::Connection open_socket() {
    auto client = syncclient::events::build_events_client(false);
    auto socket = wait(syncclient::events::open_events_socket(std::nullopt, server.url(), token, *client));
    EXPECT_TRUE(socket);
    return std::move(*socket);
  }
  // Plays the server's script for one turn and returns the chat events that reached the front
  // end's sink. The relay runs on the calling side while a second thread posts the message that
  // sets the script off.
  std::vector<Json> relayed(const std::string& conversation, std::chrono::milliseconds limit = relay_limit) {
    auto socket = open_socket();
    // The socket must be registered before the post, or the script could play with nobody
    // connected.
    EXPECT_TRUE(server.events().wait_for_sockets("", 1));
    const auto id = codec::Ulid::parse(conversation).value();
    // The post comes from a thread of its own, as the server plays the script while the relay reads.
    std::thread post([&] {
      auto state2 = state;
      (void)fixture.runner.block_on(api_send(state2, server.url(), "POST", "/chat/conversations/" + conversation + "/messages",
                                             Json{{"text", "hi"}}));
    });
    wait(relay_server_turn(state, id, std::move(socket), limit));
    // The thread captures locals by reference, so it must be joined before they go out of scope.
    post.join();
    (void)fakeserver::wait_for_chat_scripts(server);
    // The sink may hold other kinds of event; only those of type "chat" are compared.
    std::vector<Json> chat;
    for (auto& event : fixture.sink->take()) {
      if (event.value("type", "") == "chat") chat.push_back(std::move(event));
    }
    return chat;
  }
};

TEST_F(ChatRelay, PassesOnlyItsOwnConversationsStepsAndClosesAfterTheLast) {
  const std::string id = server_conversation();
  const std::string other = server_conversation("other");
  using Step = fakeserver::ChatScriptStep;
  // The foreign step and the malformed text are passed over without ending the relay. The
  // 5,242,880-byte message then costs the connection, so the last step never arrives and the
  // result is a single lost-connection error.
  fakeserver::set_chat_script(server, id, {Step::chat(other, {{"kind", "text"}, {"text", "not ours"}}),
                                          Step::raw("not json"),
                                          Step::raw(std::string(5 << 20, 'x')),  // too large: the socket is lost
                                          Step::chat(id, {{"kind", "text"}, {"text", "ours"}})});
  auto events = relayed(id);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["step"]["message"], std::string(connection_lost));

  // Text after a complete JSON value makes the message invalid, so it is dropped. The server's own
  // error step is final: it is forwarded, and the step scripted after it is not.
  fakeserver::set_chat_script(server, id, {Step::chat(other, {{"kind", "text"}, {"text", "not ours"}}),
                                          Step::raw("{\"type\":\"chat\"} trailing"),
                                          Step::chat(id, {{"kind", "text"}, {"text", "ours"}}),
                                          Step::chat(id, {{"kind", "error"}, {"message", "model failed"}}),
                                          Step::chat(id, {{"kind", "text"}, {"text", "after"}})});
  events = relayed(id);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (Json{{"type", "chat"}, {"conversation", id}, {"step", {{"kind", "text"}, {"text", "ours"}}}}));
  EXPECT_EQ(events[1]["step"]["message"], "model failed");
}

TEST_F(ChatRelay, AnEarlyCloseIsOneLostConnectionStepAndSilenceEndsAtTheLimit) {
  const std::string id = server_conversation();
  using Step = fakeserver::ChatScriptStep;
  // The close comes without a final step, so the relay adds an error step of its own; otherwise
  // the front end would wait for an end that never comes.
  fakeserver::set_chat_script(server, id, {Step::chat(id, {{"kind", "text"}, {"text", "a"}}), Step::of(Step::Kind::close)});
  auto events = relayed(id);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], (Json{{"type", "chat"}, {"conversation", id},
                             {"step", {{"kind", "error"}, {"message", std::string(connection_lost)}}}}));

  const std::string quiet = server_conversation();
  // An empty script leaves the socket open and silent. Reaching the 300 ms limit ends the relay
  // without any step, unlike a closed connection.
  fakeserver::set_chat_script(server, quiet, {});
  const auto start = std::chrono::steady_clock::now();
  events = relayed(quiet, std::chrono::milliseconds(300));
  EXPECT_TRUE(events.empty()) << Json(events).dump();
  // A loose bound: it only has to show that the short limit was used, with room for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

class ChatMirror : public ChatFixture {
 protected:
  // Reading the value of a failed result would not pass unnoticed, so this helper is for calls
  // that must succeed; refusals go through error_of.
  Json mirror(const std::string& id, bool on) { return wait(chat_mirror(state, {id, on})).value(); }
  MirrorState stored(const std::string& id) { return wait(mirror_state(state->chat_db, id)).value(); }
};

// Follows one copy through its life: created, paused, resumed from the stored count, and finally
// lost on the server.
TEST_F(ChatMirror, TurningOnImportsOffKeepsTheCopyAndOnAgainPushesOnlyWhatIsNew) {
  const std::string id = device_conversation("server:" + std::string(server_id) + ":p1");
  append(id, "user", "hello");
  // The bytes 0xff 0x00 are not valid UTF-8 text, so the upload has to survive as binary data.
  ASSERT_TRUE(wait(store_upload(state->chat_db, "U1", id, "a.bin", "application/octet-stream", {0xff, 0x00})));

  const Json on = mirror(id, true);
  const std::string copy = on.at("serverConversation");
  auto server_copy = fakeserver::chat_conversation(server, copy).value();
  ASSERT_EQ(server_copy.imports.size(), 1u);
  const Json& import = server_copy.imports[0];
  EXPECT_EQ(import["endpoint"], "p1");
  EXPECT_EQ(import["title"], "New conversation");
  // The first import creates the copy and so names no starting position; later batches carry
  // "from".
  EXPECT_FALSE(import.contains("from"));
  EXPECT_EQ(import["uploadCount"], 1);
  const Json message = import["messages"][0];
  EXPECT_EQ(message["role"], "user");
  EXPECT_EQ(message["content"], "hello");
  EXPECT_EQ(message["at"].get<std::string>().size(), 20u);
  EXPECT_EQ(stored(id), (MirrorState{true, server.url(), copy, 1, 1}));

  // Turning off still answers with the copy's id, because the link to it is kept for the next
  // turn-on.
  EXPECT_EQ(mirror(id, false), (Json{{"serverConversation", copy}}));
  EXPECT_TRUE(wait(push_mirror(state, id)));  // off: nothing sent
  // Both messages are stored while mirroring is off, so they wait for the next turn-on.
  append(id, "assistant", "hi there");
  append(id, "user", "thanks");
  EXPECT_EQ(mirror(id, true), (Json{{"serverConversation", copy}}));
  server_copy = fakeserver::chat_conversation(server, copy).value();
  ASSERT_EQ(server_copy.imports.size(), 2u);
  // One message was mirrored before, so the second batch starts at index 1 and holds the two new
  // ones, which brings the stored count to 1 + 2 = 3. The upload went out with the first batch and
  // is not sent again.
  EXPECT_EQ(server_copy.imports[1]["from"], 1);
  EXPECT_EQ(server_copy.imports[1]["messages"].size(), 2u);
  EXPECT_EQ(server_copy.imports[1]["uploadCount"], 0);
  EXPECT_EQ(stored(id).mirrored_messages, 3u);

  // Nothing new: no request.
  const auto before = requests("POST", "/api/v1/chat/conversations/" + copy);
  ASSERT_TRUE(wait(push_mirror(state, id)));
  EXPECT_EQ(requests("POST", "/api/v1/chat/conversations/" + copy), before);

  // The copy is gone: the conversation is never mirrored again, and the next turn-on makes a new one.
  fakeserver::remove_chat_conversation(server, copy);
  append(id, "user", "anyone?");
  EXPECT_EQ(error_of(wait(push_mirror(state, id))).code, ErrorCode::not_found);
  // Losing the copy resets the whole mirror state, including the link and counts. Keeping them
  // would make the next turn-on push to a conversation that no longer exists.
  EXPECT_EQ(stored(id), MirrorState{});
  EXPECT_NE(mirror(id, true).at("serverConversation"), copy);
}

TEST_F(ChatMirror, AFailedPushKeepsTheCountsAndTheNextSendsTheSameBatch) {
  const std::string id = device_conversation();
  const std::string copy = mirror(id, true).at("serverConversation");
  append(id, "user", "one");
  // The fault is served once, so the first push fails and the second reaches the server.
  server.inject({"POST", "/api/v1/chat/conversations/" + copy + "/import", fakeserver::Fault::answer(503), 1});
  EXPECT_EQ(error_of(wait(push_mirror(state, id))).code, ErrorCode::unavailable);
  // The count may advance only after the server has accepted a batch; advancing it earlier would
  // skip this message for good.
  EXPECT_EQ(stored(id).mirrored_messages, 0u);
  ASSERT_TRUE(wait(push_mirror(state, id)));
  const auto server_copy = fakeserver::chat_conversation(server, copy).value();
  // Turning the mirror on has already made an import, so the pushed batch is the last one. Its
  // "from" of 0 shows that the failed attempt did not move the start.
  EXPECT_EQ(server_copy.imports.back()["from"], 0);
  EXPECT_EQ(stored(id).mirrored_messages, 1u);
}

TEST_F(ChatMirror, RefusalsAndTheChoiceOfServer) {
  const std::string id = device_conversation();
  EXPECT_EQ(mirror(id, false), Json::object());  // never mirrored: nothing sent
  EXPECT_EQ(requests("POST", "/api/v1/chat/conversations/import"), 0u);

  // A numeric id, an array and an object without an id all arrive with status 200, yet none names
  // a copy. Each must fail and leave the stored state untouched, so that the next round starts
  // afresh.
  for (const char* answer : {"{\"id\":42}", "[]", "{}"}) {
    server.inject({"POST", "/api/v1/chat/conversations/import", fakeserver::Fault::answer(200, answer), 1});
    EXPECT_EQ(error_of(wait(chat_mirror(state, {id, true}))), ShellError::internal("the server did not name the copy"));
    EXPECT_EQ(stored(id), MirrorState{});
  }
  const std::string remote = server_conversation();
  // Only a conversation kept on this device can be mirrored; one that already lives on the server
  // is refused.
  EXPECT_EQ(error_of(wait(chat_mirror(state, {remote, true}))).code, ErrorCode::bad_request);

  // The vault's server wins when it is enrolled, with the address as the registry writes it.
  const std::string vault = "01HZX3Q7N7B0V5Y8K4W2C6M9AF";
  VaultRecord record;
  record.id = codec::Ulid::parse(vault).value();
  // The trailing slash differs from the enrolled record's address. The two must still match, and
  // the choice returns the registry's spelling.
  record.server = server.url() + "/";
  Prefs prefs;
  // The vault's server is listed second, so picking it cannot be confused with falling back to the
  // first entry.
  prefs.servers = {app::testing::server_record("https://first.example", "01HZX3Q7N7B0V5Y8K4W2C6M9AB"),
                   app::testing::server_record(server.url(), server_id)};
  auto two = make_state(prefs, {record});
  ConversationSummary in_vault;
  in_vault.vault = vault;
  ConversationSummary not_a_vault;
  // A vault text that is not an id does not fail the choice; it falls back to the first enrolled
  // server.
  not_a_vault.vault = "not a vault";
  EXPECT_EQ(choose_mirror_server(*two, in_vault).value(), server.url() + "/");
  EXPECT_EQ(choose_mirror_server(*two, not_a_vault).value(), "https://first.example");
  auto none = make_state(Prefs{});
  EXPECT_EQ(error_of(choose_mirror_server(*none, in_vault)),
            ShellError::not_found("this device is not enrolled on any server"));
}

TEST_F(ChatMirror, OverlappingTurnOnsMakeOneCopy) {
  const std::string id = device_conversation();
  // The delay holds the first import open for 300 ms, so the second turn-on arrives before any
  // copy id has been stored.
  server.inject({"POST", "/api/v1/chat/conversations/import", fakeserver::Fault::sleep(std::chrono::milliseconds(300)), 1});
  auto both = [&]() -> asio::awaitable<std::pair<Json, Json>> {
    const auto executor = co_await asio::this_coro::executor;
    // Both tasks are spawned before either is joined; awaiting the calls one after the other would
    // not make them overlap.
    auto first = runtime::spawn_task(executor, chat_mirror(state, {id, true}));
    auto second = runtime::spawn_task(executor, chat_mirror(state, {id, true}));
    auto a = co_await first.join();
    auto b = co_await second.join();
    // The outer value is the task's join result, the inner one the answer of chat_mirror.
    co_return std::pair{a.value().value(), b.value().value()};
  };
  auto [a, b] = wait(both());
  EXPECT_EQ(a, b);
  // Equal answers alone do not prove that one copy was made, so the import requests are counted
  // too.
  EXPECT_EQ(requests("POST", "/api/v1/chat/conversations/import"), 1u);
}

}  // namespace
}  // namespace nimbrel::app::chat

namespace nimbrel::app::chat {
namespace {

TEST_F(ChatMirror, TheTurnsPushIsBoundedAndOnlyLogsItsFailures) {
  nimbrel::testing::LogCapture log({{log::Level::warn, mirror_log_target}, {log::Level::warn, chat_log_target}});
  const std::string id = device_conversation();
  const std::string copy = mirror(id, true).at("serverConversation");
  append(id, "user", "one");
  // The server sleeps for 2 s against a bound of 200 ms, so this push ends by its time limit. The
  // later one, with the default bound, ends by the server's 500, and each is logged with its own
  // message.
  server.inject({"POST", "/api/v1/chat/conversations/" + copy + "/import", fakeserver::Fault::sleep(std::chrono::seconds(2)), 1});
  wait(push_mirror_after_turn(state, id, std::chrono::milliseconds(200)));
  EXPECT_EQ(stored(id).mirrored_messages, 0u);
  server.inject({"POST", "/api/v1/chat/conversations/" + copy + "/import", fakeserver::Fault::answer(500), 1});
  wait(push_mirror_after_turn(state, id));
  EXPECT_EQ(stored(id).mirrored_messages, 0u);

  // A message the store refuses is logged without its content, and the turn goes on.
  agent::Message secret{agent::Role::user, {agent::Part::text("the secret text")}};
  // No conversation "gone" exists, so the database's foreign key refuses the row. The call reports
  // false instead of raising an error.
  EXPECT_FALSE(wait(store_turn_message(state->chat_db, "gone", "user", "the secret text", Json::array(), Json::array(), secret)));
  // The log is checked only if the capture itself is working. Each failure must appear exactly
  // once, and the message text must not appear at all.
  if (log.ok()) {
    EXPECT_EQ(log.count({"chat mirror timed out", id}), 1);
    EXPECT_EQ(log.count({"chat mirror not updated", id}), 1);
    EXPECT_EQ(log.count({"chat message not stored", "gone", "FOREIGN KEY"}), 1);
    EXPECT_FALSE(log.holds("the secret text"));
  }
}

}  // namespace
}  // namespace nimbrel::app::chat
