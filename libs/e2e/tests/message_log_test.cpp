// The engine's message log: storing, edits with their versions, pages, forgetting, and the
// history hand-over out of one log and into another.
#include <gtest/gtest.h>

#include "libs/e2e/tests/e2e_fixtures.h"
#include "platform/sqlite/statement.h"
#include "platform/sqlite/transaction.h"

namespace nimbrel::e2e {
namespace {

using testing::Device;
using testing::open_engine;

Body body_of(std::string text) { return Body{std::move(text), {}, std::nullopt}; }

// Googletest builds a new fixture for each test, so every test starts with its own directory,
// device and empty log.
class E2eMessageLog : public ::testing::Test {
 protected:
  nimbrel::testing::TempDir dir;
  Device device;
  // Declared after `dir` and `device` because members are built in this order and destroyed in
  // reverse: the directory exists before the database opens in it and outlives the engine.
  E2eEngine engine = open_engine(dir.path() / "local.db", device);

  // Sender and mentions are fixed and the time is "t-" plus the id, which later checks rely on.
  // Passing nullopt for the text stores no body at all, not an empty one.
  void store(std::string id, std::optional<std::string> text, bool unreadable = false,
             std::string conversation = "c1") {
    std::optional<Body> body;
    if (text) body = body_of(*text);
    ASSERT_TRUE(engine.store_message(conversation, id, "alice@s1", "t-" + id, body, {"bob@s1"},
                                     unreadable));
  }
  // There are two layers to look through: the outer one fails on an error, the inner one is empty
  // when the message is not held. Either is recorded as a failure, and a blank message is returned
  // so the test can go on.
  LocalMessage get(std::string_view id, std::string_view conversation = "c1") {
    auto m = engine.message(conversation, id);
    EXPECT_TRUE(m.has_value() && m->has_value());
    return m && *m ? **m : LocalMessage{};
  }
  // Writes to the table directly, for states that the tests do not reach through the engine's own
  // calls. The engine gets no chance to adjust other columns or the kept versions.
  void sql(const std::string& text) { ASSERT_TRUE(engine.conn().exec(text).has_value()) << text; }
  // Reads conversation c1. `more` is written only when the caller passes a pointer.
  std::vector<std::string> page_ids(std::optional<std::string> before, std::uint32_t limit,
                                    bool* more = nullptr) {
    auto page = engine.page("c1", before, limit);
    EXPECT_TRUE(page.has_value());
    std::vector<std::string> ids;
    for (const auto& m : page->messages) ids.push_back(m.id);
    if (more) *more = page->more;
    return ids;
  }
};

TEST_F(E2eMessageLog, StoringAgainChangesOnlyBodyAndUnreadable) {
  store("01", std::nullopt, true);
  EXPECT_TRUE(get("01").unreadable);
  EXPECT_EQ(get("01").text, "");
  // Sender, time and mentions all differ from the first call, yet the stored ones must survive: a
  // second store can supply the missing body but cannot rewrite who sent the message or when.
  ASSERT_TRUE(engine.store_message("c1", "01", "mallory@s1", "t-other", body_of("hello"), {}, false));
  LocalMessage m = get("01");
  EXPECT_EQ(m.text, "hello");
  EXPECT_FALSE(m.unreadable);
  EXPECT_EQ(m.sender, "alice@s1");
  EXPECT_EQ(m.at, "t-01");
  EXPECT_EQ(m.mentions, std::vector<std::string>{"bob@s1"});
  // Without a body the stored text stays and just the flag changes, so a failed later read does
  // not wipe text already held.
  store("01", std::nullopt, true);
  EXPECT_EQ(get("01").text, "hello");
  EXPECT_TRUE(get("01").unreadable);
  EXPECT_TRUE(engine.message_exists("c1", "01").value());
  EXPECT_FALSE(engine.message_exists("c2", "01").value());
  // A message that is not held is an empty value, not an error.
  EXPECT_EQ(engine.message("c1", "02").value(), std::nullopt);
}

TEST_F(E2eMessageLog, EditsKeepTheEarlierBodies) {
  ASSERT_TRUE(engine.apply_edit("c1", "nope", "s1", "e1", body_of("x")));  // not held: no change
  EXPECT_FALSE(engine.message_exists("c1", "nope").value());

  store("01", "first");
  // The third argument is the key a replaced body is kept under. The first "s1" edit keeps
  // "first". The second finds that key taken, so "second" is replaced without being kept. The "s2"
  // edit then keeps "ignored as a version" with t-03, the time at which that text became current.
  ASSERT_TRUE(engine.apply_edit("c1", "01", "s1", "t-02", Body{"second", {}, std::string("01")}));
  ASSERT_TRUE(engine.apply_edit("c1", "01", "s1", "t-03", body_of("ignored as a version")));
  ASSERT_TRUE(engine.apply_edit("c1", "01", "s2", "t-04", body_of("third")));
  const LocalMessage m = get("01");
  EXPECT_EQ(m.text, "third");
  EXPECT_EQ(m.edited_at, "t-04");
  const auto versions = engine.message_versions("c1", "01").value();
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0], (LocalVersion{"first", {}, "t-01"}));                  // same seq: first kept
  EXPECT_EQ(versions[1], (LocalVersion{"ignored as a version", {}, "t-03"}));  // at = edited_at then

