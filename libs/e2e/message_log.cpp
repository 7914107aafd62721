// The engine's message log: messages received, sent or told about, with the earlier
// versions of edited ones. Bodies are sealed with the state key; ids, senders, times,
// mentions, flags and notice texts are plain.
#include "libs/e2e/message_log.h"

#include <algorithm>

#include "libs/e2e/e2e_engine.h"
#include "libs/e2e/message_body.h"
#include "platform/json/reader.h"
#include "platform/sqlite/statement.h"
#include "platform/sqlite/transaction.h"

namespace nimbrel::e2e {

namespace {

// read_message_row reads these by position, 0 to 9, so a column added, dropped or moved here must
// change there too. The deleted mark is not among them: a query that must leave deleted messages
// out has to say so in its WHERE.
constexpr std::string_view message_columns =
    "conversation, id, sender, at, body, notice, text, mentions, edited_at, unreadable";

// A row that breaks a uniqueness rule of the table is skipped without an error, so the version
// stored first keeps its time and body. apply_edit and import_history both bind the six values in
// this order.
constexpr std::string_view version_insert =
    "INSERT OR IGNORE INTO e2e_versions (account, conversation, message, seq, at, body) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// A row as stored, with the body still sealed. It owns copies of its values, so the statement can
// be reset or stepped on before message_from_row opens the body.
struct MessageRow {
  std::string conversation, id, sender, at;
  std::optional<sqlite::Blob> body;
  std::optional<std::string> notice, text;
  std::string mentions;
  std::optional<std::string> edited_at;
  bool unreadable = false;
};

E2eError log_storage_error(const sqlite::Error& error) { return E2eError::from_sqlite(error); }

// Reads one column of the current row and turns a sqlite error into the engine's own. An optional
// T is used for the columns that may be NULL.
template <class T>
Result<T, E2eError> log_column(const sqlite::Statement& statement, int index) {
  auto value = statement.column<T>(index);
  if (!value) return fail(log_storage_error(value.error()));
  return std::move(*value);
}

Result<MessageRow, E2eError> read_message_row(const sqlite::Statement& s) {
  MessageRow row;
  auto conversation = log_column<std::string>(s, 0);
  auto id = log_column<std::string>(s, 1);
  auto sender = log_column<std::string>(s, 2);
  auto at = log_column<std::string>(s, 3);
  auto body = log_column<std::optional<sqlite::Blob>>(s, 4);
  auto notice = log_column<std::optional<std::string>>(s, 5);
  auto text = log_column<std::optional<std::string>>(s, 6);
  auto mentions = log_column<std::string>(s, 7);
  auto edited_at = log_column<std::optional<std::string>>(s, 8);
  auto unreadable = log_column<std::int64_t>(s, 9);
  // All ten reads are done by now, and the first failure in column order is the one reported. The
  // results may only be dereferenced after this loop.
  for (const E2eError* error :
       {conversation ? nullptr : &conversation.error(), id ? nullptr : &id.error(),
        sender ? nullptr : &sender.error(), at ? nullptr : &at.error(),
        body ? nullptr : &body.error(), notice ? nullptr : &notice.error(),
        text ? nullptr : &text.error(), mentions ? nullptr : &mentions.error(),
        edited_at ? nullptr : &edited_at.error(), unreadable ? nullptr : &unreadable.error()}) {
    if (error != nullptr) return fail(*error);
  }
  return MessageRow{std::move(*conversation), std::move(*id),       std::move(*sender),
                    std::move(*at),           std::move(*body),     std::move(*notice),
                    std::move(*text),         std::move(*mentions), std::move(*edited_at),
                    *unreadable != 0};
}

// Every row first, then nothing else: bodies are opened only once all rows are read.
template <class Row, class Read>
Result<std::vector<Row>, E2eError> read_all_rows(sqlite::Statement& statement, Read read) {
  std::vector<Row> rows;
  for (;;) {
    auto step = statement.step();
    if (!step) return fail(log_storage_error(step.error()));
    // False from step means that no row is left, so a query without matches gives an empty vector
    // and not an error. A failure midway drops the rows gathered so far.
    if (!*step) return rows;
    auto row = read(statement);
    if (!row) return fail(row.error());
    rows.push_back(std::move(*row));
  }
}

// Fails in two ways, both passed on unchanged: the sealed value does not open with this key, or
// the opened text does not read as a Body.
Result<Body, E2eError> open_body(const StateKey& key, const sqlite::Blob& sealed) {
  auto plain = open_sealed_value(key, sealed);
  if (!plain) return fail(plain.error());
  return Body::deserialize(
      std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
}

Result<crypto::ByteBuffer, E2eError> seal_body(const StateKey& key, const Body& body) {
  // The `edits` id is left out because the row this body goes into already names its message.
  // store_message does not come through here and seals the body as given.
  Body stored{body.text, body.refs, std::nullopt};
  const std::string text = stored.serialize();
  return seal_value(key, crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()),
                                          text.size()));
}

// A mentions column that does not parse counts as no mentions, so it cannot keep the message
// itself from being read.
std::vector<std::string> mentions_of_row(const std::string& text) {
  auto mentions = json::from_text<std::vector<std::string>>(text);
  return mentions ? std::move(*mentions) : std::vector<std::string>();
}

std::string compact_json(const nlohmann::json& value) {
  // The replace handler matters: by default dump throws on strings that are not valid UTF-8. An
  // indent of -1 keeps everything on one line.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<LocalMessage, E2eError> message_from_row(const StateKey& key, MessageRow row) {
  std::optional<Body> body;
  // A NULL body is normal, as for a notice or a deleted message. A body that is there but does not
  // open fails the whole message, and with it the page or export that asked for it.
  if (row.body) {
    auto opened = open_body(key, *row.body);
    if (!opened) return fail(opened.error());
    body = std::move(*opened);
  }
  LocalMessage message;
  // The plain text column counts only for a notice; every other message takes its text from the
  // opened body. With neither, the text stays empty.
  if (row.notice) {
    message.text = row.text.value_or("");
  } else if (body) {
    message.text = body->text;
  }
  if (body) message.refs = std::move(body->refs);
  message.mentions = mentions_of_row(row.mentions);
  if (row.notice) {
    auto notice = json::parse_or_discard(*row.notice);
    // A notice that is not valid JSON leaves the field unset, but the message still carries the
    // notice's plain text from above.
    if (!notice.is_discarded()) message.notice = std::move(notice);
  }
  message.id = std::move(row.id);
  message.conversation = std::move(row.conversation);
  message.sender = std::move(row.sender);
  message.at = std::move(row.at);
  message.edited_at = std::move(row.edited_at);
  message.unreadable = row.unreadable;
  return message;
}

// Prepares the statement through the connection's cache and binds the values in order, the first
// to ?1. A caller that stops before the rows run out resets the statement itself.
template <class... T>
Result<sqlite::Statement, E2eError> bound_statement(sqlite::Connection& conn, std::string_view sql,
                                                    const T&... values) {
  auto statement = conn.prepare_cached(sql);
  if (!statement) return fail(log_storage_error(statement.error()));
  if (auto bound = statement->bind_all(values...); !bound) return fail(log_storage_error(bound.error()));
  return std::move(*statement);
}

// For statements whose rows nobody reads. The number of changed rows is not passed on, so a caller
// cannot tell an UPDATE that matched nothing from one that changed a row.
template <class... T>
Result<void, E2eError> run_log_statement(sqlite::Connection& conn, std::string_view sql,
                                         const T&... values) {
  auto statement = bound_statement(conn, sql, values...);
  if (!statement) return fail(statement.error());
  if (auto done = statement->execute(); !done) return fail(log_storage_error(done.error()));
  return {};
}

// Runs `body` in a transaction of its own, or inside the caller's when one is open (the
// sync writes a stream item's rows, cursor and state together).
template <class F>
auto in_log_transaction(sqlite::Connection& conn, F&& body) -> std::invoke_result_t<F> {
  // Sqlite does not nest BEGIN, so an open transaction is joined. A failure is then only returned:
  // undoing the earlier writes is up to whoever opened the transaction.
  if (conn.in_transaction()) return body();
  // Immediate takes the write lock at the start. Bodies such as apply_edit read first and write
  // later, and a deferred transaction could find the database busy only at that later step.
  return sqlite::in_transaction(conn, sqlite::TransactionKind::immediate, std::forward<F>(body),
                                log_storage_error);
}

}  // namespace

