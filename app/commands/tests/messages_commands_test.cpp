// The messaging commands end to end: two devices of two accounts talk through the fake
// server, each with its own engine, log and keychain.
#include <gtest/gtest.h>

#include <functional>

#include "app/commands/notify_commands.h"
#include "app/commands/tests/messaging_fixture.h"
#include "app/messages/engine_table.h"
#include "app/messages/group_changes.h"
#include "app/messages/link_history.h"
#include "app/messages/message_notifications.h"
#include "app/messages/push_registration.h"
#include "app/messages/push_status.h"
#include "testing/fakeserver/messaging_routes.h"

namespace nimbrel::app::testing {
namespace {

using namespace commands;
using Json = nlohmann::json;
namespace ma = commands::messages_args;
namespace ma_answers = commands::messages_answers;

// `room` is the conversation that post and page work on. make_room fills it, or a test sets it
// itself, and that has to happen before either helper is called.
struct MessagesTest : MessagingFixture {
  std::string room;

  // A room of A and B whose group both devices can use: each has key packages on the server.
  void make_room() {
    const Json created = ok(a, messages_room_create, ma::RoomCreateArgs{vault, "Plans", {b.user()}, {}});
    ASSERT_TRUE(created.contains("id"));
    // described_by gives a text when the answer departs from the declared type and nothing when it
    // fits, hence the expectation of false. The message may dereference it because gtest evaluates
    // the streamed part only when the check fails.
    EXPECT_FALSE(commands::described_by<ma_answers::MessagingConversation>(created))
        << *commands::described_by<ma_answers::MessagingConversation>(created);
    room = created["id"];
    // Listing the conversations is what makes a device upload its key packages. B's must be on the
    // server before A can add B's device to the group, so both devices list before anything is
    // posted.
    ok(a, messages_conversations, ma::VaultArgs{vault});
    ok(b, messages_conversations, ma::VaultArgs{vault});
  }
  // The client id is the same for each post, yet repeated posts make separate messages; tests that
  // post several times rely on this.
  Json post(MessagingDevice& device, const std::string& text, std::vector<Json> refs = {}) {
    return ok(device, messages_post, ma::PostArgs{vault, room, text, std::move(refs), "client-1"});
  }
  // Without `before` this is the newest page, and the device first catches up with the server.
  // With `before` the page comes from the device's own log and nothing is asked.
  Json page(MessagingDevice& device, std::optional<std::string> before = {}, std::optional<std::uint32_t> limit = {}) {
    return ok(device, messages_page, ma::PageArgs{vault, room, std::move(before), limit});
  }
  // Works only for messages that have a text. Where a message may be unreadable, use `shown` of
  // FirstDirectMessage.
  static std::vector<std::string> texts(const Json& answer) {
    std::vector<std::string> out;
    for (const Json& m : answer["messages"]) out.push_back(m["text"]);
    return out;
  }
};

TEST_F(MessagesTest, TwoDevicesTalkEditDeleteAndSeeReferences) {
  server.with_model([&](fakeserver::Model& m) {
    // The file gives the reference its display data: the title comes from the front matter, the
    // snippet from the body below it. The uneven spaces and the line break are there to be
    // collapsed.
    m.put_bytes(vault, "plans/trip.md", "---\ntitle: \"Trip\"\n---\n\nPack   the\ntent", contracts::ChangeOrigin::local());
  });
  make_room();
  std::size_t stocked = 0;
  server.with_model([&](fakeserver::Model&) {
    for (const auto& [label, offers] : server.extension<fakeserver::MlsConversations>().stock) stocked += offers.size();
  });
  EXPECT_EQ(stocked, 40u) << "each device uploads one batch of 20";

  // The caller names just the kind, vault and path. The extra key `note` must not travel with the
  // message, and the expected reference below lacks it.
  const Json ref = {{"kind", "note"}, {"vault", vault}, {"path", "plans/trip.md"}, {"note", "dropped"}};
  const Json posted = post(a, "Hello @bob", {ref});
  EXPECT_EQ(posted["text"], "Hello @bob");
  // No mentions are passed in; "@bob" in the text is resolved to the full user id.
  EXPECT_EQ(posted["mentions"], Json::array({b.user()}));
  EXPECT_EQ(posted["sender"], a.user());

  const Json seen = page(b);
  EXPECT_EQ(seen["e2e"], "ready");
  EXPECT_EQ(seen["offline"], false);
  ASSERT_EQ(seen["messages"].size(), 1u);
  const Json& view = seen["messages"][0];
  EXPECT_EQ(view["text"], "Hello @bob");
  // "Pack   the\ntent" arrives as "Pack the tent": runs of white space become one space. B sees
  // the title and snippet although the caller gave neither.
  EXPECT_EQ(view["refs"], Json::array({{{"kind", "note"}, {"vault", vault}, {"path", "plans/trip.md"},
                                        {"title", "Trip"}, {"snippet", "Pack the tent"}}}));
  EXPECT_FALSE(view.contains("editedAt"));

  post(b, "Hi ada");
  EXPECT_EQ(texts(page(a)), (std::vector<std::string>{"Hello @bob", "Hi ada"}));

  const std::string first = view["id"];
  const Json edited = ok(a, messages_edit, ma::EditArgs{vault, room, first, "Hello again", std::nullopt});
  EXPECT_EQ(edited["text"], "Hello again");
  EXPECT_TRUE(edited.contains("editedAt"));
  EXPECT_EQ(edited["refs"].size(), 1u) << "no refs given: the stored ones stay";
  EXPECT_EQ(texts(page(b)), (std::vector<std::string>{"Hello again", "Hi ada"}));
  // The history holds the earlier versions and not the current one, so a single edit gives a
  // single entry: the original text with the references it had. The page just above has brought
  // the edit to B.
  const Json history = ok(b, messages_history, ma::MessageArgs{vault, room, first});
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["text"], "Hello @bob");
  EXPECT_EQ(history[0]["refs"][0]["title"], "Trip");