  // An unreadable message has no body to keep, so its first edit adds no version; it fills in the
  // text and clears the flag.
  store("02", std::nullopt, true);
  ASSERT_TRUE(engine.apply_edit("c1", "02", "s3", "t-05", body_of("now readable")));
  EXPECT_FALSE(get("02").unreadable);
  EXPECT_EQ(get("02").text, "now readable");
  EXPECT_TRUE(engine.message_versions("c1", "02").value().empty());
}

TEST_F(E2eMessageLog, EditsJoinTheCallersTransaction) {
  store("01", "first");
  {
    // Both calls must work inside a transaction that is already open, since SQLite does not nest
    // BEGIN. If either committed on its own, the edit would survive the end of this block.
    auto tx = sqlite::Transaction::begin(engine.conn());
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(engine.apply_edit("c1", "01", "s1", "e1", body_of("second")));
    // "00" sorts before "01", so nothing is removed; the call is here to run inside the open
    // transaction.
    ASSERT_TRUE(engine.forget_through("c1", "00"));
  }  // rolled back
  EXPECT_EQ(get("01").text, "first");
  EXPECT_TRUE(engine.message_versions("c1", "01").value().empty());
}

TEST_F(E2eMessageLog, PagesRunOldestFirstWithoutDeleted) {
  for (const char* id : {"01", "02", "03"}) store(id, id);
  bool more = true;
  // Exactly as many messages as the limit must not report more. With a fourth stored, the same
  // limit gives the newest three, still oldest first.
  EXPECT_EQ(page_ids(std::nullopt, 3, &more), (std::vector<std::string>{"01", "02", "03"}));
  EXPECT_FALSE(more);
  store("04", "04");
  EXPECT_EQ(page_ids(std::nullopt, 3, &more), (std::vector<std::string>{"02", "03", "04"}));
  EXPECT_TRUE(more);
  // `before` is exclusive: 02 itself is left out.
  EXPECT_EQ(page_ids("02", 3, &more), (std::vector<std::string>{"01"}));
  EXPECT_FALSE(more);
  // A limit of 0 is raised to 1 and gives the newest message.
  EXPECT_EQ(page_ids(std::nullopt, 0), (std::vector<std::string>{"04"}));
  // Sets the flag alone, so the row keeps its text. Pages skip it, but a read by id still finds
  // it.
  sql("UPDATE e2e_messages SET deleted = 1 WHERE id = '03'");
  EXPECT_EQ(page_ids(std::nullopt, 10), (std::vector<std::string>{"01", "02", "04"}));
  EXPECT_EQ(get("03").text, "03");

  // Ids compare as text, so "100" sorts after "04". That leaves 203 messages to list, and the
  // limit of 500 is cut to 200.
  for (int i = 100; i < 300; ++i) store(std::to_string(i), "m");
  EXPECT_EQ(page_ids(std::nullopt, 500).size(), 200u);
}