Result<void, E2eError> E2eEngine::store_message(std::string_view conversation, std::string_view id,
                                                std::string_view sender, std::string_view at,
                                                const std::optional<Body>& body,
                                                const std::vector<std::string>& mentions,
                                                bool unreadable) {
  // Stays empty without a body and is then bound as NULL. Sealing comes before the statement runs,
  // so a failed seal writes nothing.
  std::optional<crypto::ByteBuffer> sealed;
  if (body) {
    const std::string text = body->serialize();
    auto value = seal_value(state_key_, crypto::ByteView(
                                            reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size()));
    if (!value) return fail(value.error());
    sealed = std::move(*value);
  }
  // Storing the same id again changes only the body and the unreadable flag; sender, time and
  // mentions stay as first stored. COALESCE keeps the old body when the new one is NULL. A message
  // first stored as unreadable without a body becomes readable once it is stored again with one.
  return run_log_statement(
      conn_,
      "INSERT INTO e2e_messages (account, conversation, id, sender, at, body, mentions, unreadable)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
      "ON CONFLICT(account, conversation, id) DO UPDATE SET body = COALESCE(excluded.body, body),\n"
      "unreadable = excluded.unreadable",
      account_, conversation, id, sender, at, sealed, compact_json(nlohmann::json(mentions)),
      unreadable);
}

