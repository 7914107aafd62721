#include "libs/syncclient/state/sync_state.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <system_error>

#include "libs/contracts/vault_path.h"
#include "platform/log/log.h"
#include "platform/sqlite/connection.h"
#include "platform/sqlite/statement.h"
#include "platform/sqlite/transaction.h"

namespace nimbrel::syncclient {

struct SyncState::Shared {
  std::mutex mutex;
  bool poisoned = false;  // a task ended abnormally under the lock; never cleared
  sqlite::Connection conn;
  explicit Shared(sqlite::Connection c) : conn(std::move(c)) {}
};

namespace {

constexpr std::string_view state_log = "syncclient::state";

constexpr std::string_view schema = R"(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS files (path TEXT PRIMARY KEY, rev INTEGER NOT NULL, hash TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS conflicts (path TEXT PRIMARY KEY, source TEXT NOT NULL, created TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS skipped (path TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS held (path TEXT PRIMARY KEY, dir TEXT NOT NULL, rev INTEGER NOT NULL, origin TEXT, at TEXT);
CREATE TABLE IF NOT EXISTS kept (path TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS chunks (path TEXT NOT NULL, seq INTEGER NOT NULL, hash TEXT NOT NULL, size INTEGER NOT NULL, PRIMARY KEY (path, seq));
CREATE INDEX IF NOT EXISTS chunks_hash ON chunks(hash);
)";

template <class T>
using DbResult = Result<T, SyncError>;

SyncError db_error(const sqlite::Error& e) { return SyncError::from_db(e); }

std::int64_t clamp(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}
std::uint64_t unclamp(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

std::string_view dir_text(HeldDirection d) { return d == HeldDirection::pull ? "pull" : "push"; }

// Runs one statement with its parameters to the end.
template <class... A>
DbResult<void> run(sqlite::Connection& c, std::string_view sql, const A&... args) {
  auto st = c.prepare(sql);
  if (!st) return fail(db_error(st.error()));
  if (auto b = st->bind_all(args...); !b) return fail(db_error(b.error()));
  if (auto e = st->execute(); !e) return fail(db_error(e.error()));
  return {};
}

// Every row of a query, each read by `row(statement)`.
template <class Row, class F, class... A>
DbResult<std::vector<Row>> rows(sqlite::Connection& c, std::string_view sql, F row, const A&... args) {
  auto st = c.prepare(sql);
  if (!st) return fail(db_error(st.error()));
  if constexpr (sizeof...(A) > 0) {
    if (auto b = st->bind_all(args...); !b) return fail(db_error(b.error()));
  }
  std::vector<Row> out;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(db_error(more.error()));
    if (!*more) return out;
    auto r = row(*st);
    if (!r) return fail(db_error(r.error()));
    out.push_back(std::move(*r));
  }
}

Result<std::string, sqlite::Error> text_column(const sqlite::Statement& st) { return st.column_text(0); }

// A list of statements as one unit: all kept or none.
template <class F>
DbResult<void> in_transaction(sqlite::Connection& c, F body) {
  auto tx = sqlite::Transaction::begin(c);
  if (!tx) return fail(db_error(tx.error()));
  if (auto r = body(); !r) return r;  // the transaction rolls back as it goes
  if (auto r = tx->commit(); !r) return fail(db_error(r.error()));
  return {};
}

SyncError path_refused(const contracts::PathError& e) { return SyncError::local_state(e.message()); }

// The stored paths, normalised; the first that breaks the rules fails the whole list.
DbResult<std::vector<std::string>> checked_paths(std::vector<std::string> stored) {
  std::vector<std::string> out;
  out.reserve(stored.size());
  for (auto& p : stored) {
    auto path = contracts::normalize_path(std::move(p));
    if (!path) return fail(path_refused(path.error()));
    out.push_back(std::move(*path));
  }
  return out;
}

std::uint64_t parse_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() ? v : 0;
}

std::string time_text(codec::UtcTime t) {
  return codec::format_rfc3339(t, codec::FractionDigits::shortest, codec::UtcSuffix::plus_zero);
}

std::optional<codec::UtcTime> read_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = codec::parse_rfc3339(*text, codec::Rfc3339Zones::offsets_or_utc_name);
  if (!t) return std::nullopt;
  return *t;
}

}  // namespace

