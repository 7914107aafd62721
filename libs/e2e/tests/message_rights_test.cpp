// Who may change a conversation's messages, and what a deletion or an earlier membership
// leaves behind, on the device that acts and on every other: Alice on two devices, Bob, and
// Carol who joins later, talking through the fake server's conversation model.
#include <gtest/gtest.h>

#include "libs/e2e/tests/sync_member.h"

namespace nimbrel::e2e {
namespace {

using Json = nlohmann::json;
using testing::Device;
using testing::Member;
using testing::sync_conv;
using V = std::vector<std::string>;

class E2eMessageRights : public ::testing::Test {
 protected:
  nimbrel::testing::TempDir dir;
  fakeserver::MlsConversations model;
  Device alice_laptop{"laptop"};
  Member alice{model, dir / "a.db", "alice@s1", alice_laptop};
  Member desk{model, dir / "c.db", "alice@s1", alice_laptop.sibling("desktop")};
  Member bob{model, dir / "b.db", "bob@s1", Device("phone")};

  std::vector<Member*> everyone() { return {&alice, &desk, &bob}; }

  void add_person(const Member& m) {
    model.conversation(sync_conv).people.push_back({{"user", m.user}, {"identityPub", m.device.member.cert()->identity_pub}});
  }

  // Alice's laptop makes the group with her desktop and Bob in it; both join.
  void SetUp() override {
    add_person(alice);
    add_person(bob);
    desk.upload_key_packages();
    bob.upload_key_packages();
    model.conversation(sync_conv).add = {desk.label(), bob.label()};
    ASSERT_EQ(alice.sync(), SyncOutcome::up_to_date);
    sync_all();
  }

  void sync_all() {
    for (Member* m : everyone()) ASSERT_EQ(m->sync(), SyncOutcome::up_to_date) << m->user;
  }

  // A deletion as the server records it: who asked, and their role in the room if it names one.
  void deleted_by(const std::string& id, const std::string& user, std::optional<std::string> role = {}) {
    Json record = {{"kind", "delete"}, {"id", id}, {"sender", user}};
    if (role) record["senderRole"] = *role;
    model.push(sync_conv, record);
  }

