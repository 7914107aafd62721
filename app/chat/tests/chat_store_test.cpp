// The chat database and its operations, checked against the sqlite3 program where the file
// itself is the question (schema, upgrade, journal mode, cells written by another program).
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/chat/chat_store.h"
#include "app/chat/tests/chat_fixture.h"
#include "app/state/tests/state_test_support.h"
#include "testing/run_program.h"

namespace nimbrel::app::chat {
namespace {

using Json = nlohmann::json;
using app::testing::StateFixture;
using chat::testing::error_of;

// Runs the separate sqlite3 program on the file, so the answer does not pass through the code
// under test. Output keeps its final newline, which is why expected texts end in \n. A failed run
// marks the test failed but does not stop it; the caller then gets "".
std::string sql(const std::filesystem::path& db, const std::string& statement) {
  auto out = nimbrel::testing::program_output({"sqlite3", db.string(), statement});
  if (!out) ADD_FAILURE() << "sqlite3 failed: " << statement;
  return out.value_or("");
}

agent::Message user_text(std::string text) { return agent::Message{agent::Role::user, {agent::Part::text(std::move(text))}}; }

// The fixed default time lies in the past, so a test can tell whether an operation moved `updated`
// by comparing with this text. Vault and space stay unset.
ConversationSummary summary(std::string id, std::string updated = "2025-01-01T10:00:00Z") {
  ConversationSummary s;
  s.id = std::move(id);
  s.title = "New conversation";
  s.endpoint = "device:fake";
  s.updated_at = std::move(updated);
  s.where = "device";
  return s;
}

// Gives each test its own open database. The members depend on their order: `path` is built from
// `fixture.dir`, and `db` comes last so that it is released before the fixture goes.
class ChatStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test goes on with an empty `db`.
    auto opened = ChatDb::open(path);
    ASSERT_TRUE(opened) << opened.error().message();
    db = *opened;
  }
  // Drives a coroutine to its end on the fixture and hands back its result, so the tests read as
  // straight-line code.
  template <class T>
  T wait(asio::awaitable<T> body) { return fixture.wait(std::move(body)); }
  // ASSERT_TRUE leaves only this helper, not the test that called it; a failed create is reported,
  // and the test runs on without the row.
  void create(const std::string& id) { ASSERT_TRUE(wait(create_conversation(db, summary(id)))); }

  StateFixture fixture;
  // Neither "deep" nor "er" is made by the test, so opening has to create the missing parent
  // folders.
  std::filesystem::path path = fixture.dir / "deep" / "er" / "local.db";
  SharedChatDb db;
};

TEST_F(ChatStore, OpeningMakesTheTablesInWalWithForeignKeys) {
  // The text fixes the order of the columns as well as their names. The upgraded file further down
  // must give the same list.
  EXPECT_EQ(sql(path, "SELECT group_concat(name, ',') FROM pragma_table_info('conversations')"),
            "id,title,vault,space,endpoint,created,updated,mirror,mirror_server,server_conversation,"
            "mirrored_messages,mirrored_uploads\n");
  // WAL mode is recorded in the database file, so another program can see it.
  EXPECT_EQ(sql(path, "PRAGMA journal_mode"), "wal\n");
  EXPECT_EQ(sql(path, "SELECT name FROM sqlite_master WHERE type = 'index' AND name = 'messages_conversation'"),
            "messages_conversation\n");
  // Foreign key enforcement belongs to a connection and is not kept in the file. The sqlite3
  // program would report its own setting, so the question goes through the store's connection.
  const int fk = wait(db->run([](sqlite::Connection& c) -> Result<int, ShellError> {
                       auto s = c.prepare("PRAGMA foreign_keys");
                       (void)s->step();
                       return static_cast<int>(*s->column_int64(0));
                     })).value();
  EXPECT_EQ(fk, 1);
}