Result<void, E2eError> E2eEngine::record_ciphertext(std::string_view conversation,
                                                    const std::vector<std::uint8_t>& digest,
                                                    const std::optional<std::string>& message) {
  // Here the stored value comes first in COALESCE, the reverse of store_message: the first known
  // message id stays. A digest recorded without an id, then with "a", then with "b" ends up with
  // "a".
  return run_log_statement(conn_,
                           "INSERT INTO e2e_ciphertexts (account, conversation, digest, message) VALUES (?1, ?2, ?3, ?4)\n"
                           "ON CONFLICT(account, conversation, digest) DO UPDATE SET message = COALESCE(message, excluded.message)",
                           account_, conversation, digest, message);
}

Result<bool, E2eError> E2eEngine::ciphertext_replayed(std::string_view conversation,
                                                      const std::vector<std::uint8_t>& digest, std::string_view id,
                                                      bool own) {
  auto statement = bound_statement(
      conn_, "SELECT message FROM e2e_ciphertexts WHERE account = ?1 AND conversation = ?2 AND digest = ?3",
      account_, conversation, digest);
  if (!statement) return fail(statement.error());
  auto found = statement->step();
  if (!found) return fail(log_storage_error(found.error()));
  // A digest that was never recorded is new, so it cannot be a replay.
  if (!*found) return false;
  auto message = log_column<std::optional<std::string>>(*statement, 0);
  // The column is read before the reset, which ends access to the row. Without the reset the
  // statement would keep its read open, because it stopped at a row and did not run to the end.
  statement->reset();
  if (!message) return fail(message.error());
  // The same ciphertext under the id it was recorded with is the same message seen again, not a
  // replay. Recorded for "a" and now arriving as "b", it is one.
  if (*message) return **message != id;
  // The digest is known but no message id was recorded with it. For the account's own message that
  // is accepted; from anyone else it counts as a replay.
  return !own;
}

