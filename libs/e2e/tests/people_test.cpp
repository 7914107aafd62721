// People of conversations, identity keys trusted on first sight, key changes with their
// safety notices, verification marks and safety numbers through the engine.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "libs/e2e/tests/e2e_fixtures.h"
#include "platform/codec/ulid.h"
#include "platform/sqlite/statement.h"

namespace nimbrel::e2e {
namespace {

using testing::Device;
using testing::open_engine;

// The keys differ in every character, so a row or a failed comparison shows at once which one was
// stored.
const std::string alice_key(43, 'A'), bob_key(43, 'B'), carol_key(43, 'C');

// Every row of a query on the engine's connection, columns joined by "|".
std::vector<std::string> people_rows(E2eEngine& engine, std::string_view sql) {
  // Integers are turned into digits, nulls into NULL and other columns are read as text, so a test
  // can compare whole rows as strings, such as "c1|alice@s1".
  auto stmt = engine.conn().prepare(sql);
  EXPECT_TRUE(stmt.has_value());
  std::vector<std::string> out;
  while (*stmt->step()) {
    std::string row;
    for (int i = 0; i < stmt->column_count(); ++i) {
      if (i) row += '|';
      if (stmt->column_is_null(i)) {
        row += "NULL";
      } else if (*stmt->column_type(i) == sqlite::ColumnType::integer) {
        row += std::to_string(*stmt->column_int64(i));
      } else {
        row += stmt->column<std::string>(i).value();
      }
    }
    out.push_back(row);
  }
  return out;
}

class E2ePeople : public ::testing::Test {
 protected:
  // The order of these members matters: the engine opens its database inside dir with device, so
  // both must exist first, and it is destroyed before them.
  nimbrel::testing::TempDir dir;
  Device device;
  E2eEngine engine = open_engine(dir.path() / "local.db", device);