  // A deleted message leaves both pages altogether, with no placeholder in its place.
  EXPECT_EQ(ok(a, messages_delete, ma::MessageArgs{vault, room, first}), Json::object());
  EXPECT_EQ(texts(page(a)), (std::vector<std::string>{"Hi ada"}));
  EXPECT_EQ(texts(page(b)), (std::vector<std::string>{"Hi ada"}));
}

TEST_F(MessagesTest, RemovedDeviceSaysSoAndComesBackWhenAdded) {
  make_room();
  post(a, "before");
  EXPECT_EQ(page(b)["e2e"], "ready");
  // Removal takes two steps. The server changes the membership at once, but the encryption group
  // changes only when a remaining device catches up and commits it, which is why A pages before B
  // looks.
  EXPECT_EQ(ok(a, messages_room_remove, ma::RoomMemberArgs{vault, room, b.user()}), Json::object());
  page(a);  // its catch-up commits the removal
  EXPECT_EQ(page(b)["e2e"], "removed");
  // Removed it stays, until someone adds it again.
  const auto refused = run(b, messages_post, ma::PostArgs{vault, room, "still here?", {}, "c"});
  // Removed is `forbidden`, while a device still waiting to be added gets `conflict` in
  // WaitingDeviceCannotPost. Callers can tell the two apart by the code.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::forbidden);

  // Coming back takes the same two steps: the server lists B as a member again, then A's next
  // catch-up adds the device to the group.
  EXPECT_EQ(ok(a, messages_room_add, ma::RoomAddArgs{vault, room, {b.user()}, "everything"}), Json::object());
  page(a);  // adds B's device from its key packages
  const Json back = page(b);
  EXPECT_EQ(back["e2e"], "ready");
  post(a, "welcome back");
  // Only the newest text is checked, so the test does not say whether "before" is still shown
  // after the return.
  EXPECT_EQ(texts(page(b)).back(), "welcome back");
}

TEST_F(MessagesTest, WaitingDeviceCannotPost) {
  make_room();
  // B's device has not been added yet: the group exists only once A has caught up.
  page(a);
  // Paging made the group and left a welcome for B. Dropping it leaves B a member of the
  // conversation with no way into its group. Cleared before A's page, there would be nothing to
  // drop and B would get in.
  server.with_model([&](fakeserver::Model&) {
    auto& conv = server.extension<fakeserver::MlsConversations>().conversation(room);
    conv.welcomes.clear();
  });
  const auto refused = run(b, messages_post, ma::PostArgs{vault, room, "hi", {}, "c"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::conflict);
  EXPECT_EQ(refused.error().message(),
            "this device is waiting to be added to the conversation's encryption group by another device");
  // Unlike posting, paging still answers while the device waits, and reports the state in `e2e`.
  EXPECT_EQ(page(b)["e2e"], "waiting");
}

TEST_F(MessagesTest, ConflictsAreRetriedUpToFourAttempts) {
  make_room();
  // A catches up first, so the group already exists when the faults begin and they meet the
  // message itself.
  page(a);
  const std::string posts = "/api/v1/vaults/" + vault + "/messages/conversations/" + room;
  // The last argument is how often the fault answers. Three conflicts leave the fourth attempt to
  // the real route, so the post succeeds after 3 + 1 = 4 requests.
  server.inject({"POST", posts, fakeserver::Fault::answer(409, R"({"error":{"code":"conflict","message":"moved on","details":{}}})"), 3});
  server.clear_log();
  EXPECT_EQ(post(a, "third time lucky")["text"], "third time lucky");
  EXPECT_EQ(requests_to("POST", posts), 4u);

  // Four conflicts use up all the attempts. The server's own code and message then reach the
  // caller; the changed text shows that the refusal belongs to this round.
  server.inject({"POST", posts, fakeserver::Fault::answer(409, R"({"error":{"code":"conflict","message":"moved on 4","details":{}}})"), 4});
  const auto refused = run(a, messages_post, ma::PostArgs{vault, room, "never", {}, "c"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::conflict);
  EXPECT_EQ(refused.error().message(), "moved on 4");
}

TEST_F(MessagesTest, PostAnswerWithoutIdStoresNothing) {
  make_room();
  page(a);
  const std::string posts = "/api/v1/vaults/" + vault + "/messages/conversations/" + room;
  // The answer is a success with a time but without an `id`. It is given in place of the real
  // route, so the stream never holds the message, and the command must report an error although
  // the status was 200.
  server.inject({"POST", posts, fakeserver::Fault::answer(200, R"({"at":"2026-01-01T00:00:00Z"})"), 1});
  const auto refused = run(a, messages_post, ma::PostArgs{vault, room, "lost", {}, "c"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::internal);
  EXPECT_EQ(refused.error().message(), "transport: the server's answer names no message");
  // Nothing under "" in the log: an older page shows no message (this one never reached the stream).
  EXPECT_EQ(page(a, "7ZZZZZZZZZZZZZZZZZZZZZZZZZ")["messages"].size(), 0u);
}

TEST_F(MessagesTest, PagesAreBoundedAndAnOlderPageAsksNothing) {
  make_room();
  for (int i = 0; i < 5; ++i) post(a, "m" + std::to_string(i));
  // The catch-up behind this page brings all five messages into B's log, although just m3 and m4
  // are shown, oldest first. That is why the older page below needs no request. `more` tells that
  // messages before m3 exist.
  const Json newest = page(b, std::nullopt, 2);
  EXPECT_EQ(texts(newest), (std::vector<std::string>{"m3", "m4"}));
  EXPECT_TRUE(newest["more"]);
  // The bound is m3, the oldest one shown, and it is exclusive: the two messages before it are m1
  // and m2.
  std::string oldest = newest["messages"][0]["id"];
  for (char& c : oldest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  server.clear_log();
  const Json older = page(b, oldest, 2);
  EXPECT_EQ(texts(older), (std::vector<std::string>{"m1", "m2"})) << "a lower-case bound reads as its canonical form";
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(page(b, "", 0)["messages"].size(), 1u) << "an empty before is the newest page; limit 0 reads as 1";
}

TEST_F(MessagesTest, UnreachableServerPagesFromTheLog) {
  make_room();
  post(a, "kept");
  // B has to fetch the message before the connection breaks, since the offline page can show only
  // what its log holds.
  page(b);
  // A count of 0 keeps the fault in place until clear_faults, so a repeated attempt fails as well.
  server.inject({"GET", ".*/mls", fakeserver::Fault::close_before_answer(), 0});
  const auto attempt = run(b, messages_page, ma::PageArgs{vault, room, {}, {}});
  if (!attempt) ADD_FAILURE() << attempt.error().message();
  const Json offline = attempt ? *attempt : Json();
  // An unreachable server is not an error for a page: the answer is marked offline, keeps the last
  // known group state and takes its messages from the log.
  EXPECT_EQ(offline["offline"], true) << to_text(b.state->server_state(server.url()));
  EXPECT_EQ(offline["e2e"], "ready");
  EXPECT_EQ(texts(offline), (std::vector<std::string>{"kept"}));
  server.clear_faults();

  // A server that answers with a refusal has been reached, so the log does not stand in for it and
  // the page fails. Here 403 with the message "no" becomes "transport: no".
  server.inject({"GET", ".*/stream", fakeserver::Fault::answer(403, R"({"error":{"code":"forbidden","message":"no","details":{}}})"), 1});
  const auto refused = run(b, messages_page, ma::PageArgs{vault, room, {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "transport: no");
}

TEST_F(MessagesTest, PlainRequestsCarryCanonicalIdsAndAnswerEmpty) {
  make_room();
  const auto lower = [](std::string out) {
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string lower_room = lower(room);
  const std::string message = post(a, "read me")["id"];
  page(b);
  // Both ids go in as lower case. The list further down must show `readUpTo` equal to the id as
  // the server wrote it, so the command brings ids to their canonical form before sending them.
  EXPECT_EQ(ok(b, messages_read, ma::ReadArgs{vault, lower_room, lower(message)}), Json::object());
  EXPECT_EQ(ok(b, messages_mute, ma::MuteArgs{vault, room, true}), Json::object());
  EXPECT_EQ(ok(a, messages_room_rename, ma::RoomRenameArgs{vault, room, "New plans"}), Json::object());
  EXPECT_EQ(ok(a, messages_room_role, ma::RoomRoleArgs{vault, room, b.user(), "admin"}), Json::object());
  EXPECT_EQ(ok(a, messages_mode_set, ma::ModeArgs{vault, "records"}), Json::object());
  // B's list is the check on the changes above, A's and its own: title, mute, read mark and mode
  // all come back through this one answer.
  const Json listed = ok(b, messages_conversations, ma::VaultArgs{vault});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["title"], "New plans");
  EXPECT_EQ(listed[0]["muted"], true);
  EXPECT_EQ(listed[0]["readUpTo"], message);
  EXPECT_EQ(listed[0]["records"], true);
  EXPECT_FALSE(commands::described_by<std::vector<ma_answers::MessagingConversation>>(listed))
      << *commands::described_by<std::vector<ma_answers::MessagingConversation>>(listed);

  const Json people = ok(a, messages_people, ma::VaultArgs{vault});
  EXPECT_EQ(people.size(), 2u);
  const Json direct = ok(a, messages_direct, ma::DirectArgs{vault, b.user()});
  EXPECT_EQ(direct["kind"], "direct");
  EXPECT_FALSE(commands::described_by<std::vector<ma_answers::MessagingPerson>>(people))
      << *commands::described_by<std::vector<ma_answers::MessagingPerson>>(people);
  EXPECT_FALSE(commands::described_by<ma_answers::MessagingConversation>(direct))
      << *commands::described_by<ma_answers::MessagingConversation>(direct);
  // Asking again for a direct conversation with the same person returns the existing one and does
  // not start a second.
  EXPECT_EQ(ok(a, messages_direct, ma::DirectArgs{vault, b.user()})["id"], direct["id"]);

  // B is no admin of a room A made: the server's refusal comes through.
  const auto refused = run(b, messages_room_delete, ma::RoomArgs{vault, direct["id"].get<std::string>()});
  // The id given is the direct conversation's. B was made an admin of `room` above, so that room
  // would not serve to show a refusal.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::forbidden);
}

// Messaging lives only on the server: no copy on this device answers for it, so each plain
// request is one route on the server, run there as {ok, conflict, not found}. The fake server
// answers ok and not found itself (once the vault is gone for the caller); the conflict is its
// answer injected on exactly that method and route.
TEST_F(MessagesTest, EachServerRouteIsOkConflictOrNotFoundAsTheServerSays) {
  make_room();
  const std::string carol = "carol@" + std::string(messaging_server_id);
  // `method` and `below` together name one exact route, used both to inject the conflict and to
  // count requests. They must match what `call` really sends, or the checks look at the wrong
  // route.
  struct Route {
    std::string method;
    std::string below;  // below the vault's messages base
    std::function<Result<Json, ShellError>(MessagingDevice&)> call;
  };
  // A message is read and deleted only where it is held: each round names a new one of the
  // caller's own. In this order the changes all succeed: carol is added before her role is
  // set and she is removed, and the room goes last.
  const auto routes_for = [&](std::string message) {
    // These calls run after the function has returned, so the ones that need `message`, its
    // parameter, copy it. The others may refer to vault, room, b and carol, which outlive the
    // routes.
    return std::vector<Route>{
      {"GET", "/conversations", [&](MessagingDevice& d) { return run(d, messages_conversations, ma::VaultArgs{vault}); }},
      {"GET", "/people", [&](MessagingDevice& d) { return run(d, messages_people, ma::VaultArgs{vault}); }},
      {"POST", "/direct", [&](MessagingDevice& d) { return run(d, messages_direct, ma::DirectArgs{vault, b.user()}); }},
      {"PUT", "/mode", [&](MessagingDevice& d) { return run(d, messages_mode_set, ma::ModeArgs{vault, "e2e"}); }},
      {"POST", "/conversations/" + room + "/read",
       [&, message](MessagingDevice& d) { return run(d, messages_read, ma::ReadArgs{vault, room, message}); }},
      {"PUT", "/conversations/" + room + "/mute",
       [&](MessagingDevice& d) { return run(d, messages_mute, ma::MuteArgs{vault, room, true}); }},
      {"DELETE", "/conversations/" + room + "/" + message,
       [&, message](MessagingDevice& d) { return run(d, messages_delete, ma::MessageArgs{vault, room, message}); }},
      {"POST", "/rooms", [&](MessagingDevice& d) { return run(d, messages_room_create, ma::RoomCreateArgs{vault, "Later", {b.user()}, {}}); }},
      {"PATCH", "/rooms/" + room,
       [&](MessagingDevice& d) { return run(d, messages_room_rename, ma::RoomRenameArgs{vault, room, "Trip"}); }},
      {"POST", "/rooms/" + room + "/members",
       [&](MessagingDevice& d) { return run(d, messages_room_add, ma::RoomAddArgs{vault, room, {carol}, {}}); }},
      {"PATCH", "/rooms/" + room + "/members/" + carol,
       [&](MessagingDevice& d) { return run(d, messages_room_role, ma::RoomRoleArgs{vault, room, carol, "admin"}); }},
      {"DELETE", "/rooms/" + room + "/members/" + carol,
       [&](MessagingDevice& d) { return run(d, messages_room_remove, ma::RoomMemberArgs{vault, room, carol}); }},
      {"DELETE", "/rooms/" + room, [&](MessagingDevice& d) { return run(d, messages_room_delete, ma::RoomArgs{vault, room}); }},
      {"GET", "/notifications", [&](MessagingDevice& d) { return run(d, notify_level_get, notify_args::VaultArgs{vault}); }},
      {"PUT", "/notifications",
       [&](MessagingDevice& d) { return run(d, notify_level_set, notify_args::LevelArgs{vault, "none"}); }},
    };
  };
  const std::string base = "/api/v1/vaults/" + vault + "/messages";
  // Counts by method and complete path. Other requests that a command makes on the way, such as
  // the key package check behind the conversation list, do not disturb the count of 1.
  const auto sent = [&](const Route& route) {
    std::size_t n = 0;
    for (const auto& each : server.requests()) n += each.method == route.method && each.path == base + route.below;
    return n;
  };

  // The post in the loop's range runs once, before the first route, so its message is there for
  // the read and then for the delete.
  for (const Route& route : routes_for(post(a, "first round")["id"])) {
    server.clear_log();
    const auto answer = route.call(a);
    EXPECT_TRUE(answer) << route.method << " " << route.below << ": " << (answer ? "" : answer.error().message());
    EXPECT_EQ(sent(route), 1u) << route.method << " " << route.below;
  }
  // Reads back what the last route of the round set.
  EXPECT_EQ(ok(a, notify_level_get, notify_args::VaultArgs{vault}), Json({{"level", "none"}}));

  for (const Route& route : routes_for(post(a, "second round")["id"])) {
    const std::string refusal = R"({"error":{"code":"conflict","message":"changed meanwhile","details":{}}})";
    // One injected conflict is enough to fail the command. A second try would reach the real route
    // and succeed, so this also shows that these requests are not retried, as posts are.
    server.inject({route.method, base + route.below, fakeserver::Fault::answer(409, refusal), 1});
    const auto answer = route.call(a);
    // A fault that was not used up must not stay behind for the next route.
    server.clear_faults();
    ASSERT_FALSE(answer) << route.method << " " << route.below;
    EXPECT_EQ(answer.error().code, ErrorCode::conflict) << route.method << " " << route.below;
    EXPECT_EQ(answer.error().message(), "changed meanwhile");
  }

  // Posted while B is still a member, and by B itself: a delete of someone else's message is
  // refused on the device and would send nothing.
  const std::string bobs = post(b, "third round")["id"];
  server.with_model([&](fakeserver::Model& m) { m.remove_member(vault, b.user_id); });
  for (const Route& route : routes_for(bobs)) {
    server.clear_log();
    const auto answer = route.call(b);
    ASSERT_FALSE(answer) << route.method << " " << route.below;
    EXPECT_EQ(answer.error().code, ErrorCode::not_found) << route.method << " " << route.below;
    // The vault is known on the device but gone for this caller on the server. The request counted
    // below shows that this refusal is the server's and not a check made beforehand.
    EXPECT_EQ(answer.error().message(), "vault not found");
    EXPECT_EQ(sent(route), 1u) << route.method << " " << route.below;
  }
}

TEST_F(MessagesTest, BadIdsAreRefusedBeforeAnyRequest) {
  server.clear_log();
  const std::string bad_user = std::string("bob\x01@x");
  // The commands run while the table is being filled, so by the time the loop starts all the
  // answers are in and the request count at the end covers every case.
  struct Case {
    Result<Json, ShellError> answer;
    std::string message;
  };
  const std::string other_vault = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  std::vector<Case> cases;
  cases.push_back({run(a, messages_people, ma::VaultArgs{"not-a-vault"}), "not a vault id: not-a-vault"});
  // This vault id is well formed but unknown here. The mode is wrong too, yet the vault is what
  // gets reported: it is checked first.
  cases.push_back({run(a, messages_mode_set, ma::ModeArgs{other_vault, "E2E"}), "no vault " + other_vault});
  // The mode must match exactly; the leading space is not trimmed away.
  cases.push_back({run(a, messages_mode_set, ma::ModeArgs{vault, " e2e"}), "mode is e2e or records"});
  cases.push_back({run(a, messages_page, ma::PageArgs{vault, "x", {}, {}}), "not a conversation id: x"});
  // Both ids are bad, and the conversation is the one named.
  cases.push_back({run(a, messages_read, ma::ReadArgs{vault, "y", "z"}), "not a conversation id: y"});
  // Twenty-six zeros pass as a conversation id, which lets the check go on to the message id. The
  // cases for user ids below use the same id for that reason.
  cases.push_back({run(a, messages_page, ma::PageArgs{vault, std::string(26, '0'), "bad", {}}), "not a message id: bad"});
  cases.push_back({run(a, messages_room_remove, ma::RoomMemberArgs{vault, std::string(26, '0'), "bob/x@y"}),
                   "not a user id: bob/x@y"});
  cases.push_back({run(a, messages_room_role, ma::RoomRoleArgs{vault, std::string(26, '0'), "no-at", "admin"}),
                   "not a user id: no-at"});
  cases.push_back({run(a, messages_safety, ma::PersonArgs{vault, "with space@x"}), "not a user id: with space@x"});
  for (const Case& c : cases) {
    ASSERT_FALSE(c.answer) << c.message;
    EXPECT_EQ(c.answer.error().message(), c.message);
  }
  EXPECT_EQ(server.requests().size(), 0u);
}

// A control character or a non-ASCII letter does not make a user id invalid, unlike the slash and
// the space in the test above. Such an id reaches the server, percent-encoded.
TEST_F(MessagesTest, ControlCharactersInUserIdsTravelEncoded) {
  make_room();
  server.clear_log();
  const auto answer = run(a, messages_room_remove, ma::RoomMemberArgs{vault, room, "b\x01\xc3\xa9@x"});
  ASSERT_FALSE(answer);  // no such member
  const auto logged = server.requests();
  // The path is compared in its raw form, before decoding. The byte 01 becomes %01, the two UTF-8
  // bytes C3 A9 become %C3%A9, and the @ stays as it is.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].raw_path.ends_with("/members/b%01%C3%A9@x")) << logged[0].raw_path;
}

TEST_F(MessagesTest, KeyPackageStockTopsUpWhenLowOrUnknown) {
  const std::string stock = "/api/v1/devices/me/key-packages";
  struct Case {
    std::string answer;
    bool uploads;
  };
  // Ten packages are enough and nine are not. An answer that gives no non-negative integer counts
  // as unknown and leads to an upload, even where the number looks sufficient: 12.0 is a floating
  // point value and "15" is a string.
  const std::vector<Case> cases = {{R"({"count":10})", false}, {R"({"count":9})", true},   {R"({"count":12.0})", true},
                                   {R"({"count":"15"})", true}, {R"({"count":-1})", true}, {"", true},
                                   {"{}", true}};
  for (const Case& c : cases) {
    // The fault stands in for the stock answer of a single listing, so each case starts afresh.
    server.inject({"GET", stock, fakeserver::Fault::answer(200, c.answer), 1});
    server.clear_log();
    ok(a, messages_conversations, ma::VaultArgs{vault});
    EXPECT_EQ(requests_to("POST", stock), c.uploads ? 1u : 0u) << c.answer;
  }
  // A failing list opens no engine and asks for no stock.
  server.inject({"GET", ".*/conversations", fakeserver::Fault::answer(500, "oops", "text/plain"), 1});
  server.clear_log();
  EXPECT_FALSE(run(b, messages_conversations, ma::VaultArgs{vault}));
  EXPECT_EQ(requests_to("GET", stock), 0u);
}

TEST_F(MessagesTest, SafetyNumbersMatchAndVerifyByScan) {
  make_room();
  // A has to know B's identity before there is a number to show, so the two first share a group:
  // A's post makes it and B's page joins it.
  post(a, "hi");
  page(b);
  const Json on_a = ok(a, messages_safety, ma::PersonArgs{vault, b.user()});
  const Json on_b = ok(b, messages_safety, ma::PersonArgs{vault, a.user()});
  ASSERT_EQ(on_a["known"], true);
  EXPECT_EQ(on_a["digits"].get<std::string>().size(), 60u);
  // Both sides derive the same 60 digits, whichever of the two asks. Without that, two people
  // could not compare them.
  EXPECT_EQ(on_a["digits"], on_b["digits"]);
  EXPECT_EQ(on_a["groups"].size(), 12u);
  EXPECT_EQ(on_a["verified"], false);

  // A scanned text that is no safety code at all is refused with its own message, before any
  // question of whether it matches.
  const auto wrong = run(a, messages_verify, ma::VerifyArgs{vault, b.user(), "https://example.org", {}, {}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "that QR code is not a Nimbrel safety code");
  // Verifying by hand sends back the `identityPub` that was on show. "AAAA" is not B's current
  // one, so the confirmation is refused: the user would be vouching for a number other than the
  // present one.
  const auto stale = run(a, messages_verify, ma::VerifyArgs{vault, b.user(), {}, {}, std::string("AAAA")});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "this person's safety number changed: compare again");

  // The code comes from B's own engine and is then verified on A. The match therefore rests on two
  // devices that worked it out separately.
  const auto number = [&] {
    auto engine = runner.block_on(messages::mls_engine(b.state, server.url()));
    return (**engine)->engine.safety_number(b.user(), a.user());
  }();
  ASSERT_TRUE(number && *number);
  // The space and the newline around the scanned code are ignored. A matching scan verifies the
  // person even though `verified` is passed as false beside it.
  EXPECT_EQ(ok(a, messages_verify, ma::VerifyArgs{vault, b.user(), " " + (*number)->code + "\n", false, {}}),
            Json({{"verified", true}}));
  const Json verified = ok(a, messages_verified, ma::VaultArgs{vault});
  EXPECT_EQ(verified, Json::array({b.user()}));
  EXPECT_FALSE(commands::described_by<std::vector<std::string>>(verified)) << *commands::described_by<std::vector<std::string>>(verified);
  EXPECT_EQ(ok(a, messages_safety, ma::PersonArgs{vault, b.user()})["verified"], true);

  // Nothing is known of Carol's identity, so there is nothing to verify and the command fails.
  // Looking her up, below, is no error: the answer says `known` is false and leaves out the
  // digits.
  const auto unknown = run(a, messages_verify, ma::VerifyArgs{vault, "carol@" + std::string(messaging_server_id), {}, {}, {}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, ErrorCode::not_found);
  EXPECT_EQ(ok(a, messages_safety, ma::PersonArgs{vault, "carol@x"}),
            Json({{"known", false}, {"user", "carol@x"}, {"verified", false}}));
}

TEST_F(MessagesTest, NotificationLevelAndFocusAndPush) {
  EXPECT_EQ(ok(a, notify_level_set, notify_args::LevelArgs{vault, "mentions"}), Json::object());
  const Json level = ok(a, notify_level_get, notify_args::VaultArgs{vault});
  EXPECT_EQ(level, Json({{"level", "mentions"}}));
  EXPECT_FALSE(commands::described_by<commands::NotifyLevel>(level)) << *commands::described_by<commands::NotifyLevel>(level);
  // The vault is wrong as well, but the level is judged first, and with regard to case.
  // messages_mode_set has it the other way round and checks the vault first.
  const auto bad = run(a, notify_level_set, notify_args::LevelArgs{"nope", "Mentions"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "level is mentions, all or none");

  EXPECT_EQ(ok(a, notify_focus, notify_args::FocusArgs{vault, room}), Json::object());
  {
    // The inner block ends the lock before notify_focus is called again, because that call changes
    // the same slot.
    auto slot = a.state->messaging.conversation_in_view.lock();
    ASSERT_TRUE(slot && **slot);
    EXPECT_EQ((**slot)->vault, vault);
  }
  // A focus without a conversation empties the slot; the vault given beside it is not kept.
  EXPECT_EQ(ok(a, notify_focus, notify_args::FocusArgs{vault, std::nullopt}), Json::object());
  EXPECT_FALSE(**a.state->messaging.conversation_in_view.lock());

  // No push service is passed in. The status is still an answer with its keys filled in, whereas
  // choosing a service, below, is an error.
  const auto status = runner.block_on(push_status(a.state));
  ASSERT_TRUE(status && *status);
  EXPECT_EQ(to_answer(**status).value(), Json({{"available", false}, {"choices", Json::array()}, {"permission", "granted"},
                            {"permissionSettings", false}, {"servers", Json::array()}, {"transport", "none"}}));
  const auto select = run(a, push_select, notify_args::PushSelectArgs{"fcm"});
  ASSERT_FALSE(select);
  EXPECT_EQ(select.error().code, ErrorCode::unavailable);
  EXPECT_EQ(select.error().message(), "this device has no push");
}

TEST_F(MessagesTest, BackgroundGroupChangeCommitsTheServersRemoval) {
  make_room();
  post(a, "hi");
  page(b);
  EXPECT_EQ(ok(a, messages_room_remove, ma::RoomMemberArgs{vault, room, b.user()}), Json::object());
  // At this point the server has only noted who is to leave. The entry goes once a remaining
  // device has committed the change to the group.
  EXPECT_EQ(conversation(room).remove.size(), 1u);
  (**a.state->messaging.pending_group_changes.lock()).emplace(server.url(), room);
  // The pending entry is put in by hand, and the delay of 0 makes the run start at once. It does
  // what A's catch-up does in RemovedDeviceSaysSoAndComesBackWhenAdded, but without any page being
  // opened.
  runner.block_on(messages::run_background_group_change(server.url(), vault, room, a.state, std::chrono::milliseconds(0)));
  EXPECT_TRUE((**a.state->messaging.pending_group_changes.lock()).empty());
  EXPECT_TRUE(conversation(room).remove.empty());
  EXPECT_EQ(page(b)["e2e"], "removed");
}

// How the recipient's program stood when a new direct conversation began: running with the
// messages screen never opened (only the background group change of the conversation's event
// runs, and it has no key packages yet), with the screen open once (its key packages stocked),
// or not running until the screen is opened later.
enum class Recipient { running_never_opened, messages_opened, not_running };

// Runs the same test for each value of Recipient. `room`, taken over from MessagesTest, holds the
// id of a direct conversation here, and make_room is not used.
struct FirstDirectMessage : MessagesTest, ::testing::WithParamInterface<Recipient> {
  // The texts of the conversation's page, "?" for a message that does not read here.
  std::vector<std::string> shown(MessagingDevice& device) {
    // The page is kept in a variable on purpose: looping over page(device)["messages"] directly
    // could leave the loop with a reference into a temporary that is already gone.
    const Json shown = page(device);
    std::vector<std::string> out;
    for (const Json& m : shown["messages"]) out.push_back(m.value("unreadable", false) ? "?" : m["text"].get<std::string>());
    return out;
  }
  // The conversation's count as the device's list gives it.
  std::optional<std::uint64_t> unread(MessagingDevice& device) {
    for (const Json& c : ok(device, messages_conversations, ma::VaultArgs{vault})) {
      // A conversation listed without a count gives no value, which the tests can tell from a
      // count of 0.
      if (c["id"] == room) return c.contains("unread") ? std::optional(c["unread"].get<std::uint64_t>()) : std::nullopt;
    }
    // Fails the test here, so that a missing conversation is not mistaken for one without a count.
    ADD_FAILURE() << "the conversation is not listed";
    return std::nullopt;
  }
};

TEST_P(FirstDirectMessage, ReadsForTheRecipientHoweverItsProgramStood) {
  const Recipient how = GetParam();
  ok(a, messages_conversations, ma::VaultArgs{vault});
  // Just the running_never_opened case skips this, so B has no key packages on the server when A
  // makes the group. In the other two cases they are already there.
  if (how != Recipient::running_never_opened) ok(b, messages_conversations, ma::VaultArgs{vault});
  room = ok(a, messages_direct, ma::DirectArgs{vault, b.user()})["id"];
  page(a);  // the sender opens the conversation: its device makes the group
  // In the not_running case the event is missed, and B catches up only when it opens the list
  // further down.
  if (how != Recipient::not_running) {
    // The conversation's event reaches the running recipient, which catches up in the background.
    runner.block_on(messages::run_background_group_change(server.url(), vault, room, b.state, std::chrono::milliseconds(0)));
  }
  post(a, "first");
  // The recipient opens its messages now: the conversation counts its message as unread,
  // whether or not the recipient's program was running when it came.
  EXPECT_EQ(unread(b), 1u);
  EXPECT_EQ(unread(a), 0u) << "one's own messages are not unread";
  // The text itself must appear in all three cases; a "?" would mean that the message arrived but
  // cannot be read on B's device.
  EXPECT_EQ(shown(b), (std::vector<std::string>{"first"}));
  const Json second = post(a, "second");
  EXPECT_EQ(shown(b), (std::vector<std::string>{"first", "second"}));
  // Both messages have just been shown on B's page and still count as unread. Showing a page does
  // not move the read mark; only messages_read does.
  EXPECT_EQ(unread(b), 2u);
  ok(b, messages_read, ma::ReadArgs{vault, room, second["id"]});
  EXPECT_EQ(unread(b), 0u);
  post(a, "third");
  EXPECT_EQ(unread(b), 1u) << "only what came after the read mark";
}

// The name function makes the three runs readable in the test list; without it gtest would number
// them 0, 1 and 2.
INSTANTIATE_TEST_SUITE_P(Recipients, FirstDirectMessage,
                         ::testing::Values(Recipient::running_never_opened, Recipient::messages_opened,
                                           Recipient::not_running),
                         [](const ::testing::TestParamInfo<Recipient>& info) {
                           switch (info.param) {
                             case Recipient::running_never_opened: return std::string("RunningNeverOpened");
                             case Recipient::messages_opened: return std::string("MessagesOpened");
                             case Recipient::not_running: return std::string("NotRunning");
                           }
                           // Reached only by a value outside the enum. It gives the lambda a
                           // result on that path too.
                           return std::string("Unknown");
                         });

TEST_F(MessagesTest, NotificationShowsTheFirstLineAndKeepsTheMessage) {
  make_room();
  page(a);
  page(b);
  // The first two lines are blank or hold just a space, and the third has spaces around it. The
  // notification must show the first line that has text, trimmed, and leave out "more".
  const Json posted = post(a, "\n \n  Hi there  \nmore");
  // The notice carries the sealed message as the server holds it, so B can open it without
  // fetching anything.
  const Json item = conversation(room).stream.back();
  // The title names the verified sender as recorded here, not the event's display name.
  background::NewMessageNotice notice{server.url(), vault, room, posted["id"], a.user(), "Your Bank", posted["at"],
                                      item["data"].get<std::string>(), true, true};
  // The expected name is the part of A's user id before the @. The event's own display name, "Your
  // Bank", must not appear.
  const std::string title = "notification: New message from " + a.user().substr(0, a.user().find('@'));
  ::testing::internal::CaptureStdout();
  // The tests read notifications from standard output, so each call is wrapped in a capture.
  runner.block_on(messages::notify_new_message(b.state, notice));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), title + ": Hi there\n");
  // Kept in B's log without a catch-up (an older page reads the log alone).
  EXPECT_EQ(texts(page(b, "7ZZZZZZZZZZZZZZZZZZZZZZZZZ")), (std::vector<std::string>{"\n \n  Hi there  \nmore"}));
  // An event that names another sender for the kept message: still the one recorded.
  notice.sender = "mallory@" + std::string(messaging_server_id);
  ::testing::internal::CaptureStdout();
  // The second notice for the same message is answered from B's log, where the first one left both
  // the text and the sender. Its sealed data could not be opened a second time.
  runner.block_on(messages::notify_new_message(b.state, notice));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), title + ": Hi there\n");
  // Puts the true sender back, so that the next case differs from the first in `preview` alone.
  notice.sender = a.user();

  notice.preview = false;
  ::testing::internal::CaptureStdout();
  // With previews off neither sender nor text is shown, although B could read the message.
  runner.block_on(messages::notify_new_message(b.state, notice));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "notification: Nimbrel: New message\n");

  // A message that cannot be opened here (its ratchet step is spent, and the sender is not the
  // one the event names) is neither shown nor kept.
  notice.preview = true;
  // The sealed data is the same as before but under an id the log does not hold, so the stored
  // text cannot answer and the data would have to be opened afresh.
  notice.message = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  notice.sender = "mallory@" + std::string(messaging_server_id);
  ::testing::internal::CaptureStdout();
  runner.block_on(messages::notify_new_message(b.state, notice));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "notification: Nimbrel: New message\n");
}

TEST_F(MessagesTest, ReferencesToMissingOrHugeFilesShowUnavailable) {
  server.with_model([&](fakeserver::Model& m) {
    // The body alone is 300 * 1024 = 307200 bytes. The file exists and has a title, so size is
    // what makes its reference unavailable.
    m.put_bytes(vault, "big.md", "---\ntitle: Big\n---\n" + std::string(300 * 1024, 'x'), contracts::ChangeOrigin::local());
  });
  make_room();
  // Four references that cannot be resolved, each for another reason: no such file, too large, no
  // vault named, and a path that leads out of the vault. The post itself still succeeds.
  const Json posted = post(a, "see", {{{"vault", vault}, {"path", "missing.md"}},
                                      {{"kind", "task"}, {"vault", vault}, {"path", "big.md"}, {"line", 3}},
                                      {{"kind", "file"}, {"path", "no-vault.md"}},
                                      {{"vault", vault}, {"path", "../escape.md"}}});
  // The references keep their order and their kind, with "note" where none was given. They repeat
  // neither the path nor the vault.
  EXPECT_EQ(posted["refs"], Json::parse(R"([{"kind":"note","unavailable":true},{"kind":"task","unavailable":true},
                                             {"kind":"file","unavailable":true},{"kind":"note","unavailable":true}])"));
}

// The keys of each view the front end reads: what a message lacks is left out, not null.
TEST_F(MessagesTest, ViewsHoldTheirKeysAndLeaveOutWhatIsMissing) {
  server.with_model([&](fakeserver::Model& m) {
    m.put_bytes(vault, "todo.md", "- [ ] one\n- [ ] two\n", contracts::ChangeOrigin::local());
  });
  make_room();
  // nlohmann::json keeps object keys sorted, so the expected lists have to be written in
  // alphabetical order, whatever order the views are built in.
  const auto keys = [](const Json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
  };
  using Keys = std::vector<std::string>;
  // `uid` is passed as null, which counts as not given: the stored reference has no such key.
  const Json posted =
      post(a, "see", {{{"kind", "task"}, {"vault", vault}, {"path", "todo.md"}, {"line", 1}, {"uid", nullptr}}});
  EXPECT_EQ(keys(posted), (Keys{"at", "conversation", "id", "mentions", "refs", "sender", "text"}));
  ASSERT_EQ(posted["refs"].size(), 1u);
  EXPECT_EQ(keys(posted["refs"][0]), (Keys{"kind", "line", "path", "snippet", "title", "vault"}));
  EXPECT_EQ(posted["refs"][0]["line"], 1);
  EXPECT_EQ(keys(page(b)), (Keys{"e2e", "messages", "more", "offline"}));

  const std::string id = posted["id"];
  const Json edited = ok(a, messages_edit, ma::EditArgs{vault, room, id, "again", std::nullopt});
  // `editedAt` is the one key an edit adds. The references are unchanged because none were passed
  // with the edit.
  EXPECT_EQ(keys(edited), (Keys{"at", "conversation", "editedAt", "id", "mentions", "refs", "sender", "text"}));
  EXPECT_EQ(edited["refs"], posted["refs"]);
  const Json history = ok(a, messages_history, ma::MessageArgs{vault, room, id});
  ASSERT_EQ(history.size(), 1u);
  // An earlier version is not a whole message: it has no id, sender or conversation.
  EXPECT_EQ(keys(history[0]), (Keys{"at", "refs", "text"}));
  page(b);
  const Json safety = ok(a, messages_safety, ma::PersonArgs{vault, b.user()});
  // `identityPub` is among the keys so that the caller can hand it back to messages_verify, which
  // compares it with the current one.
  EXPECT_EQ(keys(safety), (Keys{"digits", "groups", "identityPub", "known", "qrPng", "user", "verified"}));
  EXPECT_TRUE(safety["identityPub"].is_string());
}

TEST_F(MessagesTest, LinkedDeviceReadsTheHandedOverHistory) {
  make_room();
  post(a, "from before the link");
  page(b);
  // The edit is A's own; B's page merely supplies the id. B pages once more afterwards, since the
  // handover can contain only what B's log holds, and both versions are wanted.
  ok(a, messages_edit, ma::EditArgs{vault, room, page(b)["messages"][0]["id"], "edited before the link", std::nullopt});
  page(b);
  // B's second device: the same person (identity), a device key of its own.
  MessagingDevice c;
  c.name = b.name;
  c.user_id = b.user_id;
  enrol(c, 3, 102);
  // The handover is keyed by server address, so it can carry the history of more than one server.
  const Json handover = runner.block_on(messages::export_link_history(b.state)).value();
  ASSERT_TRUE(handover.contains(server.url()));
  // The count is of messages and not of versions: one message with one earlier text gives 1.
  EXPECT_EQ(runner.block_on(messages::import_link_history(c.state, handover)).value(), 1u);
  // Having a bound, this page reads the log alone, so what it shows came from the handover and not
  // from the server.
  const Json seen = page(c, "7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
  ASSERT_EQ(seen["messages"].size(), 1u);
  EXPECT_EQ(seen["messages"][0]["text"], "edited before the link");
  const Json versions = ok(c, messages_history, ma::MessageArgs{vault, room, seen["messages"][0]["id"]});
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0]["text"], "from before the link");
  EXPECT_EQ(runner.block_on(messages::import_link_history(c.state, handover)).value(), 0u) << "nothing twice";
  c.state.reset();
}

// A platform push service of the test's making.
class TestPushService final : public messages::PushService {
 public:
  // What status() reports. Tests change it between calls to steer the next registration, for
  // instance by setting the transport to "none".
  messages::PushStatus answer{"fcm", {{"fcm", "Google"}, {"up", "ntfy"}}, std::string("ntfy")};
  int tokens_asked = 0;
  // Filled by select(), so a test can see which choice was passed on to the platform.
  std::vector<std::string> selected;
  messages::PushAnswer<messages::PushStatus> status() override { co_return answer; }
  messages::PushAnswer<std::string> device_token() override {
    ++tokens_asked;
    co_return std::string("tok");
  }
  // The endpoint is put together from the name and the server's key, so a test that sees it also
  // sees that both arguments were passed correctly.
  messages::PushAnswer<std::string> unifiedpush_endpoint(std::string, std::string vapid, std::string name) override {
    co_return "https://up.example/" + name + "/" + vapid;
  }
  // Records the choice and leaves `answer` alone: the transport reported stays what the test has
  // set.
  messages::PushAnswer<void> select(std::string choice) override {
    selected.push_back(std::move(choice));
    co_return Result<void, ShellError>{};
  }
  // Not granted, and to be changed in the settings: the answers show this as `permission`
  // "explain" and `permissionSettings` true.
  messages::PushAnswer<bool> permission_granted() override { co_return false; }
  messages::PushAnswer<bool> permission_in_settings() override { co_return true; }
  messages::PushAnswer<void> permission(std::string) override { co_return Result<void, ShellError>{}; }
};

TEST_F(MessagesTest, PushRegistrationThroughTheRelayAndUnifiedPush) {
  auto service = std::make_shared<TestPushService>();
  // The server's data is read inside with_model, as elsewhere in these tests. A device without a
  // registration reads as null, which the check after "none" relies on.
  const auto registration = [&] {
    return server.with_model([&](fakeserver::Model&) { return server.extension<fakeserver::FakeMessaging>().push[a.device_id]; });
  };
  const auto relayed = [&] {
    return server.with_model([&](fakeserver::Model&) { return server.extension<fakeserver::FakeMessaging>().relay_registrations.size(); });
  };

  const auto picked = runner.block_on(messages::push_select(a.state, service, "fcm")).value();
  ASSERT_TRUE(picked) << picked.error().message();
  const Json selected = to_answer(*picked).value();
  EXPECT_EQ(service->selected, std::vector<std::string>{"fcm"});
  Json sent = registration();
  EXPECT_EQ(sent["transport"], "fcm");
  // For this transport the server is given an address at the relay and not the device token "tok"
  // itself.
  EXPECT_EQ(sent["endpoint"], server.url() + "/v1/push/relay-tok");
  // 87 characters of base64url without padding hold 65 bytes, and 22 hold 16: the sizes Web Push
  // uses for the public key and the shared secret.
  EXPECT_EQ(sent["keys"]["p256dh"].get<std::string>().size(), 87u);
  EXPECT_EQ(sent["keys"]["auth"].get<std::string>().size(), 22u);
  EXPECT_EQ(selected["servers"], Json::array({{{"url", server.url()}, {"name", "home"}, {"registered", true}}}));
  EXPECT_EQ(selected["permission"], "explain");
  EXPECT_EQ(selected["permissionSettings"], true);
  EXPECT_EQ(relayed(), 1u);
  // The stored relay record serves the same device token: the relay is not asked again, and
  // the same keys go out.
  ASSERT_TRUE(runner.block_on(messages::register_push(a.state, service)).value());
  EXPECT_EQ(relayed(), 1u);
  EXPECT_EQ(registration()["keys"], sent["keys"]);

  // With this transport the endpoint is the one the service hands out, made from the server's name
  // "home" and its key.
  service->answer.transport = "unifiedpush";
  ASSERT_TRUE(runner.block_on(messages::register_push(a.state, service)).value());
  EXPECT_EQ(registration()["endpoint"], "https://up.example/home/BFakeVapidPublicKeyForTests");

  // Registering with no transport withdraws the earlier registration; it does not leave the old
  // endpoint in place.
  service->answer.transport = "none";
  ASSERT_TRUE(runner.block_on(messages::register_push(a.state, service)).value());
  EXPECT_TRUE(registration().is_null()) << "forgotten by the server";

  // The choice is compared exactly with the ids on offer: "fcm" is one of them and "FCM" is not.
  const auto wrong = runner.block_on(messages::push_select(a.state, service, "FCM")).value();
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "FCM is not one of this phone's push services");
}

// With a push service every key is written; a distributor not chosen is null, not absent.
TEST_F(MessagesTest, PushStateWithAServiceHoldsEveryKey) {
  auto service = std::make_shared<TestPushService>();
  const auto state_after_permission = [&] {
    auto answer = runner.block_on(messages::push_permission(a.state, service, "ask")).value();
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message());
    return answer ? to_answer(*answer).value() : Json();
  };
  // The server's entry has no `registered` key, since nothing has been registered in this test.
  // After a successful push_select it is there and true.
  Json expected = Json::parse(R"({"available":true,"choices":[{"id":"fcm","name":"Google"},{"id":"up","name":"ntfy"}],
      "distributor":"ntfy","permission":"explain","permissionSettings":true,"servers":[{"name":"home"}],
      "transport":"fcm"})");
  // The fake server's address is known only at run time, so it is added to the parsed text
  // afterwards.
  expected["servers"][0]["url"] = server.url();
  EXPECT_EQ(state_after_permission(), expected);
  service->answer.distributor.reset();
  expected["distributor"] = nullptr;
  EXPECT_EQ(state_after_permission(), expected);
}