Result<void, E2eError> E2eEngine::apply_edit(std::string_view conversation, std::string_view id,
                                             std::string_view seq, std::string_view edited_at,
                                             const Body& body) {
  // Keeping the old text as a version and replacing it belong in one transaction; otherwise a
  // failure between the two could leave a version of a text that is still current.
  return in_log_transaction(conn_, [&]() -> Result<void, E2eError> {
    auto statement = bound_statement(
        conn_,
        "SELECT body, at, edited_at FROM e2e_messages WHERE account = ?1 AND conversation = ?2 AND id = ?3 AND deleted = 0",
        account_, conversation, id);
    if (!statement) return fail(statement.error());
    auto found = statement->step();
    if (!found) return fail(log_storage_error(found.error()));
    // An edit of a message this log does not hold, or no longer: a deleted one keeps no text.
    if (!*found) return {};
    auto old_body = log_column<std::optional<sqlite::Blob>>(*statement, 0);
    auto at = log_column<std::string>(*statement, 1);
    auto old_edited_at = log_column<std::optional<std::string>>(*statement, 2);
    if (!old_body) return fail(old_body.error());
    if (!at) return fail(at.error());
    if (!old_edited_at) return fail(old_edited_at.error());
    statement->reset();
    // A message without a body, such as one that could not be read, has no earlier text to keep,
    // so its first edit adds no version.
    if (*old_body) {
      // The old body is copied still sealed, since both tables use the same state key. Its time is
      // when that text became current: for a message sent at 10:00 and edited at 10:05 and 10:09,
      // the versions carry 10:00 and 10:05, and the message row carries 10:09.
      if (auto r = run_log_statement(conn_, version_insert, account_, conversation, id, seq,
                                     old_edited_at->value_or(*at), **old_body);
          !r) {
        return r;
      }
    }
    auto sealed = seal_body(state_key_, body);
    if (!sealed) return fail(sealed.error());
    // The new body can be read even if the first one could not, so the unreadable flag is cleared
    // with it. The mentions column is left as it was.
    return run_log_statement(conn_,
                             "UPDATE e2e_messages SET body = ?1, edited_at = ?2, unreadable = 0\n"
                             "WHERE account = ?3 AND conversation = ?4 AND id = ?5",
                             *sealed, edited_at, account_, conversation, id);
  });
}

Result<std::optional<LocalMessage>, E2eError> E2eEngine::message(std::string_view conversation,
                                                                  std::string_view id) {
  // Unlike page, this does not filter on the deleted mark: a deleted message is still found, with
  // empty text and no refs. Only an id without a row gives an empty optional.
  auto statement = bound_statement(
      conn_,
      "SELECT " + std::string(message_columns) +
          " FROM e2e_messages WHERE account = ?1 AND conversation = ?2 AND id = ?3",
      account_, conversation, id);
  if (!statement) return fail(statement.error());
  auto found = statement->step();
  if (!found) return fail(log_storage_error(found.error()));
  if (!*found) return std::optional<LocalMessage>();
  auto row = read_message_row(*statement);
  statement->reset();
  if (!row) return fail(row.error());
  auto message = message_from_row(state_key_, std::move(*row));
  if (!message) return fail(message.error());
  return std::optional<LocalMessage>(std::move(*message));
}

