// Who may edit, delete and mark messages, as the commands answer it: Ada (who made the room,
// its admin) on two devices, Bob a plain member, and Carol who joins later or stays out,
// each with their own engine, through the fake server.
#include <gtest/gtest.h>

#include "app/commands/tests/messaging_fixture.h"
#include "app/messages/server_messaging.h"
#include "testing/fakeserver/messaging_routes.h"

namespace nimbrel::app::testing {
namespace {

using namespace commands;
using Json = nlohmann::json;
namespace ma = commands::messages_args;
using Texts = std::vector<std::string>;

struct MessageRights : MessagingFixture {
  MessagingDevice carol;
  std::string room;

  MessageRights() {
    server.with_model([&](fakeserver::Model& m) {
      carol.name = "carol";
      carol.user_id = m.add_user("carol");
      m.set_member(vault, carol.user_id, fakeserver::Role::edit);
    });
    enrol(carol, 3);
  }
  ~MessageRights() override { carol.state.reset(); }

  void make_room() {
    room = ok(a, messages_room_create, ma::RoomCreateArgs{vault, "Plans", {b.user()}, {}})["id"];
    for (MessagingDevice* d : {&a, &b, &carol}) ok(*d, messages_conversations, ma::VaultArgs{vault});
  }
  Json post(MessagingDevice& d, const std::string& text) {
    return ok(d, messages_post, ma::PostArgs{vault, room, text, {}, "client"});
  }
  Json page(MessagingDevice& d) { return ok(d, messages_page, ma::PageArgs{vault, room, {}, {}}); }
  Texts texts(MessagingDevice& d) {
    Texts out;
    const Json shown = page(d);
    for (const Json& m : shown["messages"]) out.push_back(m.value("unreadable", false) ? "?" : m["text"].get<std::string>());
    return out;
  }
  std::optional<std::uint64_t> unread(MessagingDevice& d) {
    const Json listed = ok(d, messages_conversations, ma::VaultArgs{vault});
    for (const Json& c : listed) {
      if (c["id"] == room) return c.contains("unread") ? std::optional(c["unread"].get<std::uint64_t>()) : std::nullopt;
    }
    return std::nullopt;
  }
  // The command's refusal as "code: message", or "ok".
  template <class F, class Args>
  std::string refusal(MessagingDevice& d, F command, Args args) {
    const auto answer = run(d, command, std::move(args));
    return answer ? "ok" : std::string(to_text(answer.error().code)) + ": " + answer.error().message();
  }
  std::size_t changes_sent() {
    return requests_to("DELETE", "/conversations/") + requests_to("PATCH", "/conversations/") +
           requests_to("POST", "/read");
  }
};

TEST_F(MessageRights, AMemberDeletesOnlyTheirOwnAndAnAdminAny) {
  make_room();
  const std::string adas = post(a, "ada's words")["id"];
  const std::string bobs = post(b, "bob's words")["id"];
  const std::string more = post(b, "more of bob's")["id"];
  page(a);

  server.clear_log();
  EXPECT_EQ(refusal(b, messages_delete, ma::MessageArgs{vault, room, adas}),
            "forbidden: you can delete only your own messages");
  EXPECT_EQ(changes_sent(), 0u);
  // The server refuses it as well when it is asked all the same.
  auto base = messages::vault_messages_base(*b.state, vault);
  ASSERT_TRUE(base);
  const auto asked = runner.block_on(messages::delete_message(b.state, *base, room, adas)).value();
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().code, ErrorCode::forbidden);
  for (MessagingDevice* d : {&a, &b}) EXPECT_EQ(texts(*d), (Texts{"ada's words", "bob's words", "more of bob's"}));

  EXPECT_EQ(ok(a, messages_delete, ma::MessageArgs{vault, room, bobs}), Json::object()) << "the room's admin";
  EXPECT_EQ(ok(b, messages_delete, ma::MessageArgs{vault, room, more}), Json::object()) << "one's own";
  for (MessagingDevice* d : {&a, &b}) EXPECT_EQ(texts(*d), (Texts{"ada's words"}));
}

TEST_F(MessageRights, EditingAnothersMessageIsRefusedAndSendsNothing) {
  make_room();
  const std::string adas = post(a, "ada's words")["id"];
  page(b);
  server.clear_log();
  EXPECT_EQ(refusal(b, messages_edit, ma::EditArgs{vault, room, adas, "bob's words in her mouth", std::nullopt}),
            "forbidden: you can edit only your own messages");
  EXPECT_EQ(changes_sent(), 0u);
  for (MessagingDevice* d : {&a, &b}) {
    const Json shown = page(*d)["messages"];
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["text"], "ada's words");
    EXPECT_FALSE(shown[0].contains("editedAt"));
  }
}

