/*
 * Keeps the device's conversations, messages, seen pages and uploads in SQLite. The coroutines
 * that touch the database move their arguments into a lambda, which db->run calls with the
 * connection; inside it, small helpers prepare, bind, step and read typed columns, and turn
 * database failures into ShellError. A message is stored in two forms: display columns, which the
 * history readers use, and the raw text, from which load_raw_messages rebuilds the agent's
 * messages. Writes that span several statements run in one immediate transaction. JSON nesting is
 * limited both before storing and when reading back.
 */
#include "app/chat/chat_store.h"

#include <chrono>
#include <utility>

#include "platform/codec/rfc3339.h"
#include "platform/json/reader.h"
#include "platform/log/log.h"
#include "platform/sqlite/transaction.h"

namespace nimbrel::app::chat {
namespace {

using sqlite::ColumnType;
using sqlite::Connection;
using sqlite::Statement;

// These words end up in the wrong-type message that column_of builds. The return after the switch
// covers a value outside the enumeration.
std::string_view type_word(ColumnType type) {
  switch (type) {
    case ColumnType::integer: return "Integer";
    case ColumnType::real: return "Real";
    case ColumnType::text: return "Text";
    case ColumnType::blob: return "Blob";
    case ColumnType::null: return "Null";
  }
  return "Null";
}

// The column's storage class when it is one of `allowed`, else the wrong-type error.
Result<ColumnType, ShellError> column_of(const Statement& row, int index, std::initializer_list<ColumnType> allowed) {
  auto type = row.column_type(index);
  if (!type) return fail(db_error(type.error()));
  for (ColumnType ok : allowed) {
    if (*type == ok) return *type;
  }
  // A NULL title, for example, reads "local database: Invalid column type Null at index: 1, name:
  // title". Column indexes count from 0, unlike the ?1 parameters in the SQL.
  return fail(ShellError::internal("local database: Invalid column type " + std::string(type_word(*type)) +
                                   " at index: " + std::to_string(index) +
                                   ", name: " + std::string(row.column_name(index))));
}

// The text stays valid until the row's next step. The view checks the column's type itself;
// only a refused one is asked again, for this store's own wording of a wrong type.
Result<std::string_view, ShellError> text_view_at(const Statement& row, int index) {
  auto text = row.column_text_view(index);
  if (text) return *text;
  if (auto type = column_of(row, index, {ColumnType::text}); !type) return fail(std::move(type.error()));
  // Reached when the column does hold text: the view failed for another reason, so the database's
  // own error is the one to report.
  return fail(db_error(text.error()));
}

// Copies the text, for values that must outlive the row; a view would dangle after the next step.
Result<std::string, ShellError> text_at(const Statement& row, int index) {
  auto text = text_view_at(row, index);
  if (!text) return fail(std::move(text.error()));
  return std::string(*text);
}

// NULL gives an empty optional, while an empty text gives an optional holding "". The two stay
// distinct.
Result<std::optional<std::string>, ShellError> optional_text_at(const Statement& row, int index) {
  auto type = column_of(row, index, {ColumnType::text, ColumnType::null});
  if (!type) return fail(std::move(type.error()));
  if (*type == ColumnType::null) return std::optional<std::string>{};
  auto text = text_at(row, index);
  if (!text) return fail(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

// The storage class must be integer. SQLite would convert a text or real column on request, and
// the check keeps such a row from being read as a number.
Result<std::int64_t, ShellError> integer_at(const Statement& row, int index) {
  if (auto type = column_of(row, index, {ColumnType::integer}); !type) return fail(std::move(type.error()));
  auto value = row.column_int64(index);
  if (!value) return fail(db_error(value.error()));
  return *value;
}

// Every statement here is one of a few fixed texts: the connection keeps them prepared.
Result<Statement, ShellError> prepare(Connection& db, std::string_view sql) {
  auto statement = db.prepare_cached(sql);
  if (!statement) return fail(db_error(statement.error()));
  return std::move(*statement);
}

// Binds the values to ?1, ?2 and so on in argument order, so the arguments must follow the numbers
// in the SQL and not the order in which they appear there. A number used twice takes one value.
template <class... T>
Result<Statement, ShellError> bound(Connection& db, std::string_view sql, const T&... values) {
  auto statement = prepare(db, sql);
  if (!statement) return statement;
  if (auto ok = statement->bind_all(values...); !ok) return fail(db_error(ok.error()));
  return statement;
}

// Returns how many rows the statement changed, read before another statement can run on the
// connection. Callers that must know whether an id exists compare it with 0.
template <class... T>
Result<std::int64_t, ShellError> execute(Connection& db, std::string_view sql, const T&... values) {
  auto statement = bound(db, sql, values...);
  if (!statement) return fail(std::move(statement.error()));
  if (auto done = statement->execute(); !done) return fail(db_error(done.error()));
  return db.changes();
}

// Steps through every row, handing each to `read`; the first failure ends it.
template <class T, class F>
Result<std::vector<T>, ShellError> rows_of(Statement& statement, F&& read) {
  std::vector<T> out;
  while (true) {
    auto more = statement.step();
    if (!more) return fail(db_error(more.error()));
    if (!*more) return out;
    // `read` must return a value that owns its data, because the next step invalidates views into
    // the row. When it fails, the rows gathered so far are discarded and the caller gets only the
    // error.
    auto value = read(statement);
    if (!value) return fail(std::move(value.error()));
    out.push_back(std::move(*value));
  }
}

// The indexes follow the order of conversation_columns, so a column added or moved there has to be
// changed here too. Index 7 is the id of the server's copy and index 8 the server; they are easy
// to swap, since both are optional texts and a mix-up raises no error.
Result<ConversationSummary, ShellError> conversation_from_row(const Statement& row) {
  ConversationSummary s;
  auto id = text_at(row, 0);
  if (!id) return fail(std::move(id.error()));
  auto title = text_at(row, 1);
  if (!title) return fail(std::move(title.error()));
  auto vault = optional_text_at(row, 2);
  if (!vault) return fail(std::move(vault.error()));
  auto space = optional_text_at(row, 3);
  if (!space) return fail(std::move(space.error()));
  auto endpoint = text_at(row, 4);
  if (!endpoint) return fail(std::move(endpoint.error()));
  auto updated = text_at(row, 5);
  if (!updated) return fail(std::move(updated.error()));
  auto mirror = integer_at(row, 6);
  if (!mirror) return fail(std::move(mirror.error()));
  auto copy = optional_text_at(row, 7);
  if (!copy) return fail(std::move(copy.error()));
  auto server = optional_text_at(row, 8);
  if (!server) return fail(std::move(server.error()));
  s.id = std::move(*id);
  s.title = std::move(*title);
  s.vault = std::move(*vault);
  s.space = std::move(*space);
  s.endpoint = std::move(*endpoint);
  s.updated_at = std::move(*updated);
  // A row in this store is by definition kept on the device, even when it is mirrored to a server.
  s.where = "device";
  s.server = std::move(*server);
  s.mirror = *mirror != 0;
  s.server_conversation = std::move(*copy);
  return s;
}

// The not_found code matters beyond its text: locate_conversation goes on to the servers only when
// load_conversation fails with it.
ShellError no_conversation(std::string_view id) { return ShellError::not_found("no conversation " + std::string(id)); }

// The deepest nesting of arrays and objects in JSON text (strings skipped).
int json_depth(std::string_view text) {
  // A single pass without recursion, so even very deep text can be measured. {"a":[1,[2]]} gives
  // 3, and a text or number alone gives 0. Brackets are counted, not paired, so the result says
  // nothing about whether the text is valid JSON.
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that \" does not end the string and a bracket after it is
      // not counted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    else if (c == ']' || c == '}') --depth;
  }
  return deepest;
}

// Writes one line without spaces. Bytes that are not UTF-8 become the replacement character, where
// a strict dump would throw; raw_message_text uses the strict form and reports the failure
// instead.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The last two members, error and time, stay empty here; read_message_row fills them from the row.
ChatMessageRow message_row(std::string role, std::string content, std::string_view citations,
                           std::string_view tool_calls) {
  return ChatMessageRow{std::move(role), std::move(content), stored_json(citations), stored_json(tool_calls), {}, {}};
}

// Read in the order the history reads name: citations, tool_calls, role, content, error, at.
Result<ChatMessageRow, ShellError> read_message_row(const Statement& row, bool with_at) {
  // The query must select role, content, citations, tool_calls and error as columns 0 to 4, and
  // the time as column 5 when `with_at` is set. The order of reading decides which column is
  // reported when several are bad.
  auto citations = text_at(row, 2);
  if (!citations) return fail(std::move(citations.error()));
  auto tool_calls = text_at(row, 3);
  if (!tool_calls) return fail(std::move(tool_calls.error()));
  auto role = text_at(row, 0);
  if (!role) return fail(std::move(role.error()));
  auto content = text_at(row, 1);
  if (!content) return fail(std::move(content.error()));
  ChatMessageRow out = message_row(std::move(*role), std::move(*content), *citations, *tool_calls);
  auto error = optional_text_at(row, 4);
  if (!error) return fail(std::move(error.error()));
  out.error = std::move(*error);
  if (with_at) {
    auto at = text_at(row, 5);
    if (!at) return fail(std::move(at.error()));
    out.at = std::move(*at);
  }
  return out;
}

// Inside the caller's transaction.
Result<void, ShellError> replace_seen_pages(Connection& c, const std::string& conversation,
                                            const std::vector<agent::SeenRevision>& pages) {
  // The old set goes first, so pages missing from the new list do not linger. If an insert then
  // fails, only the caller's rollback brings the old set back, which is why this must not run
  // outside a transaction.
  auto cleared = execute(c, "DELETE FROM seen_pages WHERE conversation = ?1", conversation);
  if (!cleared) return fail(std::move(cleared.error()));
  for (const agent::SeenRevision& page : pages) {
    // OR REPLACE lets a later entry take the place of an earlier one that collides with it on a
    // unique key, instead of failing. SQLite integers are signed 64-bit, so a larger revision is
    // stored as INT64_MAX and does not turn negative.
    auto added = execute(c, "INSERT OR REPLACE INTO seen_pages (conversation, vault, path, rev) VALUES (?1, ?2, ?3, ?4)",
                         conversation, page.vault.to_string(), page.path,
                         static_cast<std::int64_t>(std::min<std::uint64_t>(page.rev, INT64_MAX)));
    if (!added) return fail(std::move(added.error()));
  }
  return {};
}

// Only the object forms: the message, and each of its parts.
bool object_forms(std::string_view text) {
  // A message such as {"role":"user","content":"hi"} is refused, because its content is no array.
  // An empty array passes; load_raw_messages decides about empty messages itself.
  auto value = json::parse_or_discard(text);
  if (value.is_discarded() || !value.is_object()) return false;
  const auto content = value.find("content");
  if (content == value.end() || !content->is_array()) return false;
  for (const auto& part : *content) {
    if (!part.is_object()) return false;
  }
  return true;
}

}  // namespace

// Whole seconds in UTC with a "Z" give texts of one width, so comparing them as text orders them
// by time. ORDER BY updated and sort_summaries_newest_first depend on that. Two times within the
// same second are equal.
std::string chat_time_text() {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return codec::format_rfc3339(now, codec::FractionDigits::none, codec::UtcSuffix::z);
}

nlohmann::json stored_json(std::string_view text) {
  if (text == "[]") return nlohmann::json::array();  // what most rows hold
  // The depth is counted on the text before parsing, so an over-deep value is never built. Text
  // that is too deep or unreadable becomes an empty array, and one bad row does not fail a whole
  // history. Readable JSON comes back as it is, even when it is not an array.
  if (json_depth(text) > max_json_depth) return nlohmann::json::array();
  auto value = json::parse_or_discard(text);
  if (value.is_discarded()) return nlohmann::json::array();
  return value;
}

// ---- conversations ----

asio::awaitable<Result<void, ShellError>> create_conversation(SharedChatDb db, ConversationSummary summary) {
  auto work = [s = std::move(summary)](Connection& c) -> Result<void, ShellError> {
    // ?6 is used twice, so a new conversation starts with equal created and updated times. The
    // summary's mirror fields are not written here; set_mirror_state stores them.
    auto done = execute(c,
                        "INSERT INTO conversations (id, title, vault, space, endpoint, created, updated) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)",
                        s.id, s.title, s.vault, s.space, s.endpoint, s.updated_at);
    if (!done) return fail(std::move(done.error()));
    return {};
  };
  co_return co_await db->run(std::move(work));
}

asio::awaitable<Result<ConversationSummary, ShellError>> load_conversation(SharedChatDb db, std::string id) {
  auto work = [id = std::move(id)](Connection& c) -> Result<ConversationSummary, ShellError> {
    auto row = bound(c, "SELECT " + std::string(conversation_columns) + " FROM conversations WHERE id = ?1", id);
    if (!row) return fail(std::move(row.error()));
    auto found = row->step();
    if (!found) return fail(db_error(found.error()));
    // No row is reported as not_found, apart from a failed step, which keeps the database's error.
    if (!*found) return fail(no_conversation(id));
    return conversation_from_row(*row);
  };
  co_return co_await db->run(std::move(work));
}

asio::awaitable<Result<std::vector<ConversationSummary>, ShellError>> list_conversations(SharedChatDb db) {
  auto work = [](Connection& c) -> Result<std::vector<ConversationSummary>, ShellError> {
    // `updated` is a text column compared as text; conversations with the same second come in no
    // fixed order.
    auto rows = prepare(c, "SELECT " + std::string(conversation_columns) + " FROM conversations ORDER BY updated DESC");
    if (!rows) return fail(std::move(rows.error()));
    return rows_of<ConversationSummary>(*rows, conversation_from_row);
  };
  co_return co_await db->run(std::move(work));
}

asio::awaitable<Result<void, ShellError>> set_conversation_title(SharedChatDb db, std::string id, std::string title) {
  auto work = [id = std::move(id), title = std::move(title)](Connection& c) -> Result<void, ShellError> {
    // Renaming also moves the conversation's time, so it rises to the top of the list. An unknown
    // id changes no row and still succeeds, unlike in set_conversation_endpoint.
    auto done = execute(c, "UPDATE conversations SET title = ?2, updated = ?3 WHERE id = ?1", id, title,
                        chat_time_text());
    if (!done) return fail(std::move(done.error()));
    return {};
  };
  co_return co_await db->run(std::move(work));
}

asio::awaitable<Result<void, ShellError>> set_conversation_endpoint(SharedChatDb db, std::string id,
                                                                    std::string endpoint) {
  auto work = [id = std::move(id), endpoint = std::move(endpoint)](Connection& c) -> Result<void, ShellError> {
    // The time is left alone, so choosing another endpoint does not reorder the list.
    auto changed = execute(c, "UPDATE conversations SET endpoint = ?2 WHERE id = ?1", id, endpoint);
    if (!changed) return fail(std::move(changed.error()));
    // SQLite counts the rows an UPDATE matches, even when the new value equals the old one, so 0
    // means that the id is unknown and not that nothing differed.
    if (*changed == 0) return fail(no_conversation(id));
    return {};
  };
  co_return co_await db->run(std::move(work));
}

asio::awaitable<Result<void, ShellError>> delete_conversation(SharedChatDb db, std::string id) {
  auto work = [id = std::move(id)](Connection& c) -> Result<void, ShellError> {
    // Names only the conversations row; what happens to its messages, uploads and seen pages is up
    // to the schema.
    auto changed = execute(c, "DELETE FROM conversations WHERE id = ?1", id);
    if (!changed) return fail(std::move(changed.error()));
    if (*changed == 0) return fail(no_conversation(id));
    return {};
  };
  co_return co_await db->run(std::move(work));
}

// ---- messages ----

Result<std::string, ShellError> raw_message_text(const agent::Message& message) {
  std::string raw;
  // Building or dumping the message can throw, for example on text that is not UTF-8. The
  // exception is turned into an error here, before a coroutine or the database is involved.
  try {
    raw = agent::message_json(message).dump();
  } catch (const std::exception& e) {
    return fail(ShellError::internal(std::string("json: ") + e.what()));
  }
  // load_raw_messages skips rows nested deeper than this, so such a message is refused now and
  // does not vanish from the conversation later.
  if (json_depth(raw) > max_json_depth) {
    return fail(ShellError::internal("json: recursion limit exceeded"));
  }
  return raw;
}

// How each of a tool message's calls ended: its id and whether it failed, with the failure's
// text; empty for any other message.
nlohmann::json tool_results_of(const agent::Message& message) {
  nlohmann::json out = nlohmann::json::array();
  for (const agent::Part& part : message.content) {
    const auto* result = std::get_if<agent::Part::ToolResult>(&part.value);
    if (!result) continue;
    // A failed call gives {"failed":true,"id":"c1","message":"..."}, and a successful one has no
    // "message". With no results the array is written as "[]", the exact text write_chat_messages
    // looks for.
    nlohmann::json item{{"failed", result->is_error}, {"id", result->call_id}};
    if (result->is_error) item["message"] = result->content;
    out.push_back(std::move(item));
  }
  return out;
}

asio::awaitable<Result<void, ShellError>> append_chat_message(SharedChatDb db, std::string conversation,
                                                              std::string role, std::string content,
                                                              nlohmann::json citations, nlohmann::json tool_calls,
                                                              const agent::Message& message,
                                                              std::optional<std::string> error,
                                                              std::optional<std::vector<agent::SeenRevision>> seen) {
  // `message` is a reference and is read in full before the first suspension; the lambda below
  // holds only the texts made from it. The caller must keep it alive until the coroutine has
  // started running.
  auto raw = raw_message_text(message);
  if (!raw) co_return fail(std::move(raw.error()));
  std::string results = compact(tool_results_of(message));
  // Reading back would turn over-deep citations or tool calls into an empty array, so they are
  // refused before anything is written.
  if (json_depth(compact(citations)) > max_json_depth || json_depth(compact(tool_calls)) > max_json_depth) {
    co_return fail(ShellError::internal("json: recursion limit exceeded"));
  }
  auto work = [conversation = std::move(conversation), role = std::move(role),
                              content = std::move(content), citations = std::move(citations),
                              tool_calls = std::move(tool_calls), results = std::move(results),
                              raw = std::move(*raw), error = std::move(error),
                              seen = std::move(seen)](Connection& c) -> Result<void, ShellError> {
    // Taken once, so the message and its conversation carry the same time.
    const std::string at = chat_time_text();
    // The message and the conversation's time land together, with one commit (one sync) between them.
    auto body = [&]() -> Result<void, ShellError> {
      auto inserted = execute(c,
                              "INSERT INTO messages (conversation, role, content, citations, tool_calls, raw, at, "
                              "tool_results, error) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                              conversation, role, content, compact(citations), compact(tool_calls), raw, at, results,
                              error);
      if (!inserted) return fail(std::move(inserted.error()));
      auto moved = execute(c, "UPDATE conversations SET updated = ?2 WHERE id = ?1", conversation, at);
      if (!moved) return fail(std::move(moved.error()));
      // An absent `seen` leaves the stored pages as they are; a present but empty list clears
      // them.
      if (seen) return replace_seen_pages(c, conversation, *seen);
      return {};
    };
    // An immediate transaction takes the write lock at its start, so it cannot read first and then
    // fail to get the lock for its writes. A failure in the body also undoes the message already
    // inserted.
    return sqlite::in_transaction(c, sqlite::TransactionKind::immediate, body, db_error);
  };
  co_return co_await db->run(std::move(work));
}

asio::awaitable<bool> store_turn_message(SharedChatDb db, std::string conversation, std::string role,
                                         std::string content, nlohmann::json citations, nlohmann::json tool_calls,
                                         const agent::Message& message, std::optional<std::string> error,
                                         std::optional<std::vector<agent::SeenRevision>> seen) {
  // `conversation` and `role` are copied, not moved, because the warning below still names them.
  // The caller learns of a failure only through false; the reason goes to the log.
  auto stored = co_await append_chat_message(std::move(db), conversation, role, std::move(content),
                                             std::move(citations), std::move(tool_calls), message, std::move(error),
                                             std::move(seen));
  if (stored) co_return true;
  log::warn("nimbrel_lib::commands::chat", "chat message not stored",
            {{"conversation", conversation}, {"role", role}, {"error", stored.error().message()}});
  co_return false;
}

asio::awaitable<Result<std::vector<agent::Message>, ShellError>> load_raw_messages(SharedChatDb db,
                                                                                  std::string conversation) {
  auto work = [conversation = std::move(conversation)](
                                 Connection& c) -> Result<std::vector<agent::Message>, ShellError> {
    // The insert gives no id, so the ids SQLite assigns put the messages in the order they were
    // stored.
    auto rows = bound(c, "SELECT raw FROM messages WHERE conversation = ?1 ORDER BY id", conversation);
    if (!rows) return fail(std::move(rows.error()));
    auto texts = rows_of<std::string>(*rows, [](const Statement& row) { return text_at(row, 0); });
    if (!texts) return fail(std::move(texts.error()));
    std::vector<agent::Message> messages;
    for (const auto& text : *texts) {
      // A row that is too deep or not in the object form is passed over, and the rest of the
      // conversation still loads. The depth test comes first, so over-deep text is not parsed.
      if (json_depth(text) > max_json_depth || !object_forms(text)) continue;
      auto message = agent::message_from_text(text);
      // An assistant message without parts is left out, while other roles may be empty. The result
      // can therefore be shorter than the table, and its positions do not match the row offsets
      // load_chat_messages_from takes.
      if (message && !(message->role == agent::Role::assistant && message->content.empty())) {
        messages.push_back(std::move(*message));
      }
    }
    return messages;
  };
  co_return co_await db->run(std::move(work));
}

asio::awaitable<Result<std::vector<ChatMessageRow>, ShellError>> load_chat_messages(SharedChatDb db,
                                                                                   std::string conversation) {
  auto work = [conversation = std::move(conversation)](
                                 Connection& c) -> Result<std::vector<ChatMessageRow>, ShellError> {
    auto rows = bound(c,
                      "SELECT role, content, citations, tool_calls, error FROM messages WHERE conversation = ?1 "
                      "ORDER BY id",
                      conversation);
    if (!rows) return fail(std::move(rows.error()));
    // The query selects no time, so `at` stays empty in these rows.
    return rows_of<ChatMessageRow>(*rows, [](const Statement& row) { return read_message_row(row, false); });
  };
  co_return co_await db->run(std::move(work));
}

asio::awaitable<Result<void, ShellError>> write_chat_messages(SharedChatDb db, std::string conversation,
                                                              json::TextWriter& out) {
  // `out` is captured by reference and must outlive the run. Rows are written as they are read, so
  // the whole history is not held as JSON values. After a failure the array is left open, and the
  // caller has to discard what was written.
  auto work = [conversation = std::move(conversation), &out](Connection& c) -> Result<void, ShellError> {
    auto rows = bound(c,
                      "SELECT role, content, citations, tool_calls, tool_results, error FROM messages "
                      "WHERE conversation = ?1 ORDER BY id",
                      conversation);
    if (!rows) return fail(std::move(rows.error()));
    // What stored_json reads, as its value is written: most stored texts already are that text.
    const auto stored = [&](std::string_view text) {
      // Text already in compact form and within the depth limit is copied without being parsed.
      // Anything else goes through stored_json, so over-deep or broken text comes out as [].
      if (json::is_written_compact(text, max_json_depth)) {
        out.written(text);
      } else {
        out.value(stored_json(text));
      }
    };
    out.begin_array();
    while (true) {
      auto more = rows->step();
      if (!more) return fail(db_error(more.error()));
      if (!*more) break;
      // Read in the order read_message_row reads, so that the same column fails first.
      auto citations = text_view_at(*rows, 2);
      if (!citations) return fail(std::move(citations.error()));
      auto tool_calls = text_view_at(*rows, 3);
      if (!tool_calls) return fail(std::move(tool_calls.error()));
      auto role = text_view_at(*rows, 0);
      if (!role) return fail(std::move(role.error()));
      auto content = text_view_at(*rows, 1);
      if (!content) return fail(std::move(content.error()));
      auto tool_results = text_view_at(*rows, 4);
      if (!tool_results) return fail(std::move(tool_results.error()));
      auto error = optional_text_at(*rows, 5);
      if (!error) return fail(std::move(error.error()));
      // Begun only once the row's columns have been read, so a bad column does not leave a
      // half-written object. The views expire at the next step, so the object has to be finished
      // within this turn of the loop.
      out.begin_object();
      out.key("citations");
      stored(*citations);
      out.key("content");
      out.string(*content);
      // The keys stay in byte order, as every other answer writes them.
      if (*error) {
        out.key("error");
        out.string(**error);
      }
      out.key("role");
      out.string(*role);
      out.key("toolCalls");
      stored(*tool_calls);
      // Only a tool message has results: the other rows answer as they always have.
      if (*tool_results != "[]") {
        out.key("toolResults");
        stored(*tool_results);
      }
      out.end_object();
    }
    out.end_array();
    return {};
  };
  co_return co_await db->run(std::move(work));
}

asio::awaitable<Result<std::vector<ChatMessageRow>, ShellError>> load_chat_messages_from(SharedChatDb db,
                                                                                        std::string conversation,
                                                                                        std::uint64_t from) {
  auto work = [conversation = std::move(conversation),
                              from](Connection& c) -> Result<std::vector<ChatMessageRow>, ShellError> {
    // SQLite accepts OFFSET only together with LIMIT, and -1 means no limit. With `from` 3 the
    // first three messages are skipped and the fourth comes first; a `from` past the end gives an
    // empty list. The clamp to INT64_MAX matters because a negative offset counts as 0 and would
    // return the whole conversation.
    auto rows = bound(c,
                      "SELECT role, content, citations, tool_calls, error, at FROM messages WHERE conversation = ?1 "
                      "ORDER BY id LIMIT -1 OFFSET ?2",
                      conversation, static_cast<std::int64_t>(std::min<std::uint64_t>(from, INT64_MAX)));
    if (!rows) return fail(std::move(rows.error()));
    return rows_of<ChatMessageRow>(*rows, [](const Statement& row) { return read_message_row(row, true); });
  };
  co_return co_await db->run(std::move(work));
}

// ---- pages seen ----

asio::awaitable<Result<std::vector<agent::SeenRevision>, ShellError>> load_seen_pages(SharedChatDb db,
                                                                                     std::string conversation) {
  auto work = [conversation = std::move(conversation)](
                  Connection& c) -> Result<std::vector<agent::SeenRevision>, ShellError> {
    // The order of rowid gives the pages back as replace_seen_pages inserted them.
    auto rows = bound(c, "SELECT vault, path, rev FROM seen_pages WHERE conversation = ?1 ORDER BY rowid", conversation);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<agent::SeenRevision> out;
    while (true) {
      auto more = rows->step();
      if (!more) return fail(db_error(more.error()));
      if (!*more) return out;
      auto vault = text_view_at(*rows, 0);
      if (!vault) return fail(std::move(vault.error()));
      auto path = text_at(*rows, 1);
      if (!path) return fail(std::move(path.error()));
      auto rev = integer_at(*rows, 2);
      if (!rev) return fail(std::move(rev.error()));
      auto id = codec::Ulid::parse(*vault);
      // A row whose vault is no ULID or whose revision is negative is skipped, not reported.
      // Without the sign test, -1 would be cast to 18446744073709551615 and look like the newest
      // revision possible.
      if (!id || *rev < 0) continue;
      out.push_back({*id, std::move(*path), static_cast<std::uint64_t>(*rev)});
    }
  };
  co_return co_await db->run(std::move(work));
}

asio::awaitable<Result<void, ShellError>> store_seen_pages(SharedChatDb db, std::string conversation,
                                                           std::vector<agent::SeenRevision> pages) {
  auto work = [conversation = std::move(conversation), pages = std::move(pages)](Connection& c) -> Result<void, ShellError> {
    auto body = [&]() -> Result<void, ShellError> {
      // The check runs in the same transaction as the write, so the conversation cannot be deleted
      // between the two.
      auto known = bound(c, "SELECT 1 FROM conversations WHERE id = ?1", conversation);
      if (!known) return fail(std::move(known.error()));
      auto found = known->step();
      if (!found) return fail(db_error(found.error()));
      // An unknown conversation is no error here: nothing is stored, and the call succeeds.
      if (!*found) return {};
      return replace_seen_pages(c, conversation, pages);
    };
    return sqlite::in_transaction(c, sqlite::TransactionKind::immediate, body, db_error);
  };
  co_return co_await db->run(std::move(work));
}

// ---- uploads ----

asio::awaitable<Result<void, ShellError>> store_upload(SharedChatDb db, std::string id, std::string conversation,
                                                       std::string name, std::string mime,
                                                       std::vector<std::uint8_t> bytes) {
  auto work = [id = std::move(id), conversation = std::move(conversation), name = std::move(name),
                              mime = std::move(mime),
                              bytes = std::move(bytes)](Connection& c) -> Result<void, ShellError> {
    // The bytes are bound as a span, to be stored as a blob; load_uploads refuses a column of
    // another type. The conversation's time does not move with an upload.
    auto done = execute(c,
                        "INSERT INTO uploads (id, conversation, name, mime, bytes, at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                        id, conversation, name, mime, std::span<const std::uint8_t>(bytes), chat_time_text());
    if (!done) return fail(std::move(done.error()));
    return {};
  };
  co_return co_await db->run(std::move(work));
}

asio::awaitable<Result<std::vector<ChatUpload>, ShellError>> load_uploads(SharedChatDb db, std::string conversation) {
  auto work = [conversation = std::move(conversation)](
                                 Connection& c) -> Result<std::vector<ChatUpload>, ShellError> {
    // Reads the full bytes of the conversation's uploads into memory, in the order they were
    // stored.
    auto rows = bound(c, "SELECT id, name, mime, bytes FROM uploads WHERE conversation = ?1 ORDER BY rowid",
                      conversation);
    if (!rows) return fail(std::move(rows.error()));
    return rows_of<ChatUpload>(*rows, [](const Statement& row) -> Result<ChatUpload, ShellError> {
      ChatUpload upload;
      auto id = text_at(row, 0);
      if (!id) return fail(std::move(id.error()));
      auto name = text_at(row, 1);
      if (!name) return fail(std::move(name.error()));
      auto mime = text_at(row, 2);
      if (!mime) return fail(std::move(mime.error()));
      // Asked before the bytes are read, so that a wrong type is reported in this store's wording,
      // as for the other columns.
      if (auto type = column_of(row, 3, {ColumnType::blob}); !type) return fail(std::move(type.error()));
      auto bytes = row.column_blob(3);
      if (!bytes) return fail(db_error(bytes.error()));
      return ChatUpload{std::move(*id), std::move(*name), std::move(*mime), std::move(*bytes)};
    });
  };
  co_return co_await db->run(std::move(work));
}

// ---- mirror state ----

asio::awaitable<Result<MirrorState, ShellError>> mirror_state(SharedChatDb db, std::string conversation) {
  auto work = [conversation = std::move(conversation)](Connection& c) -> Result<MirrorState, ShellError> {
    auto row = bound(c,
                     "SELECT mirror, mirror_server, server_conversation, mirrored_messages, mirrored_uploads "
                     "FROM conversations WHERE id = ?1",
                     conversation);
    if (!row) return fail(std::move(row.error()));
    auto found = row->step();
    if (!found) return fail(db_error(found.error()));
    // Reading the state of an unknown conversation is not_found, whereas set_mirror_state on one
    // changes no row and succeeds.
    if (!*found) return fail(no_conversation(conversation));
    auto mirror = integer_at(*row, 0);
    if (!mirror) return fail(std::move(mirror.error()));
    auto server = optional_text_at(*row, 1);
    if (!server) return fail(std::move(server.error()));
    auto copy = optional_text_at(*row, 2);
    if (!copy) return fail(std::move(copy.error()));
    auto messages = integer_at(*row, 3);
    if (!messages) return fail(std::move(messages.error()));
    auto uploads = integer_at(*row, 4);
    if (!uploads) return fail(std::move(uploads.error()));
    // The counts are cast back from the signed form in which set_mirror_state stores them. The two
    // casts undo each other, so a count comes back unchanged over the full 64-bit range.
    return MirrorState{*mirror != 0, std::move(*server), std::move(*copy), static_cast<std::uint64_t>(*messages),
                       static_cast<std::uint64_t>(*uploads)};
  };
  co_return co_await db->run(std::move(work));
}

asio::awaitable<Result<void, ShellError>> set_mirror_state(SharedChatDb db, std::string conversation,
                                                           MirrorState state) {
  auto work = [conversation = std::move(conversation),
                              state = std::move(state)](Connection& c) -> Result<void, ShellError> {
    // The five columns are overwritten together. To change one of them, load the state with
    // mirror_state, alter it and store it whole, or the others are lost. The conversation's time
    // stays as it was, so mirroring does not reorder the list.
    auto done = execute(c,
                        "UPDATE conversations SET mirror = ?2, mirror_server = ?3, server_conversation = ?4, "
                        "mirrored_messages = ?5, mirrored_uploads = ?6 WHERE id = ?1",
                        conversation, state.mirror ? 1 : 0, state.mirror_server, state.server_conversation,
                        static_cast<std::int64_t>(state.mirrored_messages),
                        static_cast<std::int64_t>(state.mirrored_uploads));
    if (!done) return fail(std::move(done.error()));
    return {};
  };
  co_return co_await db->run(std::move(work));
}

}  // namespace nimbrel::app::chat