  std::vector<std::string> notices() {
    // Reads every row of the message table, not just notices, so it suits tests that store no
    // ordinary messages.
    return people_rows(engine, "SELECT conversation, sender, notice, text FROM e2e_messages ORDER BY conversation, id");
  }
};

TEST_F(E2ePeople, RecordsPeopleAndTrustsTheFirstKey) {
  ASSERT_TRUE(engine.record_people("c1", {{"alice@s1", alice_key}, {"bob@s1", bob_key}}));
  ASSERT_TRUE(engine.record_people("c1", {}));  // an empty answer keeps what was there
  EXPECT_EQ(people_rows(engine, "SELECT conversation, user FROM e2e_people ORDER BY user"),
            (std::vector<std::string>{"c1|alice@s1", "c1|bob@s1"}));
  // A list that is not empty replaces the conversation's people as a whole, so Alice leaves c1.
  // Her identity key is kept apart from the list and outlives it, as the next query shows.
  ASSERT_TRUE(engine.record_people("c1", {{"bob@s1", bob_key}}));
  EXPECT_EQ(people_rows(engine, "SELECT user FROM e2e_people"), (std::vector<std::string>{"bob@s1"}));

  const auto since = people_rows(engine, "SELECT identity_pub, since FROM e2e_identities WHERE user = 'alice@s1'");
  ASSERT_EQ(since.size(), 1u);
  EXPECT_TRUE(since[0].starts_with(alice_key + "|20"));
  EXPECT_TRUE(since[0].ends_with("Z"));
  // With a 43 character key that is 43 + 1 + 24 = 68.
  EXPECT_EQ(since[0].size(), alice_key.size() + 1 + 24);  // YYYY-MM-DDTHH:MM:SS.mmmZ
  EXPECT_TRUE(notices().empty());

  // A message never replaces a recorded key.
  EXPECT_EQ(engine.learn_identity("alice@s1", bob_key).value(), alice_key);
  EXPECT_EQ(engine.learn_identity("carol@s1", std::nullopt).value(), std::nullopt);
  EXPECT_EQ(engine.learn_identity("carol@s1", carol_key).value(), carol_key);
  // Nor is one person's key ever recorded for another.
  EXPECT_EQ(engine.learn_identity("dave@s1", bob_key).value(), std::nullopt);
  // Both keys already belong to someone else, Bob and Carol. The call still succeeds, but Dave
  // gets no key, and Alice keeps hers without a notice, although a new key from a conversation's
  // list would normally replace it.
  ASSERT_TRUE(engine.record_people("c2", {{"dave@s1", bob_key}, {"alice@s1", carol_key}}));
  EXPECT_EQ(engine.identity_key("dave@s1").value(), std::nullopt);
  EXPECT_EQ(engine.identity_key("alice@s1").value(), alice_key);
  EXPECT_TRUE(notices().empty());
}

// A sync records the people at every pass: the same people again (in any order) write nothing
// to the database, a changed list is written.
TEST_F(E2ePeople, TheSamePeopleAgainWriteNothing) {
  ASSERT_TRUE(engine.record_people("c1", {{"alice@s1", alice_key}, {"bob@s1", bob_key}}));
  // SQLite appends committed changes to this write-ahead log, so an unchanged size shows that the
  // second call wrote nothing.
  const auto wal = dir.path() / "local.db-wal";
  const auto written = std::filesystem::file_size(wal);
  // The same two people in another order, with Bob twice: the comparison must ignore both order
  // and repeats.
  ASSERT_TRUE(engine.record_people("c1", {{"bob@s1", bob_key}, {"alice@s1", alice_key}, {"bob@s1", bob_key}}));
  EXPECT_EQ(std::filesystem::file_size(wal), written);
  ASSERT_TRUE(engine.record_people("c1", {{"bob@s1", bob_key}, {"carol@s1", carol_key}}));
  EXPECT_GT(std::filesystem::file_size(wal), written);
  EXPECT_EQ(people_rows(engine, "SELECT user FROM e2e_people WHERE conversation = 'c1' ORDER BY user"),
            (std::vector<std::string>{"bob@s1", "carol@s1"}));
}

TEST_F(E2ePeople, AKeyChangeWithdrawsVerificationAndTellsEveryConversation) {
  // Alice is in c1 and c2 but not in c3, so c3 is the conversation that must stay without a
  // notice.
  ASSERT_TRUE(engine.record_people("c1", {{"alice@s1", alice_key}}));
  ASSERT_TRUE(engine.record_people("c2", {{"alice@s1", alice_key}, {"bob@s1", bob_key}}));
  ASSERT_TRUE(engine.record_people("c3", {{"bob@s1", bob_key}}));
  ASSERT_TRUE(engine.set_verified("alice@s1", alice_key, true));
  EXPECT_TRUE(engine.is_verified("alice@s1").value());

  // The new key arrives through c2 alone, yet c1 has to be told as well.
  ASSERT_TRUE(engine.record_people("c2", {{"alice@s1", carol_key}, {"bob@s1", bob_key}}));
  EXPECT_EQ(engine.identity_key("alice@s1").value(), carol_key);
  EXPECT_FALSE(engine.is_verified("alice@s1").value());
  // The mark is not deleted: its row stays with the old key and verified set to 0.
  EXPECT_EQ(people_rows(engine, "SELECT identity_pub, verified FROM e2e_verified"),
            (std::vector<std::string>{alice_key + "|0"}));
  // The sender is "system", the notice column holds JSON with the full user id, and the text uses
  // just the part before the @.
  const std::string notice = R"(system|{"kind":"safety","user":"alice@s1"}|alice's safety number changed)";
  EXPECT_EQ(notices(), (std::vector<std::string>{"c1|" + notice, "c2|" + notice}));
  for (const std::string& id : people_rows(engine, "SELECT id FROM e2e_messages")) {
    EXPECT_TRUE(codec::Ulid::parse(id).has_value()) << id;
  }
}

TEST_F(E2ePeople, NoNoticeWhenTheNewKeyIsOurOwn) {
  const std::string own = device.member.cert()->identity_pub;
  // Records a different key first, so that the next call is a real key change and not a first
  // sight, which would give no notice anyway.
  ASSERT_TRUE(engine.record_people("c1", {{"me@s1", alice_key}}));
  ASSERT_TRUE(engine.record_people("c1", {{"me@s1", own}}));
  EXPECT_EQ(engine.identity_key("me@s1").value(), own);
  EXPECT_TRUE(notices().empty());
}

TEST_F(E2ePeople, TheNoticeSortsAfterAMessageFromTheFuture) {
  const auto now_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch()).count());
  // One day ahead (86,400,000 ms), so an id made from the current clock would sort before this
  // message.
  const std::string future = codec::Ulid::from_parts(now_ms + 86'400'000, {}).to_string();
  ASSERT_TRUE(engine.conn()
                  .exec("INSERT INTO e2e_messages (account, conversation, id, sender, at) VALUES ('" +
                        std::string(testing::account) + "', 'c1', '" + future + "', 'bob@s1', 't')")
                  .has_value());
  // The first call only records a key; the second changes it and so writes the notice.
  ASSERT_TRUE(engine.record_people("c1", {{"alice@s1", alice_key}}));
  ASSERT_TRUE(engine.record_people("c1", {{"alice@s1", bob_key}}));
  const auto ids = people_rows(engine, "SELECT id FROM e2e_messages ORDER BY id");
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], future);
  // The notice takes the newest id in the conversation plus one, which keeps it last even when the
  // clock is behind.
  EXPECT_EQ(ids[1], codec::Ulid::parse(future)->incremented()->to_string());
}

