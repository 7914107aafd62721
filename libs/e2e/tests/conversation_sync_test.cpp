// Conversation sync against the fake server's conversation model: engines of our own
// create, join, talk, edit, delete, remove and re-add through the server as the messaging
// commands drive them, and the faults that once forked or stalled a group.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libs/e2e/tests/e2e_fixtures.h"
#include "libs/e2e/tests/model_transport.h"
#include "libs/e2e/tests/sync_member.h"
#include "platform/codec/base64.h"
#include "platform/codec/hex.h"
#include "testing/mlspeer/peer_process.h"

namespace nimbrel::e2e {
namespace {

using Json = nlohmann::json;
using testing::Device;
using testing::Member;
using testing::run;
using testing::sync_base;
using testing::sync_conv;
using testing::sync_vault;

class E2eConversationSync : public ::testing::Test {
 protected:
  nimbrel::testing::TempDir dir;
  fakeserver::MlsConversations model;
  Device alice_laptop_device{"laptop"};
  Member alice{model, dir / "a.db", "alice@s1", alice_laptop_device};
  Member bob{model, dir / "b.db", "bob@s1", Device("phone")};
  Member desk{model, dir / "c.db", "alice@s1", alice_laptop_device.sibling("desktop")};

  // Alice creates the group with Bob in it, and Bob joins.
  void bob_joins() {
    bob.upload_key_packages();
    model.conversation(sync_conv).add = {bob.label()};
    ASSERT_EQ(alice.sync(), SyncOutcome::up_to_date);
    ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  }