Result<MessagePage, E2eError> E2eEngine::page(std::string_view conversation,
                                              const std::optional<std::string>& before,
                                              std::uint32_t limit) {
  // A limit of 0 still gives one message, and a limit above max_page_messages is cut to it without
  // an error.
  const std::uint32_t n = std::clamp<std::uint32_t>(limit, 1, max_page_messages);
  // Pages run by id, not by time, and `before` itself is left out; without it the page starts at
  // the newest id. One row more than the page holds is asked for, only to learn whether older
  // messages remain.
  auto statement = bound_statement(
      conn_,
      "SELECT " + std::string(message_columns) +
          " FROM e2e_messages WHERE account = ?1 AND conversation = ?2 AND deleted = 0\n"
          "AND (?3 IS NULL OR id < ?3) ORDER BY id DESC LIMIT ?4",
      account_, conversation, before, static_cast<std::int64_t>(n) + 1);
  if (!statement) return fail(statement.error());
  auto rows = read_all_rows<MessageRow>(*statement, read_message_row);
  if (!rows) return fail(rows.error());
  MessagePage page;
  // With ids 1 to 5, `before` 5 and a limit of 2, the rows are 4, 3 and 2. Three rows are more
  // than two, so `more` is true, and row 2 is dropped without being opened.
  page.more = rows->size() > n;
  for (std::size_t i = 0; i < rows->size() && i < n; ++i) {
    auto message = message_from_row(state_key_, std::move((*rows)[i]));
    if (!message) return fail(message.error());
    page.messages.push_back(std::move(*message));
  }
  // The query has to run newest first for LIMIT to keep the latest messages, but a page is handed
  // out oldest first: 3, 4 in the example above.
  std::reverse(page.messages.begin(), page.messages.end());
  return page;
}

Result<std::vector<LocalVersion>, E2eError> E2eEngine::message_versions(std::string_view conversation,
                                                                        std::string_view id) {
  struct VersionRow {
    std::string at;
    sqlite::Blob body;
  };
  auto statement = bound_statement(
      conn_,
      // By when each became current: the key of an edit made here ("{editedAt}-local") sorts
      // after the stream's positions of those made elsewhere.
      "SELECT at, body FROM e2e_versions WHERE account = ?1 AND conversation = ?2 AND message = ?3 ORDER BY at, seq",
      account_, conversation, id);
  // Holds only the replaced texts; the current one is in the message row. A message that is
  // unknown or was never edited gives an empty list.
  if (!statement) return fail(statement.error());
  auto rows = read_all_rows<VersionRow>(*statement, [](const sqlite::Statement& s) -> Result<VersionRow, E2eError> {
    auto at = log_column<std::string>(s, 0);
    if (!at) return fail(at.error());
    auto body = log_column<sqlite::Blob>(s, 1);
    if (!body) return fail(body.error());
    return VersionRow{std::move(*at), std::move(*body)};
  });
  if (!rows) return fail(rows.error());
  std::vector<LocalVersion> versions;
  for (VersionRow& row : *rows) {
    auto body = open_body(state_key_, row.body);
    // One version that does not open fails the whole call, so a caller never gets a list with a
    // silent gap.
    if (!body) return fail(body.error());
    versions.push_back({std::move(body->text), std::move(body->refs), std::move(row.at)});
  }
  return versions;
}

// A deleted message still exists here, because its row stays as a mark. import_history relies on
// that to keep a deleted message from coming back. After forget_through the row is gone and the
// answer is false.
Result<bool, E2eError> E2eEngine::message_exists(std::string_view conversation, std::string_view id) {
  auto statement = bound_statement(
      conn_, "SELECT 1 FROM e2e_messages WHERE account = ?1 AND conversation = ?2 AND id = ?3",
      account_, conversation, id);
  if (!statement) return fail(statement.error());
  auto found = statement->step();
  if (!found) return fail(log_storage_error(found.error()));
  statement->reset();
  return *found;
}

Result<std::optional<MessageOwner>, E2eError> E2eEngine::message_owner(std::string_view conversation,
                                                                       std::string_view id) {
  // Reads only plain columns, so it answers for deleted and unreadable messages too and needs no
  // state key.
  auto statement = bound_statement(
      conn_, "SELECT sender, deleted, unreadable FROM e2e_messages WHERE account = ?1 AND conversation = ?2 AND id = ?3",
      account_, conversation, id);
  if (!statement) return fail(statement.error());
  auto found = statement->step();
  if (!found) return fail(log_storage_error(found.error()));
  if (!*found) return std::optional<MessageOwner>();
  auto sender = log_column<std::string>(*statement, 0);
  auto deleted = log_column<std::int64_t>(*statement, 1);
  auto unreadable = log_column<std::int64_t>(*statement, 2);
  // All three columns are read before the reset, and their errors are looked at after it, so no
  // failure leaves the statement in the middle of a row.
  statement->reset();
  if (!sender) return fail(sender.error());
  if (!deleted) return fail(deleted.error());
  if (!unreadable) return fail(unreadable.error());
  return std::optional<MessageOwner>(MessageOwner{std::move(*sender), *deleted != 0, *unreadable != 0});
}

