#include "libs/vaultstore/vault_index.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "libs/contracts/vault_path.h"
#include "libs/vaultstore/index_columns.h"
#include "libs/vaultstore/io_error.h"
#include "platform/sqlite/kept_wal.h"
#include "platform/sqlite/schema.h"
#include "platform/sqlite/transaction.h"

namespace nimbrel::vaultstore {
namespace {

constexpr std::string_view schema =
    "CREATE TABLE IF NOT EXISTS store_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS files (path TEXT PRIMARY KEY, size INTEGER NOT NULL,"
    " mod_time INTEGER NOT NULL, hash TEXT NOT NULL, rev INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS journal (rev INTEGER PRIMARY KEY, op TEXT NOT NULL,"
    " path TEXT NOT NULL, from_path TEXT, hash TEXT, size INTEGER NOT NULL,"
    " at INTEGER NOT NULL, origin TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS journal_path ON journal(path);"
    "CREATE TABLE IF NOT EXISTS chunks (file_hash TEXT NOT NULL, seq INTEGER NOT NULL,"
    " hash TEXT NOT NULL, size INTEGER NOT NULL, offset INTEGER NOT NULL,"
    " PRIMARY KEY (file_hash, seq));"
    "CREATE INDEX IF NOT EXISTS chunks_hash ON chunks(hash);"
    // The prune looks every list's content up among the files: without this index SQLite
    // first copies every file's hash into a temporary one, at each open after an edit.
    "CREATE INDEX IF NOT EXISTS files_hash ON files(hash);"
    // The marks that tell an open to prune: a files row gone or given another content may
    // have left its list behind, and a new list stays pending until a files row names it.
    // No OR IGNORE inside: the statement that fires a trigger imposes its own conflict rule.
    "CREATE TRIGGER IF NOT EXISTS files_content_gone AFTER DELETE ON files BEGIN"
    " INSERT INTO store_meta(key, value) SELECT 'chunks_unpruned', '1'"
    " WHERE NOT EXISTS (SELECT 1 FROM store_meta WHERE key = 'chunks_unpruned'); END;"
    "CREATE TRIGGER IF NOT EXISTS files_content_changed AFTER UPDATE OF hash ON files"
    " WHEN old.hash IS NOT new.hash BEGIN"
    " INSERT INTO store_meta(key, value) SELECT 'chunks_unpruned', '1'"
    " WHERE NOT EXISTS (SELECT 1 FROM store_meta WHERE key = 'chunks_unpruned'); END;"
    "CREATE TRIGGER IF NOT EXISTS chunk_list_added AFTER INSERT ON chunks WHEN new.seq = 0 BEGIN"
    " INSERT INTO store_meta(key, value) SELECT 'chunk_list_pending:' || new.file_hash, '1'"
    " WHERE NOT EXISTS (SELECT 1 FROM store_meta WHERE key = 'chunk_list_pending:' || new.file_hash); END;"
    "CREATE TRIGGER IF NOT EXISTS files_content_added AFTER INSERT ON files BEGIN"
    " DELETE FROM store_meta WHERE key = 'chunk_list_pending:' || new.hash; END;"
    "CREATE TRIGGER IF NOT EXISTS files_content_named AFTER UPDATE OF hash ON files BEGIN"
    " DELETE FROM store_meta WHERE key = 'chunk_list_pending:' || new.hash; END;";

// PRAGMA user_version once every object above exists: an open that finds it runs no schema
// statement. Raise it whenever the schema gains an object: a file of a lower level runs the
// whole script once more, which adds what it lacks.
constexpr std::int64_t schema_level = 2;

// Whether a mark says that a chunk list may have no file: "chunks_unpruned", or a
// "chunk_list_pending:" key (";" follows ":" in byte order).
constexpr std::string_view select_prune_mark =
    "SELECT 1 FROM store_meta WHERE key = 'chunks_unpruned'"
    " OR (key >= 'chunk_list_pending:' AND key < 'chunk_list_pending;') LIMIT 1";
constexpr std::string_view delete_prune_marks =
    "DELETE FROM store_meta WHERE key = 'chunks_unpruned'"
    " OR (key >= 'chunk_list_pending:' AND key < 'chunk_list_pending;')";

// A write adds a few pages to the log: about twenty writes go by between its checkpoints.
constexpr int kept_wal_pages = 128;

constexpr std::string_view select_files = "SELECT path, size, mod_time, hash, rev FROM files";
constexpr std::int64_t max_i64 = std::numeric_limits<std::int64_t>::max();

// A stored modification time in milliseconds. Nanoseconds reach about 292 years either side of
// 1970; anything beyond reads as the epoch.
codec::UtcTime stored_time(std::int64_t millis) {
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  return millis > limit || millis < -limit ? codec::UtcTime{} : codec::UtcTime(std::chrono::milliseconds(millis));
}
std::uint64_t stored_rev(std::int64_t rev) { return rev < 0 ? 0 : static_cast<std::uint64_t>(rev); }

// The rows of a statement over select_files, each as an Entry; the first bad row fails all.
Result<std::vector<Entry>, StoreError> read_rows(sqlite::Statement& statement) {
  std::vector<Entry> entries;
  for (;;) {
    auto row = statement.step();
    if (!row) return fail(index_error(row.error()));
    if (!*row) break;
    auto path = statement.column_text(0);
    auto size = statement.column_int64(1);
    auto mod_time = statement.column_int64(2);
    auto hash = statement.column_text(3);
    auto rev = statement.column_int64(4);
    for (const sqlite::Error* error :
         {path ? nullptr : &path.error(), size ? nullptr : &size.error(),
          mod_time ? nullptr : &mod_time.error(), hash ? nullptr : &hash.error(),
          rev ? nullptr : &rev.error()}) {
      if (error != nullptr) return fail(index_error(*error));
    }
    auto entry = entry_from_row(std::move(*path), *size, *mod_time, *hash, *rev);
    if (!entry) return fail(entry.error());
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// The paths of a statement's rows (its first column) without the rest of a row, each with
// its size (the second column) for PathAndSize.
template <class Row>
Result<std::vector<Row>, StoreError> read_path_rows(sqlite::Statement& statement) {
  std::vector<Row> rows;
  for (;;) {
    auto row = statement.step();
    if (!row) return fail(index_error(row.error()));
    if (!*row) break;
    auto path = statement.column_text(0);
    if (!path) return fail(index_error(path.error()));
    if constexpr (std::is_same_v<Row, PathAndSize>) {
      auto size = statement.column_int64(1);
      if (!size) return fail(index_error(size.error()));
      rows.push_back({std::move(*path), *size < 0 ? 0 : static_cast<std::uint64_t>(*size)});
    } else {
      rows.push_back(std::move(*path));
    }
  }
  return rows;
}

}  // namespace

Result<sqlite::Connection, StoreError> VaultIndex::init_schema(const std::filesystem::path& file) {
  sqlite::OpenOptions options;
  options.uri = true;
  options.busy_timeout = std::chrono::milliseconds(5000);
  options.wal = true;
  options.synchronous = sqlite::Synchronous::full;
  options.foreign_keys = true;
  auto db = sqlite::Connection::open(file, options);
  if (!db) return fail(index_error(db.error()));
  if (auto kept = sqlite::keep_wal_between_opens(*db, kept_wal_pages); !kept) return fail(index_error(kept.error()));
  auto made = sqlite::ensure_schema(*db, schema_level, [&]() -> Result<void, sqlite::Error> {
    if (auto done = db->exec(schema); !done) return done;
    auto version = db->prepare("INSERT OR IGNORE INTO store_meta(key, value) VALUES ('schema_version', ?1)");
    if (!version) return fail(version.error());
    if (auto bound = version->bind(1, std::string_view("1")); !bound) return bound;
    if (auto done = version->execute(); !done) return done;
    // Lists written before the marks were kept may have no file: the next open looks once.
    return db->exec("INSERT OR IGNORE INTO store_meta(key, value) VALUES ('chunks_unpruned', '1')");
  });
  if (!made) return fail(index_error(made.error()));
  return std::move(*db);
}

Result<std::optional<std::string>, StoreError> VaultIndex::get_meta(std::string_view key) {
  auto answer = with_connection([&](sqlite::Connection& db) -> Result<std::optional<std::string>, StoreError> {
    auto statement = db.prepare_cached("SELECT value FROM store_meta WHERE key = ?1");
    if (!statement) return fail(index_error(statement.error()));
    if (auto bound = statement->bind(1, key); !bound) return fail(index_error(bound.error()));
    auto row = statement->step();
    if (!row) return fail(index_error(row.error()));
    if (!*row) return std::nullopt;
    auto value = statement->column_text(0);
    if (!value) return fail(index_error(value.error()));
    return std::optional<std::string>(std::move(*value));
  });
  if (!answer) return fail(answer.error());
  return std::move(*answer);
}

Result<void, StoreError> VaultIndex::set_meta(std::string_view key, std::string_view value) {
  auto answer = with_connection([&](sqlite::Connection& db) -> Result<void, StoreError> {
    auto statement = db.prepare_cached(
        "INSERT INTO store_meta(key, value) VALUES (?1, ?2)"
        " ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!statement) return fail(index_error(statement.error()));
    if (auto bound = statement->bind_all(key, value); !bound) return fail(index_error(bound.error()));
    if (auto done = statement->execute(); !done) return fail(index_error(done.error()));
    return {};
  });
  if (!answer) return fail(answer.error());
  return *answer;
}

Result<std::optional<codec::Ulid>, StoreError> VaultIndex::vault_id() {
  auto text = get_meta("vault_id");
  if (!text) return fail(text.error());
  if (!*text) return std::nullopt;
  auto id = codec::Ulid::parse(**text);
  if (!id) return std::nullopt;
  return std::optional<codec::Ulid>(*id);
}

Result<std::uint64_t, StoreError> VaultIndex::head_rev() {
  auto answer = with_connection([&](sqlite::Connection& db) -> Result<std::uint64_t, StoreError> {
    auto statement = db.prepare_cached("SELECT MAX(rev) FROM journal");
    if (!statement) return fail(index_error(statement.error()));
    auto row = statement->step();
    if (!row) return fail(index_error(row.error()));
    auto rev = statement->column<std::optional<std::int64_t>>(0);
    if (!rev) return fail(index_error(rev.error()));
    return *rev && **rev > 0 ? static_cast<std::uint64_t>(**rev) : 0;
  });
  if (!answer) return fail(answer.error());
  return *answer;
}

Result<std::vector<Entry>, StoreError> VaultIndex::list_files(std::string_view folder) {
  auto answer = with_connection([&](sqlite::Connection& db) -> Result<std::vector<Entry>, StoreError> {
    if (folder.empty()) {
      auto statement = db.prepare_cached(std::string(select_files) + " ORDER BY path");
      if (!statement) return fail(index_error(statement.error()));
      return read_rows(*statement);
    }
    auto statement =
        db.prepare_cached(std::string(select_files) + " WHERE path >= ?1 AND path < ?2 ORDER BY path");
    if (!statement) return fail(index_error(statement.error()));
    // "0" follows "/" in byte order: the range holds everything below the folder and nothing else.
    const std::string low = std::string(folder) + "/";
    const std::string high = std::string(folder) + "0";
    if (auto bound = statement->bind_all(low, high); !bound) return fail(index_error(bound.error()));
    return read_rows(*statement);
  });
  if (!answer) return fail(answer.error());
  return std::move(*answer);
}

Result<std::vector<Entry>, StoreError> VaultIndex::list_children(std::string_view folder) {
  // Seeks from one child to the next instead of reading every row below: a subfolder is skipped
  // whole ("0" follows "/"), its rev and mod_time taken by one aggregate over its range.
  // "\xF5" follows every UTF-8 lead byte, so it bounds the root's range.
  const std::string prefix = folder.empty() ? std::string() : std::string(folder) + "/";
  const std::string high = folder.empty() ? std::string("\xF5") : std::string(folder) + "0";
  auto answer = with_connection([&](sqlite::Connection& db) -> Result<std::vector<Entry>, StoreError> {
    auto from = db.prepare_cached(std::string(select_files) + " WHERE path >= ?1 AND path < ?2 ORDER BY path LIMIT 1");
    if (!from) return fail(index_error(from.error()));
    auto after = db.prepare_cached(std::string(select_files) + " WHERE path > ?1 AND path < ?2 ORDER BY path LIMIT 1");
    if (!after) return fail(index_error(after.error()));
    auto newest = db.prepare_cached("SELECT max(mod_time), max(rev) FROM files WHERE path >= ?1 AND path < ?2");
    if (!newest) return fail(index_error(newest.error()));
    std::vector<Entry> entries;
    std::string cursor = prefix;
    bool past_file = false;
    for (;;) {
      sqlite::Statement& seek = past_file ? *after : *from;
      if (auto bound = seek.bind_all(cursor, high); !bound) return fail(index_error(bound.error()));
      auto rows = read_rows(seek);
      seek.reset();
      if (!rows) return fail(rows.error());
      if (rows->empty()) break;
      Entry& row = rows->front();
      const std::string_view rest = std::string_view(row.path).substr(prefix.size());
      const std::size_t slash = rest.find('/');
      if (slash == std::string_view::npos) {
        cursor = row.path;
        past_file = true;
        entries.push_back(std::move(row));
        continue;
      }
      auto joined = contracts::join_path(folder, rest.substr(0, slash));
      if (!joined) return fail(StoreError{StoreError::InvalidPath{joined.error()}});
      const std::string below = *joined + "/", beyond = *joined + "0";
      if (auto bound = newest->bind_all(below, beyond); !bound) return fail(index_error(bound.error()));
      auto step = newest->step();
      if (!step) return fail(index_error(step.error()));
      auto mod_time = newest->column_int64(0);
      auto rev = newest->column_int64(1);
      newest->reset();
      if (!mod_time || !rev) return fail(index_error(!mod_time ? mod_time.error() : rev.error()));
      Entry entry = folder_entry(*joined, {});
      entry.mod_time = stored_time(*mod_time);
      entry.rev = stored_rev(*rev);
      entries.push_back(std::move(entry));
      cursor = beyond;
      past_file = false;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    return entries;
  });
  if (!answer) return fail(answer.error());
  return std::move(*answer);
}

Result<std::vector<std::string>, StoreError> VaultIndex::file_paths() {
  auto answer = with_connection([&](sqlite::Connection& db) -> Result<std::vector<std::string>, StoreError> {
    auto statement = db.prepare_cached("SELECT path FROM files ORDER BY path");
    if (!statement) return fail(index_error(statement.error()));
    return read_path_rows<std::string>(*statement);
  });
  if (!answer) return fail(answer.error());
  return std::move(*answer);
}

Result<std::vector<PathAndSize>, StoreError> VaultIndex::files_matching(std::span<const std::string> patterns) {
  if (patterns.empty()) return std::vector<PathAndSize>{};
  std::string sql = "SELECT path, size FROM files WHERE ";
  for (std::size_t i = 0; i < patterns.size(); ++i) sql += (i ? " OR path GLOB ?" : "path GLOB ?") + std::to_string(i + 1);
  sql += " ORDER BY path";
  auto answer = with_connection([&](sqlite::Connection& db) -> Result<std::vector<PathAndSize>, StoreError> {
    auto statement = db.prepare_cached(sql);
    if (!statement) return fail(index_error(statement.error()));
    for (std::size_t i = 0; i < patterns.size(); ++i)
      if (auto bound = statement->bind_text(static_cast<int>(i + 1), patterns[i]); !bound)
        return fail(index_error(bound.error()));
    return read_path_rows<PathAndSize>(*statement);
  });
  if (!answer) return fail(answer.error());
  return std::move(*answer);
}

Result<std::optional<Entry>, StoreError> VaultIndex::file_entry(std::string_view path) {
  auto answer = with_connection([&](sqlite::Connection& db) -> Result<std::vector<Entry>, StoreError> {
    auto statement = db.prepare_cached(std::string(select_files) + " WHERE path = ?1");
    if (!statement) return fail(index_error(statement.error()));
    if (auto bound = statement->bind(1, path); !bound) return fail(index_error(bound.error()));
    return read_rows(*statement);
  });
  if (!answer) return fail(answer.error());
  if (!*answer) return fail(answer->error());
  if ((*answer)->empty()) return std::nullopt;
  return std::optional<Entry>(std::move((*answer)->front()));
}

Result<bool, StoreError> VaultIndex::holds_below(std::string_view folder) {
  auto answer = with_connection([&](sqlite::Connection& db) -> Result<bool, StoreError> {
    auto statement = db.prepare_cached("SELECT 1 FROM files WHERE path >= ?1 AND path < ?2 LIMIT 1");
    if (!statement) return fail(index_error(statement.error()));
    // "0" follows "/" in byte order: the range is every path that starts with "folder/".
    const std::string from = std::string(folder) + "/", to = std::string(folder) + "0";
    if (auto bound = statement->bind_all(from, to); !bound) return fail(index_error(bound.error()));
    auto row = statement->step();
    if (!row) return fail(index_error(row.error()));
    return *row;
  });
  if (!answer) return fail(answer.error());
  return *answer;
}

Result<std::size_t, StoreError> VaultIndex::count_files() {
  auto answer = with_connection([&](sqlite::Connection& db) -> Result<std::size_t, StoreError> {
    auto statement = db.prepare_cached("SELECT COUNT(*) FROM files");
    if (!statement) return fail(index_error(statement.error()));
    auto row = statement->step();
    if (!row) return fail(index_error(row.error()));
    auto count = statement->column_int64(0);
    if (!count) return fail(index_error(count.error()));
    return static_cast<std::size_t>(std::max<std::int64_t>(*count, 0));
  });
  if (!answer) return fail(answer.error());
  return *answer;
}

Result<std::size_t, StoreError> VaultIndex::prune_chunks() {
  auto answer = with_connection([&](sqlite::Connection& db) -> Result<std::size_t, StoreError> {
    auto marked = db.prepare_cached(select_prune_mark);
    if (!marked) return fail(index_error(marked.error()));
    auto row = marked->step();
    marked->reset();
    if (!row) return fail(index_error(row.error()));
    if (!*row) return 0;
    // The marks go with the lists they point at, or neither does.
    auto pruned = sqlite::in_transaction(db, sqlite::TransactionKind::immediate,
                                         [&]() -> Result<std::size_t, sqlite::Error> {
      if (auto done = db.exec("DELETE FROM chunks WHERE file_hash NOT IN (SELECT hash FROM files)"); !done) {
        return fail(done.error());
      }
      const auto removed = static_cast<std::size_t>(db.changes());
      if (auto done = db.exec(delete_prune_marks); !done) return fail(done.error());
      return removed;
    });
    if (!pruned) return fail(index_error(pruned.error()));
    return *pruned;
  });
  if (!answer) return fail(answer.error());
  return *answer;
}

Result<void, sqlite::Error> insert_chunk_list(sqlite::Connection& db, const contracts::ContentHash& file_hash,
                                              std::span<const contracts::ChunkRef> chunks) {
  auto exists = db.prepare_cached("SELECT 1 FROM chunks WHERE file_hash = ?1 LIMIT 1");
  if (!exists) return fail(exists.error());
  if (auto bound = exists->bind(1, file_hash.as_str()); !bound) return bound;
  auto row = exists->step();
  if (!row) return fail(row.error());
  exists->reset();
  if (*row) return {};
  auto insert =
      db.prepare_cached("INSERT INTO chunks(file_hash, seq, hash, size, offset) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert) return fail(insert.error());
  std::int64_t offset = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const std::int64_t size = capped(chunks[i].size);
    if (auto bound = insert->bind_all(file_hash.as_str(), capped(i), chunks[i].hash.as_str(), size, offset);
        !bound) {
      return bound;
    }
    if (auto done = insert->execute(); !done) return done;
    offset = offset > max_i64 - size ? max_i64 : offset + size;
  }
  return {};
}

Result<void, StoreError> VaultIndex::store_chunk_list(const contracts::ContentHash& file_hash,
                                                      std::span<const contracts::ChunkRef> chunks) {
  auto answer = with_connection([&](sqlite::Connection& db) -> Result<void, StoreError> {
    auto body = [&]() { return insert_chunk_list(db, file_hash, chunks); };
    // The rows need no flush of their own: they reach the disk with the next
    // commit that flushes the log. A power cut before it may lose the list, as a
    // failed list is lost; a later write of the content stores it again.
    if (auto relaxed = db.exec("PRAGMA synchronous = NORMAL"); !relaxed) {
      return fail(index_error(relaxed.error()));
    }
    full_sync_ = false;
    auto stored = sqlite::in_transaction(db, sqlite::TransactionKind::deferred, body);
    if (auto restored = restore_full_sync(db); !restored) return restored;
    if (!stored) return fail(index_error(stored.error()));
    return {};
  });
  if (!answer) return fail(answer.error());
  return *answer;
}

Result<void, StoreError> VaultIndex::restore_full_sync(sqlite::Connection& db) {
  if (full_sync_) return {};
  if (auto full = db.exec("PRAGMA synchronous = FULL"); !full) return fail(index_error(full.error()));
  full_sync_ = true;
  return {};
}

Result<std::vector<Change>, StoreError> VaultIndex::record_change(std::span<const PendingChange> changes) {
  return record_change(changes, {});
}

Result<std::vector<Change>, StoreError> VaultIndex::record_change(std::span<const PendingChange> changes,
                                                                  std::span<const contracts::FileChunks> chunk_lists) {
  return record_change(changes, chunk_lists, Flush::now);
}

namespace {

constexpr std::string_view reserved_key = "revs_reserved";
// Revisions reserved at a time: a flush per so many relaxed batches, and at most so many
// revisions left unused after a run that was not closed.
constexpr std::uint64_t reserve_block = 1024;

Result<std::uint64_t, sqlite::Error> read_number(sqlite::Connection& db, std::string_view sql) {
  auto statement = db.prepare_cached(sql);
  if (!statement) return fail(statement.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  std::uint64_t value = 0;
  if (*row) {
    auto number = statement->column<std::optional<std::int64_t>>(0);
    if (!number) return fail(number.error());
    if (*number && **number > 0) value = static_cast<std::uint64_t>(**number);
  }
  statement->reset();
  return value;
}

Result<std::uint64_t, sqlite::Error> reserved_rev(sqlite::Connection& db) {
  return read_number(db, "SELECT CAST(value AS INTEGER) FROM store_meta WHERE key = 'revs_reserved'");
}

Result<void, sqlite::Error> set_reserved_rev(sqlite::Connection& db, std::uint64_t rev) {
  auto statement = db.prepare_cached(
      "INSERT INTO store_meta(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!statement) return fail(statement.error());
  if (auto bound = statement->bind_all(reserved_key, std::to_string(rev)); !bound) return bound;
  return statement->execute();
}

}  // namespace

Result<std::uint64_t, StoreError> VaultIndex::revision_floor(sqlite::Connection& db) {
  if (floor_) return *floor_;
  auto reserved = reserved_rev(db);
  if (!reserved) return fail(index_error(reserved.error()));
  floor_ = *reserved;
  return *floor_;
}

VaultIndex::~VaultIndex() {
  // The run's relaxed batches reach the disk with this flush, and the next run needs no floor
  // beyond them.
  (void)with_connection([&](sqlite::Connection& db) {
    if (!reserved_ || !floor_) return;
    // Without a relaxed batch since the last flush, the commit only hands the unused
    // revisions back: lost in a power cut, the next run starts beyond them, as after a run
    // that was not closed.
    if (relaxed_pending_) {
      if (!restore_full_sync(db)) return;
    } else {
      if (!db.exec("PRAGMA synchronous = NORMAL")) return;
      full_sync_ = false;
    }
    (void)sqlite::in_transaction(db, sqlite::TransactionKind::immediate, [&]() -> Result<void, sqlite::Error> {
      auto newest = read_number(db, "SELECT MAX(rev) FROM journal");
      if (!newest) return fail(newest.error());
      return set_reserved_rev(db, std::max(*newest, *floor_));
    });
  });
}

Result<std::vector<Change>, StoreError> VaultIndex::record_change(std::span<const PendingChange> changes,
                                                                  std::span<const contracts::FileChunks> chunk_lists,
                                                                  Flush flush) {
  if (changes.empty()) return std::vector<Change>{};
  const auto now = std::chrono::system_clock::now();
  // Origins are turned into text before the lock, as the batch does again; a bad one fails here first.
  for (const auto& change : changes) {
    if (auto text = change.origin.journal_text(); !text) return fail(text.error());
  }
  auto batch = with_connection([&](sqlite::Connection& db) -> Result<RecordedBatch, StoreError> {
    auto floor = revision_floor(db);
    if (!floor) return fail(floor.error());
    // Whether the batch's revisions lie within the reservation; else the new one to record.
    bool relaxed = false;
    std::optional<std::uint64_t> reserve;
    if (flush == Flush::reserved) {
      auto newest = read_number(db, "SELECT MAX(rev) FROM journal");
      if (!newest) return fail(index_error(newest.error()));
      auto reserved = reserved_rev(db);
      if (!reserved) return fail(index_error(reserved.error()));
      const std::uint64_t last = std::max(*newest, *floor) + changes.size();
      relaxed = last <= *reserved;
      if (!relaxed) reserve = last + reserve_block;
      reserved_ = true;
    }
    // Otherwise a change is durable before its revision is handed out: another database
    // may record the revision, and a lost one would be given to another change.
    if (relaxed) {
      if (auto done = db.exec("PRAGMA synchronous = NORMAL"); !done) return fail(index_error(done.error()));
      full_sync_ = false;
    } else if (auto full = restore_full_sync(db); !full) {
      return fail(full.error());
    }
    const auto also = [&]() -> Result<void, sqlite::Error> {
      for (const auto& list : chunk_lists) {
        if (auto stored = insert_chunk_list(db, list.hash, list.chunks); !stored) return stored;
      }
      if (reserve) return set_reserved_rev(db, *reserve);
      return {};
    };
    auto recorded = record_journal_batch(db, changes, now, also, *floor);
    // A flushed commit takes every earlier one in the log to the disk with it.
    if (recorded) relaxed_pending_ = relaxed;
    if (auto restored = restore_full_sync(db); !restored && recorded) return fail(restored.error());
    return recorded;
  });
  if (!batch) return fail(batch.error());
  if (!*batch) return fail(batch->error());
  std::vector<Change> recorded;
  recorded.reserve(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const auto& c = changes[i];
    recorded.push_back(Change{(*batch)->first_rev + i, c.op, c.path, c.from_path, c.hash, c.size,
                              codec::UtcTime((*batch)->at), c.origin});
  }
  return recorded;
}

Result<Entry, StoreError> entry_from_row(std::string path, std::int64_t size, std::int64_t mod_time,
                                         std::string_view hash, std::int64_t rev) {
  auto normal = contracts::normalize_path(path);
  if (!normal) {
    return fail(io_other("path in journal " + path + ": " + normal.error().message()));
  }
  auto content = contracts::ContentHash::from_hex(hash);
  if (!content) return fail(io_other("hash in journal: " + content.error().message()));
  Entry entry;
  entry.path = std::move(*normal);
  entry.size = size < 0 ? 0 : static_cast<std::uint64_t>(size);
  entry.mod_time = stored_time(mod_time);
  entry.hash = std::move(*content);
  entry.rev = stored_rev(rev);
  entry.is_dir = false;
  return entry;
}

Entry folder_entry(std::string_view path, std::span<const Entry> children) {
  Entry entry;
  entry.path = std::string(path);
  entry.size = 0;
  static const contracts::ContentHash no_bytes = contracts::hash_bytes(std::string_view());
  entry.hash = no_bytes;
  entry.is_dir = true;
  if (!children.empty()) entry.mod_time = children.front().mod_time;
  for (const auto& child : children) {
    entry.rev = std::max(entry.rev, child.rev);
    entry.mod_time = std::max(entry.mod_time, child.mod_time);
  }
  return entry;
}

Result<Entry, StoreError> stat_indexed(VaultIndex& index, std::string_view path) {
  auto file = index.file_entry(path);
  if (!file) return fail(file.error());
  if (*file) return std::move(**file);
  auto below = index.list_files(path);
  if (!below) return fail(below.error());
  if (!below->empty() || path.empty()) return folder_entry(path, *below);
  return fail(StoreError{StoreError::NotFound{}});
}

}  // namespace nimbrel::vaultstore