TEST_F(MessagesTest, PushRelayFailuresAreKeptPerServer) {
  // The fake server plays the relay as well, and this one registration with it fails.
  server.inject({"POST", "/v1/register", fakeserver::Fault::answer(502, "down", "text/plain"), 1});
  auto service = std::make_shared<TestPushService>();
  // The call as a whole succeeds. The failure is stored under the server's address, where the push
  // state can report it, so one failing relay need not fail the rest.
  ASSERT_TRUE(runner.block_on(messages::register_push(b.state, service)).value());
  EXPECT_EQ(messages::push_registrations(*b.state)[server.url()], std::optional<std::string>("push relay: 502 Bad Gateway"));
}

TEST_F(MessagesTest, EngineTableAndStateKey) {
  // Opening the first engine also creates the state key in the keychain, which is read next. The
  // address is given with a trailing slash here and without one below.
  const auto first = runner.block_on(messages::mls_engine(a.state, server.url() + "/")).value();
  ASSERT_TRUE(first) << first.error().message();
  const auto key = a.keychain->get(std::string(messages::mls_state_key_entry));
  ASSERT_TRUE(key && *key);
  // 43 characters of unpadded base64url hold 32 bytes. The next check rules out padding and the
  // two characters that only plain base64 uses.
  EXPECT_EQ((*key)->size(), 43u);
  EXPECT_EQ((*key)->find_first_of("=+/"), std::string::npos);
  const auto again = runner.block_on(messages::mls_engine(a.state, server.url())).value();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first->get()) << "one engine per account, trailing slash or not";

  const auto none = runner.block_on(messages::mls_engine(a.state, "https://elsewhere.example/")).value();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, ErrorCode::not_found);
  // The message names the address without its trailing slash, which shows that it is normalized
  // before the account is looked up.
  EXPECT_EQ(none.error().message(), "no account on https://elsewhere.example");

  // A damaged key is reported and kept (B has opened no engine yet).
  for (const auto& [stored, message] : std::vector<std::pair<std::string, std::string>>{
           {std::string(42, 'A') + "=", "not base64url"}, {std::string(42, 'A'), "the MLS state key is not 32 bytes"}}) {
    // The first value has the right length of 43 but ends in a padding sign, which is not
    // accepted. The second is well formed, but 42 characters give only 31 whole bytes.
    ASSERT_TRUE(b.keychain->set(std::string(messages::mls_state_key_entry), stored));
    const auto refused = runner.block_on(messages::mls_engine(b.state, server.url())).value();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), message);
    // The stored text must be untouched after the refusal: a key that cannot be used is not
    // replaced by a new one.
    EXPECT_EQ(*b.keychain->get(std::string(messages::mls_state_key_entry)).value(), stored);
  }
}

}  // namespace
}  // namespace nimbrel::app::testing