TEST_F(E2eMessageLog, OddColumnsReadLeniently) {
  store("01", "hi");
  // The list is followed by stray text, so it does not parse as a whole and reads as no mentions
  // instead of failing the message.
  sql("UPDATE e2e_messages SET mentions = '[\"a\"] x' WHERE id = '01'");
  EXPECT_TRUE(get("01").mentions.empty());
  // A notice has its text in the plain `text` column and no sealed body. Its broken JSON drops the
  // notice but not the text.
  sql("INSERT INTO e2e_messages (account, conversation, id, sender, at, notice, text) VALUES ('" +
      std::string(testing::account) + "', 'c1', '02', 'system', 't', '{not json', 'a notice')");
  const LocalMessage notice = get("02");
  EXPECT_EQ(notice.notice, std::nullopt);
  EXPECT_EQ(notice.text, "a notice");

  // A body that does not open fails what reads it.
  sql("UPDATE e2e_messages SET body = X'0001' WHERE id = '01'");
  EXPECT_EQ(engine.message("c1", "01").error(), E2eError::storage("sealed value too short"));
  // One body that does not open fails the whole page; the row is not skipped.
  EXPECT_EQ(engine.page("c1", std::nullopt, 10).error(), E2eError::storage("sealed value too short"));
}

TEST_F(E2eMessageLog, ForgetsThroughAnIdInOneConversation) {
  for (const char* id : {"01", "02", "03"}) store(id, id);
  store("01", "other", false, "c2");
  ASSERT_TRUE(engine.apply_edit("c1", "02", "s1", "e1", body_of("edited")));
  ASSERT_TRUE(engine.apply_edit("c1", "03", "s2", "e2", body_of("edited")));
  // The id given is itself removed, along with its versions. Message 03 keeps its version, and the
  // message with id 01 in c2 stays.
  ASSERT_TRUE(engine.forget_through("c1", "02"));
  EXPECT_EQ(page_ids(std::nullopt, 10), (std::vector<std::string>{"03"}));
  EXPECT_TRUE(engine.message_versions("c1", "02").value().empty());
  EXPECT_EQ(engine.message_versions("c1", "03").value().size(), 1u);
  EXPECT_TRUE(engine.message_exists("c2", "01").value());
}

TEST_F(E2eMessageLog, HistoryMovesToANewLog) {
  store("01", "first");
  ASSERT_TRUE(engine.apply_edit("c1", "01", "s1", "e1", Body{"edited", {{{"kind", "page"}}}, {}}));
  store("02", std::nullopt, true);  // unreadable: left out
  store("03", "gone");
  ASSERT_TRUE(engine.apply_edit("c1", "03", "s2", "e2", body_of("gone too")));
  sql("UPDATE e2e_messages SET deleted = 1 WHERE id = '03'");  // deleted: left out with its versions
  // Inserted last but in conversation c0, so the export must sort it first and cannot follow
  // insertion order.
  sql("INSERT INTO e2e_messages (account, conversation, id, sender, at, notice, text) VALUES ('" +
      std::string(testing::account) + "', 'c0', '09', 'system', 't', '{\"kind\":\"safety\"}', 'n')");

  const History history = engine.export_history().value();
  ASSERT_EQ(history.messages.size(), 2u);
  EXPECT_EQ(history.messages[0].conversation, "c0");  // by conversation, then id
  EXPECT_EQ(history.messages[0].notice, nlohmann::json({{"kind", "safety"}}));
  EXPECT_EQ(history.messages[1].text, "edited");
  EXPECT_EQ(history.messages[1].edited_at, "e1");
  // A version travels with its conversation, message id and key, so the receiving log can
  // recognise one it already holds.
  EXPECT_EQ(history.versions, (std::vector<VersionEntry>{{"c1", "01", "s1", {"first", {}, "t-01"}}}));

  nimbrel::testing::TempDir other_dir;
  // A sibling device with its own directory and database, so nothing but the exported history
  // links the two logs.
  E2eEngine other = open_engine(other_dir.path() / "local.db", device.sibling("phone"));
  // The count covers the messages added, not the version that came with them.
  EXPECT_EQ(other.import_history(history).value(), 2u);
  EXPECT_EQ(other.export_history().value(), history);
  // Importing again adds no messages and leaves the single version single, so a repeated hand-over
  // does no harm.
  EXPECT_EQ(other.import_history(history).value(), 0u);
  EXPECT_EQ(other.message_versions("c1", "01").value().size(), 1u);
}