TEST_F(ChatStore, AnOlderFileGetsTheNewColumnsAndKeepsItsRows) {
  const auto old = fixture.dir / "old.db";
  // This older form lacks the four columns after `mirror` and the `tool_results` column of
  // messages. The one conversation has mirror 2, to show that the upgrade keeps the number as it
  // was.
  sql(old,
      "CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL, vault TEXT, space TEXT, "
      "endpoint TEXT NOT NULL, created TEXT NOT NULL, updated TEXT NOT NULL, mirror INTEGER NOT NULL DEFAULT 0);"
      "INSERT INTO conversations VALUES ('a', 't', NULL, NULL, 'device:x', 'c', 'u', 2);"
      "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, conversation TEXT NOT NULL, role TEXT NOT NULL, "
      "content TEXT NOT NULL, citations TEXT NOT NULL, tool_calls TEXT NOT NULL, raw TEXT NOT NULL, at TEXT NOT NULL);"
      "INSERT INTO messages (conversation, role, content, citations, tool_calls, raw, at) "
      "VALUES ('a', 'tool', 'r', '[]', '[]', '{}', 'at');");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(ChatDb::open(old));  // the second open adds nothing
  EXPECT_EQ(sql(old, "SELECT group_concat(name, ',') FROM pragma_table_info('conversations')"),
            "id,title,vault,space,endpoint,created,updated,mirror,mirror_server,server_conversation,"
            "mirrored_messages,mirrored_uploads\n");
  // quote() prints an SQL NULL as the word NULL, which tells it apart from an empty text. The two
  // new text columns are NULL in an old row, and the two counters start at 0.
  EXPECT_EQ(sql(old, "SELECT mirror, quote(mirror_server), quote(server_conversation), mirrored_messages, "
                     "mirrored_uploads FROM conversations"),
            "2|NULL|NULL|0|0\n");
  // An old message gets an empty JSON array for its tool results, not NULL.
  EXPECT_EQ(sql(old, "SELECT content, tool_results FROM messages"), "r|[]\n");
  auto reopened = ChatDb::open(old);
  auto state = wait(mirror_state(*reopened, "a"));
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->mirror);  // any value but 0
}

// The start-up's store: nothing on disk until the first unit of work, which makes the tables;
// an open that fails is that unit's error, and a later one tries again once the cause is gone.
TEST_F(ChatStore, OpenedAtFirstUseMakesTheFileThenAndRetriesAFailedOpen) {
  const auto later = fixture.dir / "later" / "local.db";
  auto lazy = ChatDb::open_at_first_use(later);
  // This must be checked before any call uses the store. Even the parent folder is still missing.
  EXPECT_FALSE(std::filesystem::exists(later.parent_path()));
  ASSERT_TRUE(wait(list_conversations(lazy)));
  EXPECT_EQ(sql(later, "PRAGMA journal_mode"), "wal\n");
  // Listing conversations was the only work done, yet all three tables are there: the first use
  // makes the whole schema, not just the table it reads.
  EXPECT_EQ(sql(later, "SELECT count(*) FROM sqlite_master WHERE name IN ('conversations', 'messages', 'uploads')"),
            "3\n");

  const auto blocked = fixture.dir / "blocked";
  // A plain file of this name means that the folder for local.db cannot be made, so the first open
  // fails.
  std::ofstream(blocked) << "a file where the folder should be";
  auto failing = ChatDb::open_at_first_use(blocked / "local.db");
  auto first = wait(list_conversations(failing));
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().message().starts_with("io: ")) << first.error().message();
  std::filesystem::remove(blocked);
  EXPECT_TRUE(wait(list_conversations(failing)));
  // A failed open leaves the store usable, unlike work that throws, which poisons it.
  EXPECT_FALSE(failing->poisoned());
}