TEST_F(MessageRights, ADeletedOrUnknownMessageIsNoSuchMessage) {
  make_room();
  const std::string gone = post(a, "soon gone")["id"];
  ok(a, messages_edit, ma::EditArgs{vault, room, gone, "soon gone, edited", std::nullopt});
  const std::string kept = post(a, "kept")["id"];
  page(b);
  ok(a, messages_delete, ma::MessageArgs{vault, room, gone});
  page(a);
  page(b);
  const std::string unknown = "01ARZ3NDEKTSV4RRFFQ69G5FAV";

  server.clear_log();
  const std::string none = "not_found: no such message";
  for (MessagingDevice* d : {&a, &b}) {
    for (const std::string& id : {gone, unknown}) {
      EXPECT_EQ(refusal(*d, messages_edit, ma::EditArgs{vault, room, id, "again", std::nullopt}), none) << id;
      EXPECT_EQ(refusal(*d, messages_delete, ma::MessageArgs{vault, room, id}), none) << id;
    }
    EXPECT_EQ(refusal(*d, messages_history, ma::MessageArgs{vault, room, gone}), none);
    EXPECT_EQ(refusal(*d, messages_read, ma::ReadArgs{vault, room, unknown}), none);
    EXPECT_EQ(ok(*d, messages_history, ma::MessageArgs{vault, room, unknown}), Json::array()) << "never held: no history";
  }
  EXPECT_EQ(changes_sent(), 0u);
  for (MessagingDevice* d : {&a, &b}) EXPECT_EQ(texts(*d), (Texts{"kept"}));
  EXPECT_EQ(ok(b, messages_read, ma::ReadArgs{vault, room, kept}), Json::object());
}

TEST_F(MessageRights, ADeletedMessagesEarlierTextsAreGoneOnEveryDevice) {
  make_room();
  const std::string secret = post(a, "SECRET v1 password=hunter2")["id"];
  ok(a, messages_edit, ma::EditArgs{vault, room, secret, "SECRET v2", std::nullopt});
  page(b);
  for (MessagingDevice* d : {&a, &b}) {
    const Json versions = ok(*d, messages_history, ma::MessageArgs{vault, room, secret});
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0]["text"], "SECRET v1 password=hunter2");
  }
  ok(a, messages_delete, ma::MessageArgs{vault, room, secret});
  for (MessagingDevice* d : {&a, &b}) {
    EXPECT_EQ(texts(*d), Texts{});
    EXPECT_EQ(refusal(*d, messages_history, ma::MessageArgs{vault, room, secret}), "not_found: no such message");
  }
}

// The device that deletes holds nothing of the message from that moment, before any fetch.
TEST_F(MessageRights, ADeleteTakesEffectAtOnceOnTheDeviceThatMadeIt) {
  make_room();
  const std::string secret = post(a, "SECRET v1")["id"];
  ok(a, messages_edit, ma::EditArgs{vault, room, secret, "SECRET v2", std::nullopt});
  ASSERT_EQ(ok(a, messages_history, ma::MessageArgs{vault, room, secret}).size(), 1u);
  ok(a, messages_delete, ma::MessageArgs{vault, room, secret});
  server.clear_log();
  const std::string none = "not_found: no such message";
  EXPECT_EQ(refusal(a, messages_history, ma::MessageArgs{vault, room, secret}), none);
  EXPECT_EQ(refusal(a, messages_read, ma::ReadArgs{vault, room, secret}), none);
  EXPECT_EQ(refusal(a, messages_edit, ma::EditArgs{vault, room, secret, "SECRET v3", std::nullopt}), none);
  EXPECT_EQ(changes_sent(), 0u);
  // The stream's report of it, fetched later, changes nothing more.
  EXPECT_EQ(texts(a), Texts{});
  EXPECT_EQ(texts(b), Texts{});
}