TEST_F(E2ePeople, VerificationNeedsTheRecordedKey) {
  const E2eError changed = E2eError::conflict("this person's safety number changed: compare again");
  // No key is recorded for Alice yet, and that is refused with the same error as a key that does
  // not match.
  EXPECT_EQ(engine.set_verified("alice@s1", alice_key, true).error(), changed);
  ASSERT_TRUE(engine.record_people("c1", {{"alice@s1", alice_key}, {"bob@s1", bob_key}}));
  EXPECT_EQ(engine.set_verified("alice@s1", bob_key, true).error(), changed);
  // A refused attempt must leave no row behind, not even an unverified one.
  EXPECT_TRUE(people_rows(engine, "SELECT * FROM e2e_verified").empty());

  auto mark = engine.set_verified("alice@s1", alice_key, true);
  ASSERT_TRUE(mark.has_value());
  EXPECT_EQ(mark->user, "alice@s1");
  EXPECT_EQ(mark->identity_pub, alice_key);
  EXPECT_TRUE(mark->verified);
  ASSERT_TRUE(engine.set_verified("bob@s1", bob_key, true));
  EXPECT_EQ(engine.verified_people().value(), (std::vector<std::string>{"alice@s1", "bob@s1"}));
  // Withdrawing a mark also needs the recorded key; afterwards Bob drops out of the verified list
  // while Alice stays.
  ASSERT_TRUE(engine.set_verified("bob@s1", bob_key, false));
  EXPECT_FALSE(engine.is_verified("bob@s1").value());
  EXPECT_EQ(engine.verified_people().value(), (std::vector<std::string>{"alice@s1"}));
}

TEST_F(E2ePeople, SafetyNumbersAgreeOnBothDevices) {
  Device other;
  nimbrel::testing::TempDir other_dir;
  E2eEngine theirs = open_engine(other_dir.path() / "local.db", other);
  EXPECT_EQ(engine.safety_number("me@s1", "them@s1").value(), std::nullopt);  // never seen

  // Each engine records just the other side's key. Its own comes from its device, so "me@s1" is
  // never recorded here.
  ASSERT_TRUE(engine.record_people("c1", {{"them@s1", other.member.cert()->identity_pub}}));
  ASSERT_TRUE(theirs.record_people("c1", {{"me@s1", device.member.cert()->identity_pub}}));
  const auto mine = engine.safety_number("me@s1", "them@s1").value();
  ASSERT_TRUE(mine.has_value());
  // The two sides pass the names in opposite order and must still get the same number, or people
  // could not compare them.
  EXPECT_EQ(theirs.safety_number("them@s1", "me@s1").value(), mine);
  EXPECT_EQ(mine->number.size(), 60u);

  // record_people takes the key as it is; the bad encoding comes to light when a number is
  // computed from it.
  ASSERT_TRUE(engine.record_people("c1", {{"odd@s1", "not*a*key"}}));
  EXPECT_EQ(engine.safety_number("me@s1", "odd@s1").error(), E2eError::invalid("not base64url"));

  nimbrel::testing::TempDir server_dir;
  // An engine opened as a server member has no safety number with anyone, even with the other
  // person's key on record.
  auto server = E2eEngine::open(server_dir.path() / "local.db", testing::state_key(),
                                std::string(testing::account), testing::random_seed(),
                                MemberId::server("s1"));
  ASSERT_TRUE(server.has_value());
  ASSERT_TRUE(server->record_people("c1", {{"them@s1", alice_key}}));
  EXPECT_EQ(server->safety_number("s1", "them@s1").value(), std::nullopt);
}

TEST(E2ePeopleOfConversation, TakesTheUsersThatAreThere) {
  using nlohmann::json;
  // Entries without a text "user" are skipped one by one: the number 5, the bare string and the
  // object with only a name. Unknown keys such as "x" do no harm.
  EXPECT_EQ(people_of_conversation(json::parse(
                R"({"people":[{"user":"a@s"},{"user":5},"b@s",{"name":"c"},{"user":"d@s","x":1}]})")),
            (std::vector<std::string>{"a@s", "d@s"}));
  // A "people" that is not an array, or an answer that is not an object, gives an empty list and
  // no error.
  EXPECT_TRUE(people_of_conversation(json::parse(R"({"people":{"user":"a@s"}})")).empty());
  EXPECT_TRUE(people_of_conversation(json::parse(R"([])")).empty());
}

}  // namespace
}  // namespace nimbrel::e2e