TEST_F(ChatStore, ConversationRows) {
  ConversationSummary full = summary("c1");
  full.vault = "V";
  full.space = "S";
  ASSERT_TRUE(wait(create_conversation(db, full)));
  create("c2");
  // The whole summary is compared, so the optional vault and space must survive the round trip
  // too.
  EXPECT_EQ(wait(load_conversation(db, "c1")).value(), full);
  // Creation takes both times from the summary's `updated_at`; there is no separate value for
  // `created`.
  EXPECT_EQ(sql(path, "SELECT created = updated FROM conversations WHERE id = 'c1'"), "1\n");
  // SQLite's own message comes through behind the "local database: " prefix.
  EXPECT_EQ(error_of(wait(create_conversation(db, summary("c1")))).message(),
            "local database: UNIQUE constraint failed: conversations.id");

  // Loading, deleting and setting the endpoint all need the row and give the same error, while
  // setting the title below accepts a missing one.
  for (auto failing : {error_of(wait(load_conversation(db, "nope"))), error_of(wait(delete_conversation(db, "nope"))),
                       error_of(wait(set_conversation_endpoint(db, "nope", "device:y")))}) {
    EXPECT_EQ(failing, ShellError::not_found("no conversation nope"));
  }
  EXPECT_TRUE(wait(set_conversation_title(db, "nope", "x")));  // no row: nothing happens

  // The title moves the conversation up; the endpoint does not.
  ASSERT_TRUE(wait(set_conversation_title(db, "c2", "Renamed")));
  // Both rows began with the same time. Renaming c2 gives it a newer one and puts it first; c1
  // gets its new endpoint but keeps 10:00:00, so it stays second.
  ASSERT_TRUE(wait(set_conversation_endpoint(db, "c1", "device:other")));
  auto list = wait(list_conversations(db)).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "c2");
  EXPECT_EQ(list[0].title, "Renamed");
  EXPECT_EQ(list[1].endpoint, "device:other");
  EXPECT_EQ(list[1].updated_at, "2025-01-01T10:00:00Z");

  // A cell of another type fails the load and the whole list.
  sql(path, "UPDATE conversations SET title = X'41' WHERE id = 'c1'");
  // X'41' is the byte of the letter A, but a blob is not taken as text. Column indexes count from
  // 0, so title, after id, is 1.
  EXPECT_EQ(error_of(wait(load_conversation(db, "c1"))).message(),
            "local database: Invalid column type Blob at index: 1, name: title");
  EXPECT_FALSE(wait(list_conversations(db)));
}

