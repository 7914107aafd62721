#pragma once
// A vault's search database (app-side "index.db"): its schema, and the handle
// through which every reader and writer reaches its one connection.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "libs/contracts/search_error.h"
#include "platform/base/result.h"
#include "platform/runtime/guarded.h"
#include "platform/sqlite/connection.h"

namespace nimbrel::search {

using contracts::SearchError;

// The search tables. Every statement creates its object only when missing, so
// running the script on an existing database changes nothing. search_journal
// ties the stored revisions to the store journal they count in.
inline constexpr std::string_view search_schema = R"sql(
CREATE TABLE IF NOT EXISTS search_state (
  vault TEXT PRIMARY KEY,
  rev INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS search_pages (
  vault TEXT NOT NULL,
  path TEXT NOT NULL,
  title TEXT NOT NULL,
  kind TEXT NOT NULL,
  fm_type TEXT,
  fm_area TEXT,
  fm_tags TEXT NOT NULL DEFAULT '[]',
  fm_updated TEXT,
  PRIMARY KEY (vault, path)
);
CREATE TABLE IF NOT EXISTS search_sections (
  id INTEGER PRIMARY KEY,
  vault TEXT NOT NULL,
  path TEXT NOT NULL,
  title TEXT NOT NULL,
  heading TEXT,
  level INTEGER NOT NULL,
  part INTEGER NOT NULL,
  start_line INTEGER NOT NULL,
  end_line INTEGER NOT NULL,
  words INTEGER NOT NULL,
  body TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS search_sections_page ON search_sections (vault, path);
CREATE VIRTUAL TABLE IF NOT EXISTS search_fts USING fts5(
  title, heading, body,
  content='search_sections', content_rowid='id',
  tokenize='unicode61 remove_diacritics 2'
);
CREATE TABLE IF NOT EXISTS search_journal (
  vault TEXT PRIMARY KEY,
  journal_id TEXT NOT NULL
);
)sql";

// One connection behind a lock. A lock that a failed holder left poisoned is
// taken over and used: the database itself is kept whole by its transactions.
// A database in a file also lends read connections to the same file, opened on
// first use, so that one large query can be split over threads.
class SearchIndex {
 public:
  explicit SearchIndex(sqlite::Connection connection, std::filesystem::path file = {})
      : db_(Held{std::move(connection), std::move(file), {}, false}) {}

  // Runs body(connection) holding the lock, on the calling thread.
  template <class F>
  auto with_connection(F&& body) -> std::invoke_result_t<F, sqlite::Connection&> {
    auto lock = db_.lock();
    auto& held = lock ? *lock : lock.error().guard();
    return std::forward<F>(body)(held->db);
  }

  // Runs body(connection, readers) holding the lock: readers() opens, on its
  // first call, the read connections this body alone may use, one thread each;
  // none when the database has no file or they cannot be opened.
  using Readers = std::function<std::span<sqlite::Connection>()>;
  template <class F>
  auto with_readers(F&& body) -> std::invoke_result_t<F, sqlite::Connection&, const Readers&> {
    auto lock = db_.lock();
    auto& held = lock ? *lock : lock.error().guard();
    const Readers lend = [&held] { return readers(*held); };
    return std::forward<F>(body)(held->db, lend);
  }

 private:
  struct Held {
    sqlite::Connection db;
    std::filesystem::path file;
    std::vector<sqlite::Connection> readers;
    bool tried = false;
  };
  static std::span<sqlite::Connection> readers(Held& held);

  runtime::Guarded<Held> db_;
};

using SearchIndexHandle = std::shared_ptr<SearchIndex>;

// FTS5's "automerge": how many segments of one level wait before they are
// merged into one. With FTS5's own 4, writing a catch-up took 12 % more
// instructions than with 8; queries over the segments 8 leaves were no slower
// (2 % fewer instructions).
inline constexpr int search_fts_automerge = 8;

// The size of the connection's cache of prepared statements.
inline constexpr std::size_t search_statement_cache = 16;

// A failure of the index database: the index case with SQLite's text.
SearchError index_error(const sqlite::Error& error);

// PRAGMA user_version once the whole schema and the full-text settings are in
// place: a database that has it runs no schema statement. Raise it whenever the
// schema gains an object or a setting.
inline constexpr std::int64_t search_schema_level = 1;

// Read connections a search index lends at most.
inline constexpr std::size_t search_index_readers = 3;

// Takes the open connection (and the file it is on, when there is one), sets a 5000 ms busy timeout and, unless the
// database is at search_schema_level, runs the schema, stores
// search_fts_automerge in the full-text table's settings where it is not there
// yet and sets the level, in one transaction.
// On failure the connection is closed and the error is the index case with
// SQLite's text.
Result<SearchIndexHandle, SearchError> init_search_schema(sqlite::Connection connection,
                                                          std::filesystem::path file = {});

// How the database file is opened: write-ahead log, synchronous NORMAL. The
// index is derived from the store and its revision commits with its rows, so a
// power cut that undoes the last commits only makes the next catch-up take
// those changes in again; the fsync at every commit is spared.
sqlite::OpenOptions search_open_options();

// Opens (creating when missing) the database file with search_open_options and
// hands it to init_search_schema.
Result<SearchIndexHandle, SearchError> open_search_index(const std::filesystem::path& file);

}  // namespace nimbrel::search