  static V version_texts(Member& m, const std::string& id) {
    V out;
    const auto versions = m.engine.message_versions(sync_conv, id);
    for (const LocalVersion& v : versions.value()) out.push_back(v.text);
    return out;
  }
};

TEST_F(E2eMessageRights, ADeletionHoldsFromTheSenderOrAnAdminOnly) {
  const std::string hers = alice.post("alice's words");
  const std::string his = bob.post("bob's words");
  const std::string more = bob.post("more of bob's");
  sync_all();

  // Bob, a plain member, deletes Alice's message; so does someone the server names without a role.
  deleted_by(hers, "bob@s1", "member");
  deleted_by(hers, "mallory@s1");
  sync_all();
  for (Member* m : everyone()) {
    EXPECT_EQ(m->texts(), (V{"alice's words", "bob's words", "more of bob's"})) << m->user;
  }

  // An admin's deletion of another's message holds; so does one's own, from another device too.
  deleted_by(his, "alice@s1", "admin");
  deleted_by(more, "bob@s1", "member");
  deleted_by(hers, "alice@s1");
  sync_all();
  for (Member* m : everyone()) EXPECT_EQ(m->texts(), V{}) << m->user;
}

TEST_F(E2eMessageRights, ADeletedMessageKeepsNoEarlierTextAndNoEditBringsItBack) {
  const std::string secret = alice.post("SECRET v1 password=hunter2");
  alice.post("SECRET v2", secret);
  sync_all();
  for (Member* m : everyone()) ASSERT_EQ(version_texts(*m, secret), V{"SECRET v1 password=hunter2"}) << m->user;

  deleted_by(secret, "alice@s1");
  sync_all();
  // Alice's desktop edits it still, as a device that had not seen the deletion would.
  desk.post("SECRET v3", secret);
  sync_all();
  for (Member* m : everyone()) {
    EXPECT_EQ(m->texts(), V{}) << m->user;
    EXPECT_EQ(version_texts(*m, secret), V{}) << m->user;
    const auto kept = m->engine.message(sync_conv, secret).value();
    ASSERT_TRUE(kept) << m->user;
    EXPECT_EQ(kept->text, "") << m->user;
  }
}

// Edits made on the laptop are kept there under "{editedAt}-local", the desktop's under their
// stream positions: every device lists the versions oldest first all the same.
TEST_F(E2eMessageRights, VersionsRunOldestFirstOnEveryDevice) {
  int second = 0;
  const auto at_next_second = [&] { model.fixed_at = "2026-05-01T10:00:0" + std::to_string(++second) + ".000Z"; };
  at_next_second();
  const std::string id = alice.post("v1");
  at_next_second();
  alice.post("v2", id);
  sync_all();
  at_next_second();
  desk.post("v3", id);
  sync_all();
  at_next_second();
  alice.post("v4", id);
  sync_all();
  for (Member* m : everyone()) {
    EXPECT_EQ(version_texts(*m, id), (V{"v1", "v2", "v3"})) << m->user;
    EXPECT_EQ(m->texts(), V{"v4"}) << m->user;
  }
}

// Carol joins after the room has talked: nothing from before she joined becomes a row of her
// log, not even an unreadable one, and an edit of such a message does not bring it in.
TEST_F(E2eMessageRights, ALateJoinerHoldsNothingFromBeforeItJoined) {
  const std::string early = alice.post("before carol");
  bob.post("also before carol");
  sync_all();

  Member carol{model, dir / "d.db", "carol@s1", Device("tablet")};
  add_person(carol);
  carol.upload_key_packages();
  model.conversation(sync_conv).add = {carol.label()};
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);  // Bob's device adds her
  ASSERT_EQ(carol.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(carol.texts(), V{});
  EXPECT_FALSE(carol.engine.message_exists(sync_conv, early).value());

  alice.post("before carol, edited", early);
  alice.post("after carol joined");
  bob.post("welcome carol");
  ASSERT_EQ(carol.sync(), SyncOutcome::up_to_date);
  sync_all();
  EXPECT_EQ(carol.texts(), (V{"after carol joined", "welcome carol"}));
  EXPECT_FALSE(carol.engine.message_exists(sync_conv, early).value());
  for (Member* m : everyone()) {
    EXPECT_EQ(m->texts(), (V{"before carol, edited", "also before carol", "after carol joined", "welcome carol"}))
        << m->user;
  }
}

// The point the server names as where a member's history starts holds for what the stream
// brings again once the member joins, its notices too, which no epoch shuts out.
TEST_F(E2eMessageRights, TheServersJoinPointCutsWhatTheStreamBringsAgain) {
  model.push(sync_conv, {{"kind", "notice"}, {"id", "01K10000000000000000000001"}, {"sender", "system"},
                         {"notice", "renamed"}, {"text", "the room was renamed"}});
  Member carol{model, dir / "d.db", "carol@s1", Device("tablet")};
  model.conversation(sync_conv).since["carol@s1"] = "01K10000000000000000000001";
  model.push(sync_conv, {{"kind", "notice"}, {"id", "01K10000000000000000000002"}, {"sender", "system"},
                         {"notice", "joined"}, {"text", "carol joined"}});
  add_person(carol);
  carol.upload_key_packages();
  model.conversation(sync_conv).add = {carol.label()};
  ASSERT_EQ(alice.sync(), SyncOutcome::up_to_date);
  ASSERT_EQ(carol.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(carol.texts(), V{"carol joined"});
  sync_all();
  EXPECT_EQ(bob.texts(), (V{"the room was renamed", "carol joined"}));
}

TEST_F(E2eMessageRights, ARemovedDeviceStaysRemovedUntilAskedForAgain) {
  alice.post("all three");
  sync_all();
  model.conversation(sync_conv).remove = {desk.label()};
  ASSERT_EQ(alice.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(desk.sync(), SyncOutcome::not_in_group);
  EXPECT_EQ(desk.sync(), SyncOutcome::not_in_group);
  EXPECT_EQ(desk.sync(), SyncOutcome::not_in_group);

  // Asked for again: it waits for someone to add it, and then is in.
  model.conversation(sync_conv).add = {desk.label()};
  EXPECT_EQ(desk.sync(), SyncOutcome::awaiting_welcome);
  desk.upload_key_packages();
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(desk.sync(), SyncOutcome::up_to_date);
  alice.post("back again");
  ASSERT_EQ(desk.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(desk.texts(), (V{"all three", "back again"}));
}

}  // namespace
}  // namespace nimbrel::e2e
