/*
 * Keeps what a copy has synced in a SQLite file: meta values, a revision and hash per file, and
 * each file's chunk list. open() prepares the file on the blocking pool and puts its connection in
 * a Shared; later calls wrap their SQL in a job that db_task runs on the pool under the Shared's
 * mutex, so jobs take turns on one connection. Stored hashes and paths are checked after the job,
 * outside the lock. close() takes the file's connection away, so it belongs after all other calls.
 */
#include "libs/syncclient/state/sync_state.h"

#include <charconv>
#include <system_error>

#include "libs/syncclient/state/state_db.h"
#include "platform/sqlite/kept_wal.h"
#include "platform/sqlite/schema.h"

namespace nimbrel::syncclient {

namespace {

// IF NOT EXISTS lets the batch run on a file that already has some of these tables, but it never
// alters one that exists; a new column needs its own step, as in add_conflict_hash. In chunks, seq
// is a chunk's place within its file, and the index on hash serves chunk_locations.
constexpr std::string_view schema = R"(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS files (path TEXT PRIMARY KEY, rev INTEGER NOT NULL, hash TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS conflicts (path TEXT PRIMARY KEY, source TEXT NOT NULL, created TEXT NOT NULL, hash TEXT);
CREATE TABLE IF NOT EXISTS skipped (path TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS skip_notes (path TEXT PRIMARY KEY, reason TEXT NOT NULL, rev INTEGER NOT NULL, hash TEXT);
CREATE TABLE IF NOT EXISTS held (path TEXT PRIMARY KEY, dir TEXT NOT NULL, rev INTEGER NOT NULL, origin TEXT, at TEXT);
CREATE TABLE IF NOT EXISTS kept (path TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS chunks (path TEXT NOT NULL, seq INTEGER NOT NULL, hash TEXT NOT NULL, size INTEGER NOT NULL, PRIMARY KEY (path, seq));
CREATE INDEX IF NOT EXISTS chunks_hash ON chunks(hash);
)";
// Kept in PRAGMA user_version once every object above exists; raise it when the schema gains one.
constexpr std::int64_t schema_level = 3;

// A file made before conflicts kept their copy's hash gains the column; its old rows hold none.
Result<void, sqlite::Error> add_conflict_hash(sqlite::Connection& conn) {
  // Adding a column that exists is an error in SQLite, and a table just made by the schema already
  // has this one, so the column is looked for first.
  std::int64_t count = 0;
  {
    // The inner block destroys the statement before the ALTER runs on the same connection.
    auto st = conn.prepare("SELECT COUNT(*) FROM pragma_table_info('conflicts') WHERE name = 'hash'");
    if (!st) return fail(std::move(st.error()));
    auto row = st->step();
    if (!row) return fail(std::move(row.error()));
    auto n = st->column_int64(0);
    if (!n) return fail(std::move(n.error()));
    count = *n;
  }
  if (count > 0) return {};
  return conn.exec("ALTER TABLE conflicts ADD COLUMN hash TEXT");
}

// Anything but a plain decimal number that fits 64 bits reads as 0. One leading "+" is allowed:
// "+42" gives 42, while "", "-1", "4 2" and 18446744073709551616 (one past the maximum) give 0.
std::uint64_t parse_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() ? v : 0;
}

}  // namespace

namespace {
// SQLite's own checkpoint length: a first sync records a hundred thousand files here, and each
// emptying of the log costs a truncation and flushes of both files.
constexpr int kept_wal_pages = 1000;
}  // namespace

SyncTask<SyncState> SyncState::open(runtime::BlockingPool& pool, std::filesystem::path path) {
  // The task takes a copy of the path, because the original is moved into the SyncState once the
  // task is done.
  auto task = [path]() -> DbResult<sqlite::Connection> {
    // A bare file name has no parent directory to make. A directory that already exists is no
    // error.
    if (path.has_parent_path()) {
      std::error_code ec;
      std::filesystem::create_directories(path.parent_path(), ec);
      if (ec) return fail(SyncError::io(ec));
    }
    sqlite::OpenOptions options;
    options.uri = true;
    options.wal = false;  // the pragma batch below sets it
    options.synchronous.reset();
    auto conn = sqlite::Connection::open(path, options);
    if (!conn) return fail(db_error(conn.error()));
    // With synchronous at FULL the write-ahead log is flushed at every commit, so a committed
    // batch outlasts a power cut.
    if (auto r = conn->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"); !r) return fail(db_error(r.error()));
    // Opened by every run that opens the copy: its log is not made and deleted each time.
    if (auto kept = sqlite::keep_wal_between_opens(*conn, kept_wal_pages); !kept) return fail(db_error(kept.error()));
    // The tables come first, since add_conflict_hash alters conflicts and needs it to exist.
    auto made = sqlite::ensure_schema(*conn, schema_level, [&]() -> Result<void, sqlite::Error> {
      if (auto r = conn->exec(schema); !r) return r;
      return add_conflict_hash(*conn);
    });
    if (!made) return fail(db_error(made.error()));
    return std::move(*conn);
  };
  auto joined = co_await pool.run(std::move(task));
  // There are two layers of failure: joined tells whether the pool ran the task to its end,
  // *joined what the task itself returned. Both must be checked before the connection is moved
  // out.
  if (!joined) co_return fail(SyncError::local_state("open task: " + joined.error().message()));
  if (!*joined) co_return fail(std::move(joined->error()));
  auto shared = std::make_shared<Shared>(std::move(**joined));
  co_return SyncState(pool, std::move(path), std::move(shared));
}

// Meta values ----------------------------------------------------------------------------

SyncTask<std::optional<std::string>> SyncState::get_meta(std::string key) {
  // The key is the primary key, so there is at most one row. No row gives an empty optional; a
  // stored empty string gives one that holds "".
  auto job = [key = std::move(key)](sqlite::Connection& c) -> DbResult<std::optional<std::string>> {
    auto found = rows<std::string>(c, "SELECT value FROM meta WHERE key = ?1", text_column, key);
    if (!found) return fail(std::move(found.error()));
    if (found->empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(found->front()));
  };
  return db_task(std::move(job));
}

SyncTask<void> SyncState::set_meta(std::string key, std::string value) {
  // The upsert keeps one row per key: a first write inserts it, later ones replace its value.
  auto job = [key = std::move(key), value = std::move(value)](sqlite::Connection& c) {
    return run(c, "INSERT INTO meta(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
               key, value);
  };
  return db_task(std::move(job));
}

// A missing key, an unreadable value and a stored 0 all come out as 0. Only a database failure is
// an error.
SyncTask<std::uint64_t> SyncState::meta_number(std::string key) {
  auto value = co_await get_meta(std::move(key));
  if (!value) co_return fail(std::move(value.error()));
  co_return *value ? parse_number(**value) : 0;
}

SyncTask<std::uint64_t> SyncState::load_applied_rev() { return meta_number("applied_rev"); }
SyncTask<std::optional<std::string>> SyncState::load_journal_id() { return get_meta("journal_id"); }
SyncTask<std::uint64_t> SyncState::load_local_rev() { return meta_number("local_rev"); }
SyncTask<void> SyncState::set_local_rev(std::uint64_t rev) { return set_meta("local_rev", std::to_string(rev)); }

SyncTask<void> SyncState::set_journal_position(std::string journal_id, std::uint64_t rev) {
  auto job = [id = std::move(journal_id), rev = std::to_string(rev)](sqlite::Connection& c) {
    // Both values change in one transaction. If only the first were kept, the new journal's id
    // would stand beside a revision reached in the old one.
    return in_transaction(c, [&]() -> DbResult<void> {
      if (auto r = run(c, "INSERT INTO meta(key, value) VALUES ('journal_id', ?1) ON CONFLICT(key) DO UPDATE SET value = excluded.value", id); !r) return r;
      return run(c, "INSERT INTO meta(key, value) VALUES ('applied_rev', ?1) ON CONFLICT(key) DO UPDATE SET value = excluded.value", rev);
    });
  };
  return db_task(std::move(job));
}

// The synced base ---------------------------------------------------------------------------

SyncTask<void> SyncState::record_files(std::vector<BaseRecord> batch) {
  // An empty batch succeeds at once, without a pool task, the lock or a transaction.
  if (batch.empty()) co_return Result<void, SyncError>();
  auto job = [batch = std::move(batch)](sqlite::Connection& c) {
    // The batch is all or nothing: an error in one record rolls back those before it. Records
    // apply in order, so of two for the same path the later one wins.
    return in_transaction(c, [&]() -> DbResult<void> {
      for (const auto& record : batch) {
        if (const auto* f = std::get_if<base_record::File>(&record)) {
          // clamp fits the revision into SQLite's signed 64-bit integer: 2^63 is stored as 2^63 -
          // 1. Only the files row changes here; the path's chunk rows stay as they are until a
          // Chunks or Removed record names it.
          if (auto r = run(c, "INSERT INTO files(path, rev, hash) VALUES (?1, ?2, ?3) ON CONFLICT(path) DO UPDATE SET rev = excluded.rev, hash = excluded.hash",
                           f->path, clamp(f->rev), f->hash.as_str());
              !r)
            return r;
        } else if (const auto* gone = std::get_if<base_record::Removed>(&record)) {
          // The chunk rows must go along with the file's row, or chunk_locations would go on
          // naming a file that has left the base.
          if (auto r = run(c, "DELETE FROM files WHERE path = ?1", gone->path); !r) return r;
          if (auto r = run(c, "DELETE FROM chunks WHERE path = ?1", gone->path); !r) return r;
        } else {
          const auto& list = std::get<base_record::Chunks>(record);
          // The old list goes first. The new rows would otherwise collide with it on (path, seq),
          // and a list shrinking from five chunks to three would leave rows 3 and 4 behind.
          if (auto r = run(c, "DELETE FROM chunks WHERE path = ?1", list.path); !r) return r;
          // Prepared once and bound again for each chunk of the list.
          auto st = c.prepare_cached("INSERT INTO chunks(path, seq, hash, size) VALUES (?1, ?2, ?3, ?4)");
          if (!st) return fail(db_error(st.error()));
          // Numbered from 0 in list order. file_chunks sorts by this, and chunk_locations adds up
          // the sizes of the lower numbers to find an offset.
          std::int64_t seq = 0;
          for (const auto& chunk : list.chunks) {
            if (auto b = st->bind_all(list.path, seq++, chunk.hash.as_str(), clamp(chunk.size)); !b) return fail(db_error(b.error()));
            if (auto e = st->execute(); !e) return fail(db_error(e.error()));
          }
        }
      }
      return {};
    });
  };
  co_return co_await db_task(std::move(job));
}

namespace {
// A files row as stored, its path and hash not yet checked. file_record leaves path empty, since
// its caller already has it.
struct FileRow {
  std::string path;
  std::int64_t rev;
  std::string hash;
};
// A stored hash that does not parse is reported as a local state error, so a damaged row is not
// mistaken for a missing one. A negative revision reads as 0.
DbResult<SyncedFile> synced_file(std::int64_t rev, std::string hash) {
  auto h = contracts::ContentHash::from_string(std::move(hash));
  if (!h) return fail(SyncError::local_state(h.error().message()));
  return SyncedFile{unclamp(rev), std::move(*h)};
}
}  // namespace

SyncTask<std::optional<SyncedFile>> SyncState::file_record(std::string path) {
  // The path is matched exactly as given, without normalising it first. It is the primary key, so
  // one row at most comes back, and none gives an empty optional.
  auto job = [path = std::move(path)](sqlite::Connection& c) {
    return rows<FileRow>(
        c, "SELECT rev, hash FROM files WHERE path = ?1",
        [](const sqlite::Statement& st) -> Result<FileRow, sqlite::Error> {
          auto rev = st.column_int64(0);
          if (!rev) return fail(rev.error());
          auto hash = st.column_text(1);
          if (!hash) return fail(hash.error());
          return FileRow{{}, *rev, std::move(*hash)};
        },
        path);
  };
  auto found = co_await db_task(std::move(job));
  if (!found) co_return fail(std::move(found.error()));
  if (found->empty()) co_return std::optional<SyncedFile>();
  auto file = synced_file(found->front().rev, std::move(found->front().hash));
  if (!file) co_return fail(std::move(file.error()));
  co_return std::optional<SyncedFile>(std::move(*file));
}

SyncTask<std::optional<std::string>> SyncState::other_file_at(std::uint64_t rev, std::string besides) {
  // The revision is clamped just as record_files does on writing, so that even one beyond the
  // signed range finds its row. With several matches, which path comes back is not defined, as the
  // query sets no order.
  auto job = [rev, besides = std::move(besides)](sqlite::Connection& c) {
    return rows<std::string>(c, "SELECT path FROM files WHERE rev = ?1 AND path <> ?2 LIMIT 1", text_column,
                             clamp(rev), besides);
  };
  auto found = co_await db_task(std::move(job));
  if (!found) co_return fail(std::move(found.error()));
  if (found->empty()) co_return std::optional<std::string>();
  co_return std::optional<std::string>(std::move(found->front()));
}

// Reads the whole table into memory. One path or hash that breaks the rules fails the entire call,
// so a caller never gets a base with files silently left out.
SyncTask<std::map<std::string, SyncedFile>> SyncState::file_records() {
  auto job = [](sqlite::Connection& c) {
    return rows<FileRow>(c, "SELECT path, rev, hash FROM files", [](const sqlite::Statement& st) -> Result<FileRow, sqlite::Error> {
      auto path = st.column_text(0);
      if (!path) return fail(path.error());
      auto rev = st.column_int64(1);
      if (!rev) return fail(rev.error());
      auto hash = st.column_text(2);
      if (!hash) return fail(hash.error());
      return FileRow{std::move(*path), *rev, std::move(*hash)};
    });
  };
  auto found = co_await db_task(std::move(job));
  if (!found) co_return fail(std::move(found.error()));
  std::map<std::string, SyncedFile> out;
  for (auto& row : *found) {
    auto path = contracts::normalize_path(std::move(row.path));
    if (!path) co_return fail(path_refused(path.error()));
    auto file = synced_file(row.rev, std::move(row.hash));
    if (!file) co_return fail(std::move(file.error()));
    // Two stored spellings can normalise to the same path; the row read last then replaces the
    // earlier one.
    out.insert_or_assign(std::move(*path), std::move(*file));
  }
  co_return out;
}

SyncTask<bool> SyncState::has_files() {
  auto job = [](sqlite::Connection& c) -> DbResult<bool> {
    // EXISTS stops at the first row, so this stays cheap on a large table where count_files has to
    // go through all of it.
    auto n = rows<std::int64_t>(c, "SELECT EXISTS (SELECT 1 FROM files)",
                                [](const sqlite::Statement& st) { return st.column_int64(0); });
    if (!n) return fail(std::move(n.error()));
    return !n->empty() && n->front() != 0;
  };
  return db_task(std::move(job));
}

SyncTask<std::uint64_t> SyncState::count_files() {
  auto job = [](sqlite::Connection& c) -> DbResult<std::uint64_t> {
    auto n = rows<std::int64_t>(c, "SELECT count(*) FROM files", [](const sqlite::Statement& st) { return st.column_int64(0); });
    if (!n) return fail(std::move(n.error()));
    // count(*) gives one row even for an empty table; the fallback to 0 only guards the call to
    // front().
    return unclamp(n->empty() ? 0 : n->front());
  };
  return db_task(std::move(job));
}

SyncTask<std::vector<contracts::ChunkRef>> SyncState::file_chunks(std::string path) {
  // An unknown path and a file recorded with an empty chunk list look the same here: both give an
  // empty list.
  auto job = [path = std::move(path)](sqlite::Connection& c) {
    return rows<std::pair<std::string, std::int64_t>>(
        c, "SELECT hash, size FROM chunks WHERE path = ?1 ORDER BY seq",
        [](const sqlite::Statement& st) -> Result<std::pair<std::string, std::int64_t>, sqlite::Error> {
          auto hash = st.column_text(0);
          if (!hash) return fail(hash.error());
          auto size = st.column_int64(1);
          if (!size) return fail(size.error());
          return std::pair{std::move(*hash), *size};
        },
        path);
  };
  auto found = co_await db_task(std::move(job));
  if (!found) co_return fail(std::move(found.error()));
  std::vector<contracts::ChunkRef> out;
  for (auto& [text, size] : *found) {
    // One bad hash fails the whole list, because leaving a chunk out would describe different
    // content.
    auto hash = contracts::ContentHash::from_string(std::move(text));
    if (!hash) co_return fail(SyncError::local_state(hash.error().message()));
    out.push_back(contracts::ChunkRef{std::move(*hash), unclamp(size)});
  }
  co_return out;
}

// Finds where the recorded files hold a chunk with this hash. The answer comes from the stored
// lists alone; no file is opened to see whether the bytes are still there.
SyncTask<std::vector<ChunkLocation>> SyncState::chunk_locations(contracts::ContentHash hash) {
  struct Row {
    std::string path;
    std::int64_t size, offset;
  };
  auto job = [hash = hash.as_str()](sqlite::Connection& c) {
    // The inner query sums the sizes of the chunks before this one: in a file of chunks sized 100,
    // 50 and 70 the third starts at 150. COALESCE covers the first chunk, where SUM over no rows
    // is NULL. A file that repeats the chunk yields a row for each place, and at most eight rows
    // come back in all.
    return rows<Row>(
        c,
        "SELECT c.path, c.size, (SELECT COALESCE(SUM(o.size), 0) FROM chunks o\n"
        "  WHERE o.path = c.path AND o.seq < c.seq)\n"
        "  FROM chunks c WHERE c.hash = ?1 LIMIT 8",
        [](const sqlite::Statement& st) -> Result<Row, sqlite::Error> {
          auto path = st.column_text(0);
          if (!path) return fail(path.error());
          auto size = st.column_int64(1);
          if (!size) return fail(size.error());
          auto offset = st.column_int64(2);
          if (!offset) return fail(offset.error());
          return Row{std::move(*path), *size, *offset};
        },
        hash);
  };
  auto found = co_await db_task(std::move(job));
  if (!found) co_return fail(std::move(found.error()));
  std::vector<ChunkLocation> out;
  for (auto& row : *found) {
    auto path = contracts::normalize_path(std::move(row.path));
    if (!path || path->empty()) continue;  // a bad row only costs a fetch from the server
    out.push_back(ChunkLocation{std::move(*path), unclamp(row.offset), unclamp(row.size)});
  }
  co_return out;
}

// Waits for the lock, so a running job finishes first. Shared then holds an empty in-memory
// database in place of the file: the connection stays usable, but later jobs fail because their
// tables are not there.
SyncTask<void> SyncState::close() {
  auto task = [shared = shared_]() -> DbResult<void> {
    std::unique_lock lock(shared->mutex);
    if (shared->poisoned) return fail(SyncError::local_state("sync.db lock poisoned"));
    // Opened before the swap, so that a failure here leaves the file's connection in place.
    auto memory = sqlite::Connection::open(":memory:", sqlite::bare_options());
    if (!memory) return fail(db_error(memory.error()));
    std::swap(shared->conn, *memory);
    // After the swap, memory holds the file's connection. Closing it explicitly lets an error
    // reach the caller, which a destructor could not return.
    if (auto closed = memory->close(); !closed) return fail(db_error(closed.error()));
    return {};
  };
  auto joined = co_await pool_->run(std::move(task));
  if (!joined) co_return fail(SyncError::local_state("close task: " + joined.error().message()));
  co_return std::move(*joined);
}

}  // namespace nimbrel::syncclient