TEST_F(ChatStore, MessagesKeepTheirFormAndOrder) {
  create("c");
  // Mixes characters that JSON must escape (quote, backslash, tab, newline, control byte 1) with a
  // slash and a two-byte UTF-8 letter, which are stored unescaped.
  const std::string tricky = "quote \" back \\ tab\t line\n slash / caf\xc3\xa9 \x01";
  agent::Message assistant{agent::Role::assistant,
                           {agent::Part::text(tricky), agent::Part{agent::ToolCall{"t1", "read", Json{{"z", 1}, {"a", 2}}}},
                            agent::Part{agent::Part::ToolResult{"t1", "r", false}}}};
  ASSERT_TRUE(wait(append_chat_message(db, "c", "user", "hi", Json::array(), Json::array(), user_text("hi"))));
  ASSERT_TRUE(wait(append_chat_message(db, "c", "assistant", tricky, Json::array({{{"vault", "V"}, {"path", "p.md"}}}),
                                       Json::array({{{"name", "read"}, {"id", "t1"}, {"arguments", {{"z", 1}}}}}),
                                       assistant)));
  ASSERT_TRUE(wait(append_chat_message(db, "c", "tool", "", Json::array(), Json::array(), agent::Message{agent::Role::tool, {}})));

  // Keys of a JSON object come out sorted: vault was given first, but path is written first.
  EXPECT_EQ(sql(path, "SELECT citations FROM messages ORDER BY id LIMIT 1 OFFSET 1"), "[{\"path\":\"p.md\",\"vault\":\"V\"}]\n");
  EXPECT_EQ(sql(path, "SELECT tool_calls FROM messages ORDER BY id LIMIT 1 OFFSET 1"),
            "[{\"arguments\":{\"z\":1},\"id\":\"t1\",\"name\":\"read\"}]\n");
  // The raw form has its own fixed key order, role before content and type first in each part.
  // Only the free-form arguments are sorted, so z, a becomes a, z.
  EXPECT_EQ(sql(path, "SELECT raw FROM messages ORDER BY id LIMIT 1 OFFSET 1"),
            "{\"role\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"quote \\\" back \\\\ tab\\t line\\n slash / "
            "caf\xc3\xa9 \\u0001\"},{\"type\":\"toolCall\",\"id\":\"t1\",\"name\":\"read\",\"arguments\":{\"a\":2,\"z\":1}},"
            "{\"type\":\"toolResult\",\"callId\":\"t1\",\"content\":\"r\",\"isError\":false}]}\n");
  // The conversation's time equals that of its newest message. Length 20 is the form
  // 2025-01-01T10:00:00Z, in whole seconds.
  EXPECT_EQ(sql(path, "SELECT max(m.at) = c.updated AND length(c.updated) = 20 FROM messages m, conversations c"), "1\n");

  auto raw = wait(load_raw_messages(db, "c")).value();
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw[1], assistant);
  EXPECT_TRUE(raw[2].content.empty());

  // Rows that do not read as a message are left out, the others come back in order.
  for (const char* bad : {"not json", R"({"role":"system","content":[]})", R"({"content":[]})",
                          R"({"role":"user","content":[{"type":"video"}]})", R"({"role":"user","content":[]}x)",
                          R"(["user",[]])"}) {
    // The text is pasted into the SQL between single quotes, so a sample added to this list must
    // not contain one.
    sql(path, std::string("INSERT INTO messages (conversation, role, content, citations, tool_calls, raw, at) "
                          "VALUES ('c', 'user', '', '[]', '[]', '") + bad + "', 'x')");
  }
  // Keys in another order and a missing isError are accepted, and isError reads as false. The role
  // column says user but raw says tool, and raw decides.
  sql(path, "INSERT INTO messages (conversation, role, content, citations, tool_calls, raw, at) VALUES "
            "('c', 'user', '', '[]', '[]', '{\"content\":[{\"callId\":\"t\",\"content\":\"c\",\"type\":\"toolResult\"}],"
            "\"role\":\"tool\"}', 'x')");
  raw = wait(load_raw_messages(db, "c")).value();
  // Three appended messages and the last inserted row make 4; the six unreadable rows are skipped
  // without an error.
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(raw[3], (agent::Message{agent::Role::tool, {agent::Part{agent::Part::ToolResult{"t", "c", false}}}}));

  // Writing to an unknown conversation fails on the foreign key, while reading from one below
  // gives an empty list.
  EXPECT_EQ(error_of(wait(append_chat_message(db, "none", "user", "x", Json::array(), Json::array(), user_text("x")))).message(),
            "local database: FOREIGN KEY constraint failed");
  EXPECT_TRUE(wait(load_raw_messages(db, "none")).value().empty());
}

TEST_F(ChatStore, AMessageAndTheConversationsTimeLandTogetherOrNotAtAll) {
  create("c");
  // Another program makes the second half of the append fail: the message must not stay behind.
  sql(path, "CREATE TRIGGER refuse BEFORE UPDATE ON conversations BEGIN SELECT RAISE(ABORT, 'no update'); END");
  // RAISE(ABORT) undoes only the statement that hit the trigger. The message inserted before it
  // disappears only because both steps share one transaction that is rolled back.
  EXPECT_EQ(error_of(wait(append_chat_message(db, "c", "user", "x", Json::array(), Json::array(), user_text("x")))).message(),
            "local database: no update");
  EXPECT_EQ(sql(path, "SELECT count(*) FROM messages"), "0\n");
  EXPECT_EQ(sql(path, "SELECT updated FROM conversations"), "2025-01-01T10:00:00Z\n");

  // The kept statements see the change of schema, and the connection is not left inside a transaction.
  sql(path, "DROP TRIGGER refuse");
  ASSERT_TRUE(wait(append_chat_message(db, "c", "user", "y", Json::array(), Json::array(), user_text("y"))));
  EXPECT_EQ(sql(path, "SELECT content FROM messages"), "y\n");
  EXPECT_NE(sql(path, "SELECT updated FROM conversations"), "2025-01-01T10:00:00Z\n");
}