template <class F>
auto SyncState::db_task(F job) -> SyncTask<typename std::invoke_result_t<F&, sqlite::Connection&>::value_type> {
  using R = std::invoke_result_t<F&, sqlite::Connection&>;
  auto task = [shared = shared_, job = std::move(job)]() mutable -> R {
    std::unique_lock lock(shared->mutex);
    if (shared->poisoned) return fail(SyncError::local_state("sync.db lock poisoned"));
    try {
      return job(shared->conn);
    } catch (...) {
      shared->poisoned = true;
      throw;
    }
  };
  auto joined = co_await pool_->run(std::move(task));
  if (!joined) co_return fail(SyncError::local_state("db task: " + joined.error().message));
  co_return std::move(*joined);
}

SyncTask<SyncState> SyncState::open(runtime::BlockingPool& pool, std::filesystem::path path) {
  auto task = [path]() -> DbResult<sqlite::Connection> {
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
    if (auto r = conn->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"); !r) return fail(db_error(r.error()));
    if (auto r = conn->exec(schema); !r) return fail(db_error(r.error()));
    return std::move(*conn);
  };
  auto joined = co_await pool.run(std::move(task));
  if (!joined) co_return fail(SyncError::local_state("open task: " + joined.error().message));
  if (!*joined) co_return fail(std::move(joined->error()));
  auto shared = std::make_shared<Shared>(std::move(**joined));
  co_return SyncState(pool, std::move(path), std::move(shared));
}

// Meta values ----------------------------------------------------------------------------

SyncTask<std::optional<std::string>> SyncState::get_meta(std::string key) {
  auto job = [key = std::move(key)](sqlite::Connection& c) -> DbResult<std::optional<std::string>> {
    auto found = rows<std::string>(c, "SELECT value FROM meta WHERE key = ?1", text_column, key);
    if (!found) return fail(std::move(found.error()));
    if (found->empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(found->front()));
  };
  return db_task(std::move(job));
}

SyncTask<void> SyncState::set_meta(std::string key, std::string value) {
  auto job = [key = std::move(key), value = std::move(value)](sqlite::Connection& c) {
    return run(c, "INSERT INTO meta(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
               key, value);
  };
  return db_task(std::move(job));
}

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
    return in_transaction(c, [&]() -> DbResult<void> {
      if (auto r = run(c, "INSERT INTO meta(key, value) VALUES ('journal_id', ?1) ON CONFLICT(key) DO UPDATE SET value = excluded.value", id); !r) return r;
      return run(c, "INSERT INTO meta(key, value) VALUES ('applied_rev', ?1) ON CONFLICT(key) DO UPDATE SET value = excluded.value", rev);
    });
  };
  return db_task(std::move(job));
}

// The synced base ---------------------------------------------------------------------------