Result<void, E2eError> E2eEngine::delete_message(std::string_view conversation, std::string_view id) {
  return in_log_transaction(conn_, [&]() -> Result<void, E2eError> {
    // Earlier versions hold the message's older texts, so clearing the message row alone would
    // leave those behind.
    for (const std::string_view sql : {"DELETE FROM e2e_versions WHERE account = ?1 AND conversation = ?2 AND message = ?3",
                                       "DELETE FROM e2e_held WHERE account = ?1 AND conversation = ?2 AND id = ?3"}) {
      if (auto r = run_log_statement(conn_, sql, account_, conversation, id); !r) return r;
    }
    // The row is kept and only emptied: the mark hides it from page and makes apply_edit ignore
    // late edits. Sender, time and mentions remain, so message_owner can still answer.
    return run_log_statement(conn_,
                             "UPDATE e2e_messages SET deleted = 1, body = NULL, notice = NULL, text = NULL\n"
                             "WHERE account = ?1 AND conversation = ?2 AND id = ?3",
                             account_, conversation, id);
  });
}

// Removes everything up to and including `id`, by id order: through "b" takes "a" and "b" and
// leaves "c". Unlike delete_message it leaves no mark. The recorded ciphertext digests are not
// touched, so ciphertext_replayed still knows them.
Result<void, E2eError> E2eEngine::forget_through(std::string_view conversation, std::string_view id) {
  return in_log_transaction(conn_, [&]() -> Result<void, E2eError> {
    for (const std::string_view sql : {"DELETE FROM e2e_versions WHERE account = ?1 AND conversation = ?2 AND message <= ?3",
                                       "DELETE FROM e2e_held WHERE account = ?1 AND conversation = ?2 AND id <= ?3"}) {
      if (auto r = run_log_statement(conn_, sql, account_, conversation, id); !r) return r;
    }
    return run_log_statement(
        conn_, "DELETE FROM e2e_messages WHERE account = ?1 AND conversation = ?2 AND id <= ?3",
        account_, conversation, id);
  });
}