TEST_F(ChatStore, AMessageTooDeepToReadBackIsNotStored) {
  create("c");
  // Wraps the number 1 in the given count of arrays: nested(2) is [[1]].
  auto nested = [](int levels) {
    Json value = 1;
    for (int i = 0; i < levels; ++i) value = Json::array({value});
    return value;
  };
  // The message, its content and the part take three levels.
  auto call = [&](int levels) {
    return agent::Message{agent::Role::assistant, {agent::Part{agent::ToolCall{"t", "n", nested(levels)}}}};
  };
  // 124 arrays and the three outer levels make 127, which is still accepted; 125 make 128 and are
  // refused before a row is kept. This is the same limit that `stored_json` has when reading.
  ASSERT_TRUE(wait(append_chat_message(db, "c", "assistant", "", Json::array(), Json::array(), call(124))));
  auto refused = wait(append_chat_message(db, "c", "assistant", "", Json::array(), Json::array(), call(125)));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("json: "));
  EXPECT_EQ(sql(path, "SELECT count(*) FROM messages"), "1\n");
  EXPECT_EQ(wait(load_raw_messages(db, "c")).value().size(), 1u);
}

TEST_F(ChatStore, StoredJsonReadsOneValueOrGivesAnEmptyArray) {
  const Json empty = Json::array();
  // Builds nested empty arrays: deep(3) is [[[]]].
  auto deep = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // Space around the value is allowed, but text after it makes the whole input unreadable. A
  // stored null is a valid value and comes back as null, not as the empty array.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"", empty}, {"not json", empty}, {"[1] x", empty}, {"null", nullptr}, {" \t\n[1]\r\n ", Json::array({1})},
      {"\"s\"", "s"}, {deep(127), Json::parse(deep(127))}, {deep(128), empty}, {"{\"a\":1}", Json{{"a", 1}}}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(stored_json(text), expected) << text;
}

TEST_F(ChatStore, HistoryReads) {
  create("c");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(wait(append_chat_message(db, "c", "user", "m" + std::to_string(i), Json::array(), Json::array(),
                                         user_text("m"))));
  }
  // Citations that are not JSON read as an empty array, and an unknown role is passed on as plain
  // text; neither fails the read.
  sql(path, "UPDATE messages SET citations = 'oops', role = 'narrator' WHERE content = 'm0'");
  auto all = wait(load_chat_messages(db, "c")).value();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].role, "narrator");
  EXPECT_EQ(all[0].citations, Json::array());
  // The plain history read leaves the time unset, though the row has one;
  // `load_chat_messages_from` fills it in.
  EXPECT_EQ(all[0].at, std::nullopt);
  // Starting from 1 leaves out m0 and gives m1 and m2. Starting from 3, with three messages
  // stored, gives an empty list and no error.
  auto later = wait(load_chat_messages_from(db, "c", 1)).value();
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0].content, "m1");
  EXPECT_TRUE(later[0].at.has_value());
  EXPECT_TRUE(wait(load_chat_messages_from(db, "c", 3)).value().empty());
  EXPECT_TRUE(wait(load_chat_messages(db, "none")).value().empty());

  // A blob is a wrong cell type, not bad JSON, so it fails the whole read where 'oops' only gave
  // an empty array.
  sql(path, "UPDATE messages SET citations = X'00' WHERE content = 'm2'");
  EXPECT_EQ(error_of(wait(load_chat_messages(db, "c"))).message(),
            "local database: Invalid column type Blob at index: 2, name: citations");
}

