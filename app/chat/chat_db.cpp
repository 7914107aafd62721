/*
 * Opens the SQLite file behind the chat store and brings its tables to the current shape before
 * the connection is used. Opening runs in a fixed order: parent folder, connection, mapping,
 * tables, then columns an older file lacks. The eager path does this on the caller's thread, while
 * the lazy one keeps just the path and leaves the opening to the first unit of work on the store's
 * single worker thread. The mutex guards both the connection and the poisoned flag, and the worker
 * must end before either is destroyed.
 */
#include "app/chat/chat_db.h"

#include <array>
#include <string_view>
#include <system_error>
#include <thread>


namespace nimbrel::app {
namespace {

// Each statement is IF NOT EXISTS, so the script can run at every open, but it never alters a
// table that is already there. A column added here therefore also needs an entry in
// `added_columns`. The cascades work only because open_connection turns foreign keys on.
constexpr std::string_view schema = R"(CREATE TABLE IF NOT EXISTS conversations (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  vault TEXT,
  space TEXT,
  endpoint TEXT NOT NULL,
  created TEXT NOT NULL,
  updated TEXT NOT NULL,
  mirror INTEGER NOT NULL DEFAULT 0,
  mirror_server TEXT,
  server_conversation TEXT,
  mirrored_messages INTEGER NOT NULL DEFAULT 0,
  mirrored_uploads INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  conversation TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  citations TEXT NOT NULL,
  tool_calls TEXT NOT NULL,
  raw TEXT NOT NULL,
  at TEXT NOT NULL,
  tool_results TEXT NOT NULL DEFAULT '[]',
  error TEXT
);
CREATE INDEX IF NOT EXISTS messages_conversation ON messages(conversation, id);
CREATE TABLE IF NOT EXISTS seen_pages (
  conversation TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  vault TEXT NOT NULL,
  path TEXT NOT NULL,
  rev INTEGER NOT NULL,
  PRIMARY KEY (conversation, vault, path)
);
CREATE TABLE IF NOT EXISTS uploads (
  id TEXT PRIMARY KEY,
  conversation TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  mime TEXT NOT NULL,
  bytes BLOB NOT NULL,
  at TEXT NOT NULL
);)";

struct AddedColumn {
  std::string_view table;
  std::string_view name;
  std::string_view definition;
};
// The mirror columns, the tool results and a turn's failure, which files written before
// them lack.
constexpr std::array<AddedColumn, 7> added_columns{{
    {"conversations", "mirror", "INTEGER NOT NULL DEFAULT 0"},
    {"conversations", "mirror_server", "TEXT"},
    {"conversations", "server_conversation", "TEXT"},
    {"conversations", "mirrored_messages", "INTEGER NOT NULL DEFAULT 0"},
    {"conversations", "mirrored_uploads", "INTEGER NOT NULL DEFAULT 0"},
    {"messages", "tool_results", "TEXT NOT NULL DEFAULT '[]'"},
    {"messages", "error", "TEXT"},
}};

// table_info gives one row for each column, with the name at index 1. A failed prepare or step
// also counts as absent: the caller then tries the ALTER, and that statement's error is what gets
// reported.
bool has_column(sqlite::Connection& db, std::string_view table, std::string_view column) {
  auto info = db.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!info) return false;
  while (true) {
    auto row = info->step();
    if (!row || !*row) return false;
    auto name = info->column_text(1);
    if (name && *name == column) return true;
  }
}

// Stops at the first failure. Columns added before it stay, and the next open skips them because
// has_column finds them.
Result<void, sqlite::Error> upgrade(sqlite::Connection& db) {
  for (const auto& column : added_columns) {
    if (has_column(db, column.table, column.name)) continue;
    // The first entry gives "ALTER TABLE conversations ADD COLUMN mirror INTEGER NOT NULL DEFAULT
    // 0". SQLite accepts a NOT NULL column here only with a non-null default, which existing rows
    // then take.
    std::string alter = "ALTER TABLE ";
    alter.append(column.table).append(" ADD COLUMN ");
    alter.append(column.name).append(" ").append(column.definition);
    if (auto done = db.exec(alter); !done) return done;
  }
  return {};
}

}  // namespace

ShellError db_error(const sqlite::Error& error) { return ShellError::internal("local database: " + error.message()); }

ChatDb::ChatDb(std::filesystem::path path, std::optional<sqlite::Connection> connection)
    : path_(std::move(path)), connection_(std::move(connection)) {}

// Jobs hold a plain `this`, so the thread has to be joined before the members go. There is no
// worker when no unit of work was ever run.
ChatDb::~ChatDb() {
  if (!worker_) return;
  worker_->stop();
  worker_->join();
}

runtime::BlockingPool& ChatDb::worker() {
  // Units of work may start on several threads at once, and call_once lets just one of them build
  // the pool.
  std::call_once(worker_made_, [this] { worker_ = std::make_unique<runtime::BlockingPool>(1); });
  return *worker_;
}

bool ChatDb::poisoned() {
  std::lock_guard lock(mutex_);
  return poisoned_;
}

Result<sqlite::Connection, ShellError> ChatDb::open_connection(const std::filesystem::path& path) {
  // A bare file name such as "local.db" has an empty parent path, for which there is no folder to
  // create.
  if (path.has_parent_path()) {
    std::error_code created;
    std::filesystem::create_directories(path.parent_path(), created);
    if (created) return fail(ShellError::from_io_error(created));
  }
  sqlite::OpenOptions options;
  options.foreign_keys = true;
  options.synchronous.reset();  // SQLite's own default
  auto connection = sqlite::Connection::open(path, options);
  if (!connection) return fail(db_error(connection.error()));
  // Pages are read through a mapping of the file: a long conversation is read without a copy
  // of every page into the cache (and without the cache's allocations).
  if (auto mapped = connection->exec("PRAGMA mmap_size = 268435456"); !mapped) return fail(db_error(mapped.error()));
  // Tables come before columns: in a new file the ALTER statements would otherwise name tables
  // that do not exist.
  if (auto made = connection->exec(schema); !made) return fail(db_error(made.error()));
  if (auto upgraded = upgrade(*connection); !upgraded) return fail(db_error(upgraded.error()));
  return std::move(*connection);
}

Result<std::shared_ptr<ChatDb>, ShellError> ChatDb::open(const std::filesystem::path& path) {
  auto connection = open_connection(path);
  if (!connection) return fail(std::move(connection.error()));
  // The constructor is private, so std::make_shared cannot reach it.
  return std::shared_ptr<ChatDb>(new ChatDb(path, std::move(*connection)));
}

std::shared_ptr<ChatDb> ChatDb::open_at_first_use(std::filesystem::path path) {
  return std::shared_ptr<ChatDb>(new ChatDb(std::move(path), std::nullopt));
}

// Opens nothing, so a bad path or file shows up as the error of the first `run`, not here.
runtime::asio::awaitable<Result<std::shared_ptr<ChatDb>, ShellError>> open_chat_db(std::filesystem::path path) {
  co_return ChatDb::open_at_first_use(std::move(path));
}

}  // namespace nimbrel::app