Result<History, E2eError> E2eEngine::export_history() {
  // Deleted messages stay behind: the hand-over has no deleted mark, so a new device would
  // show them again. Their earlier versions stay with them.
  auto messages_statement = bound_statement(
      conn_,
      "SELECT " + std::string(message_columns) +
          " FROM e2e_messages WHERE account = ?1 AND unreadable = 0 AND deleted = 0 ORDER BY conversation, id",
      account_);
  if (!messages_statement) return fail(messages_statement.error());
  auto rows = read_all_rows<MessageRow>(*messages_statement, read_message_row);
  if (!rows) return fail(rows.error());
  History history;
  for (MessageRow& row : *rows) {
    auto message = message_from_row(state_key_, std::move(row));
    if (!message) return fail(message.error());
    history.messages.push_back(std::move(*message));
  }

  struct VersionRow {
    std::string conversation, message, seq, at;
    sqlite::Blob body;
  };
  // NOT EXISTS leaves out only versions whose message is marked deleted. A version whose message
  // row is absent or unreadable still goes along, which an inner join on the exported messages
  // would lose.
  auto versions_statement = bound_statement(
      conn_,
      "SELECT v.conversation, v.message, v.seq, v.at, v.body FROM e2e_versions v WHERE v.account = ?1\n"
      "AND NOT EXISTS (SELECT 1 FROM e2e_messages m WHERE m.account = v.account\n"
      "AND m.conversation = v.conversation AND m.id = v.message AND m.deleted = 1) ORDER BY v.seq",
      account_);
  if (!versions_statement) return fail(versions_statement.error());
  auto versions = read_all_rows<VersionRow>(
      *versions_statement, [](const sqlite::Statement& s) -> Result<VersionRow, E2eError> {
        VersionRow row;
        // The order matches the first four columns of the SELECT; the sealed body follows as
        // column 4.
        std::string* texts[] = {&row.conversation, &row.message, &row.seq, &row.at};
        for (int i = 0; i < 4; ++i) {
          auto text = log_column<std::string>(s, i);
          if (!text) return fail(text.error());
          *texts[i] = std::move(*text);
        }
        auto body = log_column<sqlite::Blob>(s, 4);
        if (!body) return fail(body.error());
        row.body = std::move(*body);
        return row;
      });
  if (!versions) return fail(versions.error());
  for (VersionRow& row : *versions) {
    // Bodies leave here opened, because the state key is not part of the history; import_history
    // seals them again with the key of the engine that takes them in. The result therefore holds
    // plain message text.
    auto body = open_body(state_key_, row.body);
    if (!body) return fail(body.error());
    history.versions.push_back({std::move(row.conversation), std::move(row.message),
                                std::move(row.seq),
                                {std::move(body->text), std::move(body->refs), std::move(row.at)}});
  }
  return history;
}

Result<std::size_t, E2eError> E2eEngine::import_history(History history) {
  // Messages and versions go in under one transaction. The nested store_message and message_exists
  // calls use the same connection and so run inside it.
  return in_log_transaction(conn_, [&]() -> Result<std::size_t, E2eError> {
    std::size_t added = 0;
    for (LocalMessage& m : history.messages) {
      auto exists = message_exists(m.conversation, m.id);
      if (!exists) return fail(exists.error());
      // What this log already holds wins over the history, including a deleted mark. Importing the
      // same history twice adds nothing the second time and returns 0.
      if (*exists) continue;
      // A notice has no sealed body: its JSON and text go into their plain columns in the other
      // branch. All other messages pass through store_message and are sealed there.
      if (!m.notice) {
        const Body body{std::move(m.text), std::move(m.refs), std::nullopt};
        if (auto r = store_message(m.conversation, m.id, m.sender, m.at, body, m.mentions, false); !r) {
          return fail(r.error());
        }
        // store_message has no parameter for the edit time, so it is set by a second statement.
        // The ids are still intact, since only text and refs were moved out of `m`.
        if (m.edited_at) {
          if (auto r = run_log_statement(
                  conn_,
                  "UPDATE e2e_messages SET edited_at = ?1 WHERE account = ?2 AND conversation = ?3 AND id = ?4",
                  *m.edited_at, account_, m.conversation, m.id);
              !r) {
            return fail(r.error());
          }
        }
      } else if (auto r = run_log_statement(
                     conn_,
                     "INSERT OR IGNORE INTO e2e_messages (account, conversation, id, sender, at, notice, text) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                     account_, m.conversation, m.id, m.sender, m.at, compact_json(*m.notice), m.text);
                 !r) {
        return fail(r.error());
      }
      ++added;
    }
    // Versions are sealed anew and do not count towards the result, which is the number of
    // messages added. One that is already kept stays as it is.
    for (const VersionEntry& v : history.versions) {
      auto sealed = seal_body(state_key_, Body{v.version.text, v.version.refs, std::nullopt});
      if (!sealed) return fail(sealed.error());
      if (auto r = run_log_statement(conn_, version_insert, account_, v.conversation, v.message,
                                     v.seq, v.version.at, *sealed);
          !r) {
        return fail(r.error());
      }
    }
    return added;
  });
}

}  // namespace nimbrel::e2e