// The versions run by when each became current, not by their keys: this device's own edit is
// kept under "{editedAt}-local", which sorts after every stream position.
TEST_F(E2eMessageLog, VersionsRunByTimeWhateverTheirKeys) {
  ASSERT_TRUE(engine.store_message("c1", "01", "alice@s1", "2026-05-01T09:00:00.000Z", body_of("first"), {}, false));
  ASSERT_TRUE(engine.apply_edit("c1", "01", "2026-05-01T10:00:00.000Z-local", "2026-05-01T10:00:00.000Z",
                                body_of("second, edited here")));
  // This keeps "second, edited here" under 000000000042, which sorts before the -local key that
  // holds "first". Ordering by key would list the second text first; ordering by the times 09:00
  // and 10:00 gives the order expected below. The third text is current and so is not a version.
  ASSERT_TRUE(engine.apply_edit("c1", "01", "000000000042", "2026-05-01T11:00:00.000Z", body_of("third, from the stream")));
  std::vector<std::string> texts;
  const auto versions = engine.message_versions("c1", "01");
  for (const LocalVersion& v : versions.value()) texts.push_back(v.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second, edited here"}));
}

// A deleted message leaves nothing to read: no text, no earlier versions, and no edit brings
// it back.
TEST_F(E2eMessageLog, ADeletedMessageLeavesNothingToRead) {
  store("01", "SECRET v1");
  ASSERT_TRUE(engine.apply_edit("c1", "01", "s1", "t-02", body_of("SECRET v2")));
  store("02", "kept");
  ASSERT_TRUE(engine.apply_edit("c1", "02", "s2", "t-03", body_of("kept, edited")));

  // Unlike setting the flag through SQL, a delete record also empties the text and drops the kept
  // versions.
  ASSERT_TRUE(engine.apply_stream_record("c1", {{"kind", "delete"}, {"id", "01"}, {"sender", "alice@s1"}}));
  EXPECT_TRUE(engine.message_versions("c1", "01").value().empty());
  // The row itself remains, as get would record a failure if the message were not held.
  EXPECT_EQ(get("01").text, "");
  // The late edit succeeds but changes nothing, so a stream that brings an edit after the delete
  // is not held up.
  ASSERT_TRUE(engine.apply_edit("c1", "01", "s3", "t-04", body_of("SECRET v3")));
  EXPECT_EQ(get("01").text, "");
  EXPECT_TRUE(engine.message_versions("c1", "01").value().empty());
  // The other message and its version are untouched: the delete reaches just the id it names.
  EXPECT_EQ(page_ids(std::nullopt, 10), (std::vector<std::string>{"02"}));
  EXPECT_EQ(engine.message_versions("c1", "02").value().size(), 1u);
}

}  // namespace
}  // namespace nimbrel::e2e