// A read mark names a message of the conversation's stream, whether or not this device has
// fetched it yet; a deleted one, or one the stream never held, marks nothing.
TEST_F(MessageRights, AReadMarkMayNameAMessageThisDeviceHasNotFetchedYet) {
  make_room();
  post(a, "ada first");  // her device adds bob's to the room's encryption group
  const std::string early = post(b, "from bob")["id"];
  const std::string gone = post(b, "soon gone")["id"];
  ok(b, messages_delete, ma::MessageArgs{vault, room, gone});
  const std::string last = post(b, "bob again")["id"];
  // Ada has fetched none of these: her conversation list names the last as the newest.
  EXPECT_EQ(ok(a, messages_read, ma::ReadArgs{vault, room, last}), Json::object());
  EXPECT_EQ(unread(a), 0u);
  const std::string none = "not_found: no such message";
  EXPECT_EQ(refusal(a, messages_read, ma::ReadArgs{vault, room, gone}), none);
  EXPECT_EQ(refusal(b, messages_read, ma::ReadArgs{vault, room, gone}), none) << "deleted on this device";
  EXPECT_EQ(refusal(a, messages_read, ma::ReadArgs{vault, room, "01ARZ3NDEKTSV4RRFFQ69G5FAV"}), none);
  EXPECT_EQ(ok(b, messages_read, ma::ReadArgs{vault, room, early}), Json::object());
}

// Carol, added after the room has talked, sees and counts only what came after her joining,
// an edit of an earlier message included.
TEST_F(MessageRights, ALateJoinerSeesAndCountsOnlyWhatCameAfter) {
  make_room();
  const std::string early = post(a, "before carol")["id"];
  for (int i = 0; i < 4; ++i) post(b, "also before carol " + std::to_string(i));
  page(a);
  const std::string last_before = conversation(room).stream.back()["id"];
  ok(a, messages_room_add, ma::RoomAddArgs{vault, room, {carol.user()}, {}});
  EXPECT_EQ(conversation(room).since[carol.user()], last_before) << "the server names where her history starts";
  page(a);  // Ada's device adds Carol's
  EXPECT_EQ(texts(carol), Texts{});
  EXPECT_EQ(unread(carol), 0u);

  ok(a, messages_edit, ma::EditArgs{vault, room, early, "before carol, edited", std::nullopt});
  post(a, "after carol joined");
  post(b, "welcome carol");
  EXPECT_EQ(unread(carol), 2u);
  EXPECT_EQ(texts(carol), (Texts{"after carol joined", "welcome carol"}));
  EXPECT_EQ(texts(b).front(), "before carol, edited");
}

// Ada reads on one device; a mark older than hers, or one naming no message, changes nothing
// on either of her devices.
TEST_F(MessageRights, AReadMarkNamesAMessageAndOnlyMovesForward) {
  MessagingDevice desk;
  desk.name = a.name;
  desk.user_id = a.user_id;
  enrol(desk, 4, 101);
  make_room();
  ok(desk, messages_conversations, ma::VaultArgs{vault});
  page(a);  // adds the desktop
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(post(b, "from bob " + std::to_string(i))["id"]);
  EXPECT_EQ(unread(a), 4u);
  EXPECT_EQ(unread(desk), 4u);

  ok(a, messages_read, ma::ReadArgs{vault, room, ids.back()});
  ok(desk, messages_read, ma::ReadArgs{vault, room, ids.front()});
  EXPECT_EQ(refusal(a, messages_read, ma::ReadArgs{vault, room, "01ARZ3NDEKTSV4RRFFQ69G5FAV"}),
            "not_found: no such message");
  EXPECT_EQ(unread(a), 0u);
  EXPECT_EQ(unread(desk), 0u);
  desk.state.reset();
}

TEST_F(MessageRights, RoomNamesRolesAndWhoMayLook) {
  make_room();
  server.clear_log();
  for (const std::string title : {"", "  \t"}) {
    EXPECT_EQ(refusal(a, messages_room_rename, ma::RoomRenameArgs{vault, room, title}), "bad_request: give it a name");
  }
  EXPECT_EQ(refusal(a, messages_room_role, ma::RoomRoleArgs{vault, room, b.user(), "superuser"}),
            "bad_request: role is admin or member");
  EXPECT_EQ(requests_to("PATCH", "/rooms/"), 0u);
  const Json listed = ok(a, messages_conversations, ma::VaultArgs{vault});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["title"], "Plans");
  for (const Json& member : listed[0]["members"]) EXPECT_NE(member["role"], "superuser");

  // Carol is no member of Ada and Bob's direct conversation: nothing to wait for there.
  const std::string direct = ok(a, messages_direct, ma::DirectArgs{vault, b.user()})["id"];
  ok(a, messages_page, ma::PageArgs{vault, direct, {}, {}});
  EXPECT_EQ(refusal(carol, messages_page, ma::PageArgs{vault, direct, {}, {}}),
            "forbidden: you are not in this conversation");

  // Bob, removed, stays removed on every later look.
  page(a);
  ASSERT_EQ(page(b)["e2e"], "ready");
  ok(a, messages_room_remove, ma::RoomMemberArgs{vault, room, b.user()});
  page(a);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(page(b)["e2e"], "removed") << i;
}

}  // namespace
}  // namespace nimbrel::app::testing