SyncTask<void> SyncState::record_files(std::vector<BaseRecord> batch) {
  if (batch.empty()) co_return Result<void, SyncError>();
  auto job = [batch = std::move(batch)](sqlite::Connection& c) {
    return in_transaction(c, [&]() -> DbResult<void> {
      for (const auto& record : batch) {
        if (const auto* f = std::get_if<base_record::File>(&record)) {
          if (auto r = run(c, "INSERT INTO files(path, rev, hash) VALUES (?1, ?2, ?3) ON CONFLICT(path) DO UPDATE SET rev = excluded.rev, hash = excluded.hash",
                           f->path, clamp(f->rev), f->hash.as_str());
              !r)
            return r;
        } else if (const auto* gone = std::get_if<base_record::Removed>(&record)) {
          if (auto r = run(c, "DELETE FROM files WHERE path = ?1", gone->path); !r) return r;
          if (auto r = run(c, "DELETE FROM chunks WHERE path = ?1", gone->path); !r) return r;
        } else {
          const auto& list = std::get<base_record::Chunks>(record);
          if (auto r = run(c, "DELETE FROM chunks WHERE path = ?1", list.path); !r) return r;
          auto st = c.prepare("INSERT INTO chunks(path, seq, hash, size) VALUES (?1, ?2, ?3, ?4)");
          if (!st) return fail(db_error(st.error()));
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
struct FileRow {
  std::string path;
  std::int64_t rev;
  std::string hash;
};
DbResult<SyncedFile> synced_file(std::int64_t rev, std::string hash) {
  auto h = contracts::ContentHash::from_string(std::move(hash));
  if (!h) return fail(SyncError::local_state(h.error().message()));
  return SyncedFile{unclamp(rev), std::move(*h)};
}
}  // namespace

SyncTask<std::optional<SyncedFile>> SyncState::file_record(std::string path) {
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
    out.insert_or_assign(std::move(*path), std::move(*file));
  }
  co_return out;
}

SyncTask<std::uint64_t> SyncState::count_files() {
  auto job = [](sqlite::Connection& c) -> DbResult<std::uint64_t> {
    auto n = rows<std::int64_t>(c, "SELECT count(*) FROM files", [](const sqlite::Statement& st) { return st.column_int64(0); });
    if (!n) return fail(std::move(n.error()));
    return unclamp(n->empty() ? 0 : n->front());
  };
  return db_task(std::move(job));
}

SyncTask<std::vector<contracts::ChunkRef>> SyncState::file_chunks(std::string path) {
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
    auto hash = contracts::ContentHash::from_string(std::move(text));
    if (!hash) co_return fail(SyncError::local_state(hash.error().message()));
    out.push_back(contracts::ChunkRef{std::move(*hash), unclamp(size)});
  }
  co_return out;
}

SyncTask<std::vector<ChunkLocation>> SyncState::chunk_locations(contracts::ContentHash hash) {
  struct Row {
    std::string path;
    std::int64_t size, offset;
  };
  auto job = [hash = hash.as_str()](sqlite::Connection& c) {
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

// Held deletes and kept paths ---------------------------------------------------------------

SyncTask<void> SyncState::hold_deletes(std::vector<HeldDelete> held) {
  if (held.empty()) co_return Result<void, SyncError>();
  struct Row {
    std::string path, dir;
    std::int64_t rev;
    std::optional<std::string> origin, at;
  };
  std::vector<Row> prepared;
  for (const auto& h : held) {
    std::optional<std::string> origin;
    if (h.origin) {
      auto text = h.origin->journal_text();
      if (!text) co_return fail(SyncError::local_store(std::move(text.error())));
      origin = std::move(*text);
    }
    prepared.push_back(Row{h.path, std::string(dir_text(h.dir)), clamp(h.rev), std::move(origin),
                           h.at ? std::optional<std::string>(time_text(*h.at)) : std::nullopt});
  }
  auto job = [prepared = std::move(prepared)](sqlite::Connection& c) {
    return in_transaction(c, [&]() -> DbResult<void> {
      for (const auto& r : prepared) {
        if (auto done = run(c, "INSERT INTO held(path, dir, rev, origin, at) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(path) DO UPDATE SET dir = excluded.dir, rev = excluded.rev, origin = excluded.origin, at = excluded.at",
                            r.path, r.dir, r.rev, r.origin, r.at);
            !done)
          return done;
      }
      return {};
    });
  };
  co_return co_await db_task(std::move(job));
}

SyncTask<std::vector<HeldDelete>> SyncState::held_rows(HeldDirection dir) {
  struct Row {
    std::string path;
    std::int64_t rev;
    std::optional<std::string> origin, at;
  };
  auto job = [dir = std::string(dir_text(dir))](sqlite::Connection& c) {
    return rows<Row>(
        c, "SELECT path, rev, origin, at FROM held WHERE dir = ?1 ORDER BY path",
        [](const sqlite::Statement& st) -> Result<Row, sqlite::Error> {
          auto path = st.column_text(0);
          if (!path) return fail(path.error());
          auto rev = st.column_int64(1);
          if (!rev) return fail(rev.error());
          auto origin = st.column<std::optional<std::string>>(2);
          if (!origin) return fail(origin.error());
          auto at = st.column<std::optional<std::string>>(3);
          if (!at) return fail(at.error());
          return Row{std::move(*path), *rev, std::move(*origin), std::move(*at)};
        },
        dir);
  };
  auto found = co_await db_task(std::move(job));
  if (!found) co_return fail(std::move(found.error()));
  std::vector<HeldDelete> out;
  for (auto& row : *found) {
    auto path = contracts::normalize_path(std::move(row.path));
    if (!path) co_return fail(path_refused(path.error()));
    std::optional<contracts::ChangeOrigin> origin;
    if (row.origin) {
      if (auto o = contracts::ChangeOrigin::parse(*row.origin)) origin = std::move(*o);
    }
    out.push_back(HeldDelete{std::move(*path), dir, unclamp(row.rev), std::move(origin), read_time(row.at)});
  }
  co_return out;
}

namespace {
// One statement per path, as one transaction.
auto per_path(std::string_view sql, std::vector<std::string> paths) {
  return [sql, paths = std::move(paths)](sqlite::Connection& c) {
    return in_transaction(c, [&]() -> DbResult<void> {
      for (const auto& p : paths) {
        if (auto r = run(c, sql, p); !r) return r;
      }
      return {};
    });
  };
}

auto all_paths(std::string_view sql) {
  return [sql](sqlite::Connection& c) { return rows<std::string>(c, sql, text_column); };
}
}  // namespace

SyncTask<void> SyncState::release_held(std::vector<std::string> paths) {
  if (paths.empty()) co_return Result<void, SyncError>();
  co_return co_await db_task(per_path("DELETE FROM held WHERE path = ?1", std::move(paths)));
}

SyncTask<std::vector<std::string>> SyncState::kept_paths() {
  auto found = co_await db_task(all_paths("SELECT path FROM kept ORDER BY path"));
  if (!found) co_return fail(std::move(found.error()));
  co_return checked_paths(std::move(*found));
}

SyncTask<void> SyncState::keep_paths(std::vector<std::string> paths) {
  if (paths.empty()) co_return Result<void, SyncError>();
  co_return co_await db_task(per_path("INSERT OR IGNORE INTO kept(path) VALUES (?1)", std::move(paths)));
}

SyncTask<void> SyncState::release_kept(std::vector<std::string> paths) {
  if (paths.empty()) co_return Result<void, SyncError>();
  co_return co_await db_task(per_path("DELETE FROM kept WHERE path = ?1", std::move(paths)));
}

// Conflicts and skipped paths ---------------------------------------------------------------

SyncTask<std::vector<ConflictRecord>> SyncState::list_conflicts() {
  struct Row {
    std::string path, source, created;
  };
  auto job = [](sqlite::Connection& c) {
    return rows<Row>(c, "SELECT path, source, created FROM conflicts ORDER BY path",
                     [](const sqlite::Statement& st) -> Result<Row, sqlite::Error> {
                       Row r;
                       for (auto [i, field] : {std::pair{0, &r.path}, {1, &r.source}, {2, &r.created}}) {
                         auto text = st.column_text(i);
                         if (!text) return fail(text.error());
                         *field = std::move(*text);
                       }
                       return r;
                     });
  };
  auto found = co_await db_task(std::move(job));
  if (!found) co_return fail(std::move(found.error()));
  std::vector<ConflictRecord> out;
  std::vector<std::string> broken;
  for (auto& row : *found) {
    auto path = contracts::normalize_path(row.path);
    if (!path) {
      log::warn(state_log, "conflict record with a bad path removed", {{"error", path.error().message()}});
      broken.push_back(std::move(row.path));
      continue;
    }
    out.push_back(ConflictRecord{std::move(*path), std::move(row.source),
                                 read_time(row.created).value_or(codec::UtcTime{})});
  }
  if (!broken.empty()) {
    auto removed = co_await db_task(per_path("DELETE FROM conflicts WHERE path = ?1", std::move(broken)));
    if (!removed) co_return fail(std::move(removed.error()));
  }
  co_return out;
}

SyncTask<void> SyncState::record_conflict(std::string path, std::string source) {
  auto created = time_text(std::chrono::system_clock::now());
  auto job = [path = std::move(path), source = std::move(source), created](sqlite::Connection& c) {
    return run(c, "INSERT INTO conflicts(path, source, created) VALUES (?1, ?2, ?3) ON CONFLICT(path) DO UPDATE SET source = excluded.source, created = excluded.created",
               path, source, created);
  };
  co_return co_await db_task(std::move(job));
}

SyncTask<void> SyncState::remove_conflicts(std::string path) {
  auto job = [path = std::move(path)](sqlite::Connection& c) { return run(c, "DELETE FROM conflicts WHERE path = ?1", path); };
  return db_task(std::move(job));
}

SyncTask<std::vector<std::string>> SyncState::skipped_paths() {
  auto found = co_await db_task(all_paths("SELECT path FROM skipped ORDER BY path"));
  if (!found) co_return fail(std::move(found.error()));
  std::vector<std::string> out, broken;
  for (auto& p : *found) {
    auto path = contracts::normalize_path(p);
    if (!path) {
      log::warn(state_log, "skipped path with a bad path removed", {{"error", path.error().message()}});
      broken.push_back(std::move(p));
      continue;
    }
    out.push_back(std::move(*path));
  }
  if (!broken.empty()) {
    auto removed = co_await db_task(per_path("DELETE FROM skipped WHERE path = ?1", std::move(broken)));
    if (!removed) co_return fail(std::move(removed.error()));
  }
  co_return out;
}

SyncTask<void> SyncState::mark_skipped(std::vector<std::string> paths) {
  if (paths.empty()) co_return Result<void, SyncError>();
  co_return co_await db_task(per_path("INSERT OR IGNORE INTO skipped(path) VALUES (?1)", std::move(paths)));
}

SyncTask<void> SyncState::clear_skipped(std::string path) {
  auto job = [path = std::move(path)](sqlite::Connection& c) { return run(c, "DELETE FROM skipped WHERE path = ?1", path); };
  return db_task(std::move(job));
}

SyncTask<void> SyncState::close() {
  auto task = [shared = shared_]() -> DbResult<void> {
    std::unique_lock lock(shared->mutex);
    if (shared->poisoned) return fail(SyncError::local_state("sync.db lock poisoned"));
    auto memory = sqlite::Connection::open(":memory:", sqlite::bare_options());
    if (!memory) return fail(db_error(memory.error()));
    std::swap(shared->conn, *memory);
    if (auto closed = memory->close(); !closed) return fail(db_error(closed.error()));
    return {};
  };
  auto joined = co_await pool_->run(std::move(task));
  if (!joined) co_return fail(SyncError::local_state("close task: " + joined.error().message));
  co_return std::move(*joined);
}

// The held summary ----------------------------------------------------------------------------

SyncTask<HeldStatus> held_summary(SyncState& state) {
  auto push = co_await state.held_rows(HeldDirection::push);
  if (!push) co_return fail(std::move(push.error()));
  auto pull = co_await state.held_rows(HeldDirection::pull);
  if (!pull) co_return fail(std::move(pull.error()));
  auto kept = co_await state.kept_paths();
  if (!kept) co_return fail(std::move(kept.error()));

  constexpr std::size_t listed = 200;
  auto first_paths = [](const std::vector<HeldDelete>& rows) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < rows.size() && i < listed; ++i) out.push_back(rows[i].path);
    return out;
  };
  HeldStatus status;
  if (!push->empty()) status.deletes_held = HeldSummary{push->size(), first_paths(*push)};
  if (!pull->empty()) {
    IncomingHeldSummary in{pull->size(), first_paths(*pull), {}};
    for (const auto& row : *pull) {
      auto origin = row.origin.value_or(contracts::ChangeOrigin::local());
      auto at = row.at.value_or(codec::UtcTime{});
      auto group = std::ranges::find_if(in.by, [&](const OriginGroup& g) { return g.origin == origin; });
      if (group == in.by.end()) {
        in.by.push_back(OriginGroup{std::move(origin), 1, at, at});
      } else {
        ++group->count;
        group->first = std::min(group->first, at);
        group->last = std::max(group->last, at);
      }
    }
    std::ranges::stable_sort(in.by, std::greater<>{}, &OriginGroup::count);
    status.incoming_deletes_held = std::move(in);
  }
  status.kept_local = kept->size();
  co_return status;
}

}  // namespace nimbrel::syncclient