  void SetUp() override {
    auto& c = model.conversation(sync_conv);
    for (Member* m : {&alice, &bob}) {
      c.people.push_back({{"user", m->user}, {"identityPub", m->device.member.cert()->identity_pub}});
    }
  }
};

using V = std::vector<std::string>;

TEST_F(E2eConversationSync, ThreeEnginesHoldOneConversation) {
  bob.upload_key_packages();
  desk.upload_key_packages();
  model.conversation(sync_conv).add = {bob.label(), desk.label()};

  ASSERT_EQ(alice.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(model.conversation(sync_conv).epoch, 1u);
  EXPECT_TRUE(model.conversation(sync_conv).add.empty());
  EXPECT_EQ(alice.transport.paths.front(), "GET " + sync_base + "/mls");
  EXPECT_EQ(alice.transport.paths[1], "POST " + sync_base + "/mls");  // create

  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  ASSERT_EQ(desk.sync(), SyncOutcome::up_to_date);
  const std::string hello = bob.post("hello");
  alice.post("hi bob");
  ASSERT_EQ(desk.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(desk.texts(), (V{"hello", "hi bob"}));

  bob.post("hello, edited", hello);
  model.push(sync_conv, {{"kind", "delete"}, {"sender", "alice@s1"},
                         {"id", alice.texts().size() == 2 ? alice.engine.page(sync_conv, std::nullopt, 200)->messages[1].id : ""}});
  for (Member* m : {&alice, &desk}) ASSERT_EQ(m->sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(alice.texts(), (V{"hello, edited"}));
  EXPECT_EQ(desk.texts(), (V{"hello, edited"}));

  // The desktop is removed, then added again: it forgets its inactive group and rejoins.
  model.conversation(sync_conv).remove = {desk.label()};
  ASSERT_EQ(alice.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(desk.sync(), SyncOutcome::not_in_group);
  bob.post("without the desktop");
  desk.upload_key_packages();
  model.conversation(sync_conv).add = {desk.label()};
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  ASSERT_EQ(desk.sync(), SyncOutcome::up_to_date);
  alice.post("welcome back");
  ASSERT_EQ(desk.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(desk.texts().back(), "welcome back");
  for (Member* m : {&alice, &bob, &desk}) {
    EXPECT_EQ(m->engine.load_group(sync_conv)->epoch_authenticator(), alice.engine.load_group(sync_conv)->epoch_authenticator());
  }
}

TEST_F(E2eConversationSync, WaitingCreatingAndRefusals) {
  model.conversation(sync_conv).group = true;
  EXPECT_EQ(bob.sync(), SyncOutcome::awaiting_welcome);
  EXPECT_EQ(bob.transport.paths, V{"GET " + sync_base + "/mls"});  // no stream request

  // A welcome whose data is not a Welcome: still waiting; not base64url: invalid.
  model.conversation(sync_conv).welcomes[bob.label()] = "AAAA";
  EXPECT_EQ(bob.sync(), SyncOutcome::awaiting_welcome);
  model.conversation(sync_conv).welcomes[bob.label()] = "**";
  EXPECT_EQ(bob.sync().error(), E2eError::invalid("not base64url"));

  // Another device created the group first, three times over.
  model.conversation(sync_conv).welcomes.clear();
  model.conversation(sync_conv).group = false;
  for (int i = 0; i < 3; ++i) model.faults.push_back({"POST", sync_base + "/mls", {409, R"({"error":{"code":"conflict","message":"taken"}})"}});
  EXPECT_EQ(bob.sync().error(), E2eError::conflict("taken"));
  EXPECT_EQ(bob.engine.load_group(sync_conv).error().kind(), E2eError::Kind::not_member);

  // Ids that are not canonical ULIDs go nowhere.
  bob.transport.paths.clear();
  EXPECT_EQ(run(sync_conversation(bob.engine, bob.transport, "01jva0000000000000000000aa", sync_conv, true)).error().kind(),
            E2eError::Kind::invalid);
  EXPECT_EQ(run(sync_conversation(bob.engine, bob.transport, sync_vault, "../x", true)).error().kind(), E2eError::Kind::invalid);
  EXPECT_TRUE(bob.transport.paths.empty());

  model.faults.push_back({"GET", sync_base + "/mls", {500, "<html>"}});
  EXPECT_EQ(bob.sync().error().kind(), E2eError::Kind::transport);
}

TEST_F(E2eConversationSync, StreamRecordsAndTheCursor) {
  bob.upload_key_packages();
  model.conversation(sync_conv).add = {bob.label()};
  ASSERT_EQ(alice.sync(), SyncOutcome::up_to_date);
  bob.transport.paths.clear();
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(bob.transport.paths[1], "GET " + sync_base + "/stream");  // joined: read from the start

  // A forged commit counts as done; a notice and a message follow it.
  model.push(sync_conv, {{"kind", "commit"}, {"id", "01K0"}, {"data", "AAEC"}});
  model.push(sync_conv, {{"kind", "notice"}, {"id", "01K00000000000000000000000"}, {"sender", "system"}, {"notice", "joined"}, {"text", "bob joined"}});
  model.push(sync_conv, {{"kind", "other"}, {"id", "01K2"}});
  alice.post("after the forgery");
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(bob.texts(), (V{"bob joined", "after the forgery"}));
  auto cursor = bob.engine.read_cursor(sync_conv);
  EXPECT_EQ(**cursor, model.conversation(sync_conv).stream.back()["seq"]);
  EXPECT_EQ(bob.transport.paths.back(), "GET " + sync_base + "/mls");

  // Pages: a "more" page goes on; the cursor names the last record applied.
  model.page_size = 1;
  alice.post("one");
  alice.post("two");
  bob.transport.paths.clear();
  ASSERT_EQ(bob.sync(false), SyncOutcome::up_to_date);
  EXPECT_EQ(bob.texts().back(), "two");
  EXPECT_NE(std::find(bob.transport.paths.begin(), bob.transport.paths.end(),
                      "GET " + sync_base + "/stream?after=" + **cursor),
            bob.transport.paths.end());
}

TEST_F(E2eConversationSync, FirstIdentityOnlyFromTheCertificatesOwnKey) {
  bob_joins();

  // Carol is not among the people, so bob has no key for her yet; the record names
  // another identity key than the sender certificate's.
  Device carol_device("tablet");
  auto sealed = alice.engine.encrypt_message(sync_conv, crypto::as_bytes(Body{"hi", {}, {}}.serialize()));
  const Json forged = {{"kind", "message"}, {"id", "01K9"}, {"at", "t"}, {"sender", "carol@s1"},
                       {"senderDeviceKey", alice.device.member.cert()->device_pub},
                       {"senderKey", carol_device.member.cert()->identity_pub},
                       {"data", codec::encode_base64url(*sealed)}};
  EXPECT_EQ(bob.engine.apply_stream_record(sync_conv, forged), true);
  EXPECT_EQ(bob.texts(), V{"?"});
  EXPECT_EQ(*bob.engine.identity_key("carol@s1"), std::nullopt);
}

// A server that changes the sender of alice's record to carol and leaves alice's key: the
// record stays unreadable, and alice's key is never recorded for carol, whether bob knew
// carol before or not.
TEST_F(E2eConversationSync, ARecordIsNeverCreditedToAnotherUser) {
  bob_joins();
  alice.post("from alice");
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  ASSERT_EQ(bob.texts(), V{"from alice"});
  const std::string alice_key = alice.device.member.cert()->identity_pub;
  auto sealed = alice.engine.encrypt_message(sync_conv, crypto::as_bytes(Body{"hi", {}, {}}.serialize()));
  const auto relabelled = [&](const std::string& id) {
    return Json{{"kind", "message"}, {"id", id}, {"at", "t"}, {"sender", "carol@s1"},
                {"senderDeviceKey", alice.device.member.cert()->device_pub}, {"senderKey", alice_key},
                {"data", codec::encode_base64url(*sealed)}};
  };
  EXPECT_EQ(bob.engine.apply_stream_record(sync_conv, relabelled("01K9")), true);
  EXPECT_EQ(*bob.engine.identity_key("carol@s1"), std::nullopt);

  // The same key listed for carol among a conversation's people is not recorded either.
  ASSERT_TRUE(bob.engine.record_people("other", {{"carol@s1", alice_key}}));
  EXPECT_EQ(*bob.engine.identity_key("carol@s1"), std::nullopt);

  // Rows written before this rule held: both names hold alice's key; neither record is read.
  ASSERT_TRUE(bob.engine.conn()
                  .exec("INSERT INTO e2e_identities (account, user, identity_pub, since) SELECT account, 'carol@s1', "
                        "identity_pub, since FROM e2e_identities WHERE user = 'alice@s1'")
                  .has_value());
  sealed = alice.engine.encrypt_message(sync_conv, crypto::as_bytes(Body{"hi", {}, {}}.serialize()));
  EXPECT_EQ(bob.engine.apply_stream_record(sync_conv, relabelled("01KA")), true);
  V texts = bob.texts();
  std::ranges::sort(texts);
  EXPECT_EQ(texts, (V{"?", "?", "from alice"}));
}

// A server that serves a message's ciphertext again under a new id: the copy would decrypt
// no more (its key is spent) and show as an unreadable message of its sender. It is dropped,
// whether it comes pages later, in the same page as the original, or is this device's own.
TEST_F(E2eConversationSync, ACiphertextServedAgainUnderAnotherIdIsDropped) {
  bob_joins();
  auto& stream = model.conversation(sync_conv).stream;
  int copies = 0;
  const auto serve_again = [&](const std::string& original) {
    const auto found = std::find_if(stream.begin(), stream.end(), [&](const Json& r) { return r["id"] == original; });
    ASSERT_NE(found, stream.end());
    Json copy = *found;
    copy.erase("seq");
    copy["id"] = "01KZ" + std::to_string(++copies);
    model.push(sync_conv, copy);
  };

  const std::string first = alice.post("first");
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  serve_again(first);
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(bob.texts(), (V{"first"}));

  // In one page, between and after readable messages that are checked as one run.
  const std::string second = alice.post("second");
  serve_again(second);
  alice.post("third");
  serve_again(second);
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(bob.texts(), (V{"first", "second", "third"}));

  // Bob's own message, served back to him, and to alice, under a new id.
  const std::string own = bob.post("bob's");
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  serve_again(own);
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  ASSERT_EQ(alice.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(bob.texts(), (V{"first", "second", "third", "bob's"}));
  EXPECT_EQ(alice.texts(), (V{"first", "second", "third", "bob's"}));

  // Still known after the log is opened again.
  serve_again(first);
  E2eEngine reopened = testing::open_engine(dir / "b.db", bob.device);
  auto page = model.conversation(sync_conv).stream;
  ASSERT_EQ(reopened.apply_stream_record(sync_conv, page.back()), true);
  auto messages = reopened.page(sync_conv, std::nullopt, 200);
  ASSERT_TRUE(messages.has_value());
  EXPECT_EQ(messages->messages.size(), 4u);
}

// A store from before ciphertexts were recorded keeps no digests; a copy of a message it read
// is known by its sender's ratchet, which has passed that generation. Alone in a page or among
// messages checked as one run, the copy is dropped.
TEST_F(E2eConversationSync, ACopyServedToAStoreWithoutDigestsIsDropped) {
  bob_joins();
  const std::string first = alice.post("first");
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  ASSERT_TRUE(bob.engine.conn().exec("DELETE FROM e2e_ciphertexts").has_value());
  auto& stream = model.conversation(sync_conv).stream;
  Json copy = *std::find_if(stream.begin(), stream.end(), [&](const Json& r) { return r["id"] == first; });
  copy.erase("seq");
  copy["id"] = "01KZ1";
  model.push(sync_conv, copy);
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(bob.texts(), (V{"first"}));

  alice.post("second");
  copy["id"] = "01KZ2";
  model.push(sync_conv, copy);
  alice.post("third");
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(bob.texts(), (V{"first", "second", "third"}));
  EXPECT_FALSE(*bob.engine.message_exists(sync_conv, "01KZ2"));
}

// A message sealed after a commit that has not reached this device yet waits for it, across
// syncs, instead of being stored as unreadable; the commit brings it in.
TEST_F(E2eConversationSync, AMessageAheadOfItsCommitWaitsForIt) {
  bob_joins();
  desk.upload_key_packages();
  model.conversation(sync_conv).add = {desk.label()};
  ASSERT_EQ(alice.sync(), SyncOutcome::up_to_date);  // commits the desktop's addition
  auto& stream = model.conversation(sync_conv).stream;
  Json commit = stream.back();
  ASSERT_EQ(commit["kind"], "commit");
  stream.pop_back();
  const std::string ahead = alice.post("ahead of its commit");  // the server still takes it
  alice.post("and another");

  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(bob.texts(), V{});
  auto held = bob.engine.held_records(sync_conv);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->size(), 2u);
  EXPECT_EQ(held->front(), ahead);

  commit.erase("seq");
  model.push(sync_conv, commit);
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(bob.texts(), (V{"ahead of its commit", "and another"}));
  EXPECT_TRUE(bob.engine.held_records(sync_conv)->empty());
  alice.post("after");
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(bob.texts().back(), "after");

  // Served in the wrong order within one page.
  model.conversation(sync_conv).remove = {desk.label()};
  ASSERT_EQ(alice.sync(), SyncOutcome::up_to_date);
  alice.post("before its commit");
  auto& last = stream.back();
  auto& commit_last = stream[stream.size() - 2];
  ASSERT_EQ(commit_last["kind"], "commit");
  std::swap(last["seq"], commit_last["seq"]);
  std::swap(last, commit_last);
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(bob.texts().back(), "before its commit");
  EXPECT_TRUE(bob.engine.held_records(sync_conv)->empty());
}

// Waiting is bounded: past the count the oldest held record, and past the age every one, is
// stored as unreadable, with or without a commit coming.
TEST_F(E2eConversationSync, HeldRecordsEndUnreadableWhenTooManyOrTooOld) {
  bob_joins();
  desk.upload_key_packages();
  model.conversation(sync_conv).add = {desk.label()};
  ASSERT_EQ(alice.sync(), SyncOutcome::up_to_date);
  auto& stream = model.conversation(sync_conv).stream;
  stream.pop_back();  // the commit never comes
  const auto kept = static_cast<std::size_t>(E2eEngine::held_records_kept);
  for (std::size_t i = 0; i <= kept; ++i) alice.post("waits " + std::to_string(i));
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(bob.texts(), V{"?"});
  EXPECT_EQ(bob.engine.held_records(sync_conv)->size(), kept);

  ASSERT_TRUE(bob.engine.conn().exec("UPDATE e2e_held SET held_at = held_at - " +
                                     std::to_string(E2eEngine::held_record_seconds)).has_value());
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  EXPECT_TRUE(bob.engine.held_records(sync_conv)->empty());
  EXPECT_EQ(bob.texts().size(), kept + 1);
}

// A full hold lets go first of the records sealed furthest ahead of the group: records for an
// epoch whose commit never comes do not push out a message whose commit comes next.
TEST_F(E2eConversationSync, AFullHoldLetsTheFurthestAheadGoFirst) {
  bob_joins();
  desk.upload_key_packages();
  auto& stream = model.conversation(sync_conv).stream;
  model.conversation(sync_conv).add = {desk.label()};
  ASSERT_EQ(alice.sync(), SyncOutcome::up_to_date);
  Json next_commit = stream.back();
  ASSERT_EQ(next_commit["kind"], "commit");
  stream.pop_back();
  const std::string real = alice.post("needs the next commit");
  model.conversation(sync_conv).remove = {desk.label()};
  ASSERT_EQ(alice.sync(), SyncOutcome::up_to_date);
  ASSERT_EQ(stream.back()["kind"], "commit");
  stream.pop_back();  // this one never comes
  const auto kept = static_cast<std::size_t>(E2eEngine::held_records_kept);
  const std::size_t far = kept + kept / 2;
  for (std::size_t i = 0; i < far; ++i) alice.post("never opens " + std::to_string(i));

  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(bob.texts(), V(far + 1 - kept, "?"));
  auto held = bob.engine.held_records(sync_conv);
  ASSERT_TRUE(held.has_value());
  ASSERT_EQ(held->size(), kept);
  EXPECT_EQ(held->front(), real);

  next_commit.erase("seq");
  model.push(sync_conv, next_commit);
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  const V texts = bob.texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "needs the next commit"), 1);
  EXPECT_EQ(bob.engine.held_records(sync_conv)->size(), kept - 1);
}

// Alice's stored group with its signing seed swapped for another: what it sends next is
// encrypted as hers and signed by a key that is not her leaf's. Swapping again puts hers back.
void swap_group_signer(E2eEngine& engine, const crypto::Ed25519Seed& from, const crypto::Ed25519Seed& to) {
  auto lock = engine.storage().write();
  ASSERT_TRUE(lock.has_value());
  const std::string prefix = "group/";
  crypto::ByteBuffer key(prefix.begin(), prefix.end());
  key.insert(key.end(), sync_conv.begin(), sync_conv.end());
  crypto::ByteBuffer& bytes = (**lock).at(key);
  const auto seed = from.view();
  const auto at = std::search(bytes.begin(), bytes.end(), seed.begin(), seed.end());
  ASSERT_NE(at, bytes.end());
  std::ranges::copy(to.view(), at);
}

// A page of messages with one signed by another key than its sender's leaf: that one alone is
// unreadable, before the forgery and after it alike, in a page short or long enough to be
// checked on several threads.
TEST_F(E2eConversationSync, AMessageSignedByAnotherKeyIsRefusedAmongGoodOnes) {
  bob_joins();
  const crypto::Ed25519Seed other = testing::random_seed();
  for (const int count : {3, 40}) {
    V expected = bob.texts();
    for (int i = 0; i < count; ++i) {
      if (i == count / 2) {
        swap_group_signer(alice.engine, alice.device.seed, other);
        alice.post("forged " + std::to_string(i));
        swap_group_signer(alice.engine, other, alice.device.seed);
        expected.push_back("?");
      } else {
        alice.post("text " + std::to_string(i));
        expected.push_back("text " + std::to_string(i));
      }
    }
    ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
    EXPECT_EQ(bob.texts(), expected) << count;
  }
  // Bob's group went on past the forgery: alice's next message reads.
  alice.post("after");
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(bob.texts().back(), "after");

}

TEST_F(E2eConversationSync, ARecordItsCursorAndTheStateAreSavedTogether) {
  bob_joins();
  alice.post("kept back");
  const auto cursor_before = *bob.engine.read_cursor(sync_conv);

  // The cursor cannot be written: the message row goes with it, so nothing is skipped.
  bob.transport.before_answer = [&](const std::string&, const std::string& path) {
    if (path.find("/stream") != std::string::npos) {
      ASSERT_TRUE(bob.engine.conn().exec("ALTER TABLE e2e_cursors RENAME TO gone").has_value());
    }
  };
  EXPECT_EQ(bob.sync().error().kind(), E2eError::Kind::storage);
  EXPECT_EQ(*bob.engine.message_exists(sync_conv, model.conversation(sync_conv).stream.back()["id"].get<std::string>()), false);
  ASSERT_TRUE(bob.engine.conn().exec("ALTER TABLE gone RENAME TO e2e_cursors").has_value());
  EXPECT_EQ(*bob.engine.read_cursor(sync_conv), cursor_before);

  // The group went back with the rows: the same engine reads the record again.
  bob.transport.before_answer = nullptr;
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(bob.texts(), V{"kept back"});
}

// Where a syncing child kills itself: before the n-th request is answered, at the n-th row
// written, or as the n-th transaction commits (before it is durable).
enum class KillAt { request, row, commit };
int kill_countdown = 0;
void count_down() {
  if (--kill_countdown == 0) ::raise(SIGKILL);
}

// Bob's database is copied, a child syncs the copy and is killed at one point; the parent
// then reopens the copy. Swept over every point of each kind until the sync gets through.
TEST_F(E2eConversationSync, ASyncKilledAnywhereLosesAndRepeatsNothing) {
  bob_joins();
  alice.post("one");
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  // Ahead of bob: a message, a commit (the desktop added) and two messages of the new epoch,
  // one record per page so that every record boundary is a request.
  alice.post("two");
  desk.upload_key_packages();
  model.conversation(sync_conv).add = {desk.label()};
  ASSERT_EQ(alice.sync(), SyncOutcome::up_to_date);
  alice.post("three");
  alice.post("four");
  model.page_size = 1;
  const Json stream = model.conversation(sync_conv).stream;
  const V all{"one", "two", "three", "four"};

  int case_number = 0;
  for (const KillAt at : {KillAt::request, KillAt::row, KillAt::commit}) {
    int kills = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("kill point " + std::to_string(static_cast<int>(at)) + "/" + std::to_string(n));
      const auto path = dir / ("killed-" + std::to_string(++case_number) + ".db");
      ASSERT_TRUE(bob.engine.conn().exec("VACUUM INTO '" + path.string() + "'").has_value());

      const pid_t pid = ::fork();
      ASSERT_NE(pid, -1);
      if (pid == 0) {
        Member child(model, path, bob.user, bob.device);
        kill_countdown = n;
        sqlite3* db = child.engine.conn().native_handle();
        if (at == KillAt::request) child.transport.before_answer = [](const auto&, const auto&) { count_down(); };
        if (at == KillAt::row) {
          sqlite3_update_hook(db, [](void*, int, const char*, const char*, sqlite3_int64) { count_down(); }, nullptr);
        }
        if (at == KillAt::commit) {
          sqlite3_commit_hook(db, [](void*) { count_down(); return 0; }, nullptr);
        }
        const auto synced = child.sync();
        ::_exit(synced.has_value() && *synced == SyncOutcome::up_to_date ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);

      Member again(model, path, bob.user, bob.device);
      // Every record up to the stored cursor was applied.
      const auto cursor = *again.engine.read_cursor(sync_conv);
      ASSERT_TRUE(cursor.has_value());
      for (const Json& item : stream) {
        if (item["seq"].get<std::string>() > *cursor || item["kind"] != "message") continue;
        EXPECT_TRUE(*again.engine.message_exists(sync_conv, item["id"].get<std::string>())) << item["seq"];
      }
      ASSERT_EQ(again.sync(), SyncOutcome::up_to_date);
      EXPECT_EQ(again.texts(), all);
      EXPECT_EQ(**again.engine.read_cursor(sync_conv), stream.back()["seq"]);
      EXPECT_EQ(again.engine.load_group(sync_conv)->epoch_authenticator(),
                alice.engine.load_group(sync_conv)->epoch_authenticator());

      if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
        break;
      }
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
      ++kills;
    }
    EXPECT_GT(kills, 1);
  }
}

// The ts-mls peer as a member with a certificate of our making: it offers its key package
// through the server's stock and follows the stream as a client of its own would.
struct TsMember {
  nimbrel::testing::MlsPeer peer;
  Device device{"ts-mls"};
  std::string user = "carol@s1";
  std::size_t followed = 0;  // stream items already read
  int sent = 0;

  std::string label() const { return member_label(device.member); }

  void offer(fakeserver::MlsConversations& model) {
    const auto pub = crypto::ed25519_public_key(device.seed);
    auto offered = peer.call({{"op", "key_package_with_key"},
                              {"identity", codec::encode_hex(crypto::as_bytes(device.member.to_json()))},
                              {"seed", codec::encode_hex(device.seed.view())}, {"public_key", codec::encode_hex(pub)}});
    auto wrapped = mls::decode<mls::MlsMessage>(*codec::decode_hex(offered["key_package"].get<std::string>()));
    ASSERT_TRUE(wrapped.has_value());
    const mls::Bytes bare = mls::encode(std::get<mls::KeyPackage>(wrapped->body));
    ASSERT_EQ(read_key_package(bare)->member, device.member);
    model.conversation(sync_conv).people.push_back({{"user", user}, {"identityPub", device.member.cert()->identity_pub}});
    model.stock[label()].push_back({codec::encode_base64url(bare), user});
  }

  void join(fakeserver::MlsConversations& model) {
    auto& c = model.conversation(sync_conv);
    ASSERT_TRUE(c.welcomes.contains(label()));
    peer.call({{"op", "join"}, {"welcome", codec::encode_hex(*codec::decode_base64url(c.welcomes[label()]))}});
    followed = c.stream.size();
  }

  // Processes the stream items since the last call; the texts of the messages of others.
  std::vector<std::string> follow(fakeserver::MlsConversations& model) {
    std::vector<std::string> texts;
    auto& stream = model.conversation(sync_conv).stream;
    for (; followed < stream.size(); ++followed) {
      const Json& item = stream[followed];
      const std::string kind = item.value("kind", "");
      if (kind != "commit" && (kind != "message" || item.value("sender", "") == user)) continue;
      const auto data = codec::decode_base64url(item["data"].get<std::string>());
      auto got = peer.call({{"op", "process"}, {"message", codec::encode_hex(*data)}});
      if (kind == "commit") continue;
      const auto plain = *codec::decode_hex(got["data"].get<std::string>());
      texts.push_back(Body::deserialize(std::string(plain.begin(), plain.end()))->text);
    }
    return texts;
  }

  void post(fakeserver::MlsConversations& model, const std::string& text) {
    auto message = peer.call({{"op", "send"}, {"data", codec::encode_hex(crypto::as_bytes(Body{text, {}, {}}.serialize()))}});
    model.push(sync_conv, {{"kind", "message"}, {"id", "01K999999999999999999999" + std::to_string(10 + sent++)},
                           {"sender", user}, {"senderDeviceKey", device.member.cert()->device_pub},
                           {"senderKey", device.member.cert()->identity_pub},
                           {"data", codec::encode_base64url(*codec::decode_hex(message["message"].get<std::string>()))}});
  }

  std::string authenticator() { return peer.call({{"op", "state"}})["epoch_authenticator"]; }
};

// Our ids for the ts-mls member's records sort apart from the model's, so pages are compared
// without their order.
V sorted(V texts) {
  std::ranges::sort(texts);
  return texts;
}

std::string authenticator_of(Member& m) {
  return codec::encode_hex(m.engine.load_group(sync_conv)->epoch_authenticator());
}

// The ts-mls member joins alongside one engine, and messages go both ways with both sides at
// the same epoch authenticator.
TEST_F(E2eConversationSync, TsMlsMemberWithACertificate) {
  TsMember carol;
  carol.offer(model);
  model.conversation(sync_conv).add = {carol.label()};
  ASSERT_EQ(alice.sync(), SyncOutcome::up_to_date);
  carol.join(model);
  EXPECT_EQ(carol.authenticator(), authenticator_of(alice));

  alice.post("hello carol");
  EXPECT_EQ(carol.follow(model), V{"hello carol"});
  carol.post(model, "hi alice");
  ASSERT_EQ(alice.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(alice.texts(), (V{"hello carol", "hi alice"}));
  EXPECT_EQ(carol.authenticator(), authenticator_of(alice));
}

// Three engines and the ts-mls member in one conversation: one commit adds all three, and
// ts-mls follows a removal and a re-adding made by different engines.
TEST_F(E2eConversationSync, ThreeEnginesAndTsMlsHoldOneConversation) {
  TsMember carol;
  carol.offer(model);
  bob.upload_key_packages();
  desk.upload_key_packages();
  model.conversation(sync_conv).add = {bob.label(), desk.label(), carol.label()};
  ASSERT_EQ(alice.sync(), SyncOutcome::up_to_date);
  for (Member* m : {&bob, &desk}) ASSERT_EQ(m->sync(), SyncOutcome::up_to_date);
  carol.join(model);

  bob.post("from bob");
  carol.post(model, "from carol");
  desk.post("from the desktop");
  EXPECT_EQ(carol.follow(model), (V{"from bob", "from the desktop"}));
  ASSERT_EQ(alice.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(sorted(alice.texts()), (V{"from bob", "from carol", "from the desktop"}));

  // Alice removes the desktop, Bob adds it again; ts-mls processes both commits.
  model.conversation(sync_conv).remove = {desk.label()};
  ASSERT_EQ(alice.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(desk.sync(), SyncOutcome::not_in_group);
  carol.post(model, "without the desktop");
  desk.upload_key_packages();
  model.conversation(sync_conv).add = {desk.label()};
  ASSERT_EQ(bob.sync(), SyncOutcome::up_to_date);
  ASSERT_EQ(desk.sync(), SyncOutcome::up_to_date);
  EXPECT_EQ(carol.follow(model), V{});
  carol.post(model, "welcome back");
  alice.post("all four again");
  EXPECT_EQ(carol.follow(model), V{"all four again"});

  for (Member* m : {&alice, &bob, &desk}) {
    ASSERT_EQ(m->sync(), SyncOutcome::up_to_date);
    EXPECT_EQ(authenticator_of(*m), carol.authenticator());
  }
  EXPECT_EQ(sorted(bob.texts()), (V{"all four again", "from bob", "from carol", "from the desktop",
                                    "welcome back", "without the desktop"}));
  // The message sent while the desktop was out was never its to read: it leaves no row there.
  EXPECT_EQ(sorted(desk.texts()), (V{"all four again", "from bob", "from carol", "from the desktop",
                                     "welcome back"}));
  EXPECT_EQ(model.conversation(sync_conv).epoch, 3u);
}

}  // namespace
}  // namespace nimbrel::e2e