TEST_F(ChatStore, UploadsComeBackInTheOrderStoredEvenWithTheClockSetBack) {
  create("c");
  ASSERT_TRUE(wait(store_upload(db, "u1", "c", "a.png", "image/png", {1, 2})));
  ASSERT_TRUE(wait(store_upload(db, "u2", "c", "empty", "", {})));
  // By time u1 would now come after u2. It must still come first, so the order cannot rest on the
  // `at` column.
  sql(path, "UPDATE uploads SET at = '2099-01-01T00:00:00Z' WHERE id = 'u1'");  // stored "later" by the clock
  auto uploads = wait(load_uploads(db, "c")).value();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0], (ChatUpload{"u1", "a.png", "image/png", {1, 2}}));
  EXPECT_EQ(uploads[1].bytes.size(), 0u);
  // An upload without bytes is stored as a blob of length zero, not as NULL.
  EXPECT_EQ(sql(path, "SELECT typeof(bytes) FROM uploads WHERE id = 'u2'"), "blob\n");

  // A second upload with a used id is refused and does not replace the first: the name read below
  // is still a.png.
  EXPECT_FALSE(wait(store_upload(db, "u1", "c", "again", "x", {9})));
  EXPECT_EQ(error_of(wait(store_upload(db, "u3", "none", "n", "x", {}))).message(),
            "local database: FOREIGN KEY constraint failed");
  EXPECT_EQ(wait(load_uploads(db, "c")).value()[0].name, "a.png");

  // Text in the bytes column is refused, and one such row fails the load of all the conversation's
  // uploads.
  sql(path, "UPDATE uploads SET bytes = 'text' WHERE id = 'u2'");
  EXPECT_FALSE(wait(load_uploads(db, "c")));

  // The conversation takes its messages and uploads with it.
  ASSERT_TRUE(wait(append_chat_message(db, "c", "user", "x", Json::array(), Json::array(), user_text("x"))));
  ASSERT_TRUE(wait(delete_conversation(db, "c")));
  // One message and two uploads were there before; the sum is 0 only if both tables were emptied.
  EXPECT_EQ(sql(path, "SELECT (SELECT count(*) FROM messages) + (SELECT count(*) FROM uploads)"), "0\n");
}

TEST_F(ChatStore, MirrorStateRoundTrips) {
  create("c");
  // A conversation that was never mirrored reads as a default-made state.
  EXPECT_EQ(wait(mirror_state(db, "c")).value(), MirrorState{});
  const MirrorState off{false, "", "copy", 5, 2};  // an empty server text is a value
  ASSERT_TRUE(wait(set_mirror_state(db, "c", off)));
  EXPECT_EQ(wait(mirror_state(db, "c")).value(), off);
  // Setting the state of an unknown conversation succeeds without effect, but reading it is a
  // not-found error.
  EXPECT_TRUE(wait(set_mirror_state(db, "nope", off)));
  EXPECT_EQ(error_of(wait(mirror_state(db, "nope"))), ShellError::not_found("no conversation nope"));
}

TEST_F(ChatStore, AWorkThatFailsPoisonsTheDatabaseForGood) {
  create("c");
  // The exception does not reach the caller; it comes back as a "task: " error. Work that merely
  // returns an error does not poison: other tests go on using `db` after a failed constraint.
  auto thrown = wait(db->run([](sqlite::Connection&) -> Result<int, ShellError> { throw std::runtime_error("boom"); }));
  ASSERT_FALSE(thrown);
  EXPECT_TRUE(thrown.error().message().starts_with("task: ")) << thrown.error().message();
  // The row exists, but a poisoned store refuses the call before looking for it.
  EXPECT_EQ(error_of(wait(load_conversation(db, "c"))), ShellError::internal("local.db lock"));
  EXPECT_EQ(error_of(wait(list_conversations(db))), ShellError::internal("local.db lock"));
}

TEST_F(ChatStore, WorkRunsOffTheCallersThread) {
  const auto caller = std::this_thread::get_id();
  // The work returns the id of the thread it runs on, so the comparison shows that blocking
  // database calls do not hold up the caller's thread.
  auto worker = wait(db->run([](sqlite::Connection&) -> Result<std::thread::id, ShellError> {
                  return std::this_thread::get_id();
                })).value();
  EXPECT_NE(worker, caller);
}

}  // namespace
}  // namespace nimbrel::app::chat
