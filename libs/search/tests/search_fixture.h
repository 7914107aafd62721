/*
 * Gives the search tests their common ground. SearchFixture opens a database in a temporary folder
 * and runs coroutines to their end, while the SQL helpers read and change that database through
 * the index's own connection. FakeStore keeps files and a journal side by side: its plain methods
 * change both, and its coroutine methods answer from them as a vault store would. Tests may also
 * edit the public members directly to make the files and the journal disagree.
 */
#pragma once
// Test support: a search database in a temporary folder, a runtime to run the
// asynchronous operations on, small SQL helpers, an in-memory store journal,
// and the sqlite3 program as a second opinion.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/search/search_index.h"
#include "libs/vaultstore/vault_store.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::search::testing {

// Both texts must be valid ULIDs, because the parse result is dereferenced while the program
// starts, before any test could report an error.
inline const codec::Ulid vault_a = *codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
inline const codec::Ulid vault_b = *codec::Ulid::parse("01BX5ZZKBKACTAV9WEVGEMMVRZ");

// Runs `sql` and answers its first column of every row as text (NULL as "NULL").
inline std::vector<std::string> texts(SearchIndex& index, const std::string& sql) {
  return index.with_connection([&](sqlite::Connection& db) {
    std::vector<std::string> out;
    auto s = db.prepare(sql);
    EXPECT_TRUE(s) << s.error().message();
    // EXPECT only records the failure, so the function has to leave by itself before it uses the
    // statement.
    if (!s) return out;
    for (;;) {
      auto row = s->step();
      EXPECT_TRUE(row) << row.error().message();
      // Both an error and the end of the rows stop the loop; after an error the rows read so far
      // are returned.
      if (!row || !*row) break;
      if (s->column_is_null(0)) {
        out.push_back("NULL");
      } else if (auto text = s->column_text(0)) {
        out.push_back(*text);
      } else {
        // Integers arrive here, since column_text gave no text for them, and are turned into
        // decimal text.
        out.push_back(std::to_string(*s->column_int64(0)));
      }
    }
    return out;
  });
}

// Answers the first column of the first row, or -1 when the statement fails or has no row. The
// column must hold an integer.
inline std::int64_t number(SearchIndex& index, const std::string& sql) {
  return index.with_connection([&](sqlite::Connection& db) -> std::int64_t {
    auto s = db.prepare(sql);
    EXPECT_TRUE(s) << s.error().message();
    if (!s || !s->step().value_or(false)) return -1;
    return *s->column_int64(0);
  });
}

// The statement runs on the connection the index itself uses, so TEMP objects created here also
// affect the index's own writes.
inline void exec(SearchIndex& index, const std::string& sql) {
  index.with_connection([&](sqlite::Connection& db) {
    auto done = db.exec(sql);
    EXPECT_TRUE(done) << done.error().message();
  });
}

// SQLite's own checks of the file and of the full-text index; rank 1 makes FTS5
// compare the index with the rows of its content table too.
inline void expect_healthy(SearchIndex& index) {
  // integrity_check answers a single row "ok" when it finds nothing, and otherwise rows that
  // describe the problems, which the comparison then prints.
  EXPECT_EQ(texts(index, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  index.with_connection([](sqlite::Connection& db) {
    // This INSERT is FTS5's command form: it adds no row, and a mismatch comes back as an error of
    // the statement.
    auto checked = db.exec("INSERT INTO search_fts(search_fts, rank) VALUES('integrity-check', 1)");
    EXPECT_TRUE(checked) << checked.error().message();
  });
}

inline bool have_sqlite3() { return nimbrel::testing::program_available("sqlite3"); }

// The rows sqlite3 answers for `sql` on the database file, in its JSON output mode.
inline nlohmann::json sqlite3_json(const std::filesystem::path& file, const std::string& sql) {
  auto out = nimbrel::testing::program_output({"sqlite3", "-json", file.string(), sql});
  EXPECT_TRUE(out) << "sqlite3 failed on: " << sql;
  // In JSON mode sqlite3 prints nothing at all for an empty result, and parsing empty text would
  // throw, so this case becomes an empty array.
  if (!out || out->find_first_not_of(" \n") == std::string::npos) return nlohmann::json::array();
  return nlohmann::json::parse(*out);
}

// A search database in a fresh folder, and a runtime for the asynchronous calls.
class SearchFixture : public ::testing::Test {
 protected:
  SearchIndexHandle open_index(const std::filesystem::path& file) {
    auto handle = open_search_index(file);
    EXPECT_TRUE(handle) << handle.error().message();
    // On failure the handle is null, and a test that goes on to dereference it will crash after
    // the message above.
    return handle ? *handle : nullptr;
  }

  template <class T>
  T run(runtime::asio::awaitable<T> task) {
    // Blocks the calling thread until the coroutine ends. The check here covers only the running
    // of the task; an error the operation itself returns lies inside T and is left to the test.
    auto done = runner.block_on(std::move(task));
    EXPECT_TRUE(done) << done.error().message();
    return std::move(*done);
  }

  // The order of these members matters. They are built from top to bottom, as the file path needs
  // the folder and the index needs the path, and destroyed in reverse, so pool and runner go
  // before the fixture's index handle and the folder goes last.
  nimbrel::testing::TempDir folder;
  std::filesystem::path file = folder.path() / "index.db";
  SearchIndexHandle index = open_index(file);
  runtime::IoRunner runner{1};
  runtime::BlockingPool pool{2};
};

// A store with a journal and files in memory. Only read, read_files, journal_id and
// changes do anything.
class FakeStore final : public vaultstore::VaultStore {
 public:
  using StoreError = contracts::StoreError;
  template <class T>
  using Task = vaultstore::StoreTask<T>;

  std::vector<contracts::Change> journal;
  std::map<std::string, std::string> files;
  // Without a value, journal_id answers NotFound.
  std::optional<std::string> id = "journal-1";
  std::set<std::string> broken;  // reads of these fail with an I/O error
  // Counts the calls of changes, so that tests can check how many journal pages were requested.
  int change_calls = 0;

  void put(const std::string& path, const std::string& text) {
    files[path] = text;
    record(contracts::ChangeOp::put, path, std::nullopt);
  }
  void remove_file(const std::string& path) {
    files.erase(path);
    record(contracts::ChangeOp::remove, path, std::nullopt);
  }
  // The two paths must differ, because the source is erased last. One rename record names the new
  // path and carries the old one in from_path.
  void move(const std::string& from, const std::string& to) {
    files[to] = files[from];
    files.erase(from);
    record(contracts::ChangeOp::rename, to, from);
  }
  // A store whose index was rebuilt: a new journal with a put per file.
  void rebuild(std::string new_id) {
    id = std::move(new_id);
    // Clearing first makes the revisions start at 1 again. The map is ordered, so the new puts
    // come in path order.
    journal.clear();
    for (const auto& [path, text] : files) record(contracts::ChangeOp::put, path, std::nullopt);
  }
  void record(contracts::ChangeOp op, const std::string& path, std::optional<std::string> from) {
    // The size is read before the record is added, so revisions run 1, 2, 3 without gaps and the
    // last one equals the journal's length.
    journal.push_back(contracts::Change{.rev = journal.size() + 1,
                                        .op = op,
                                        .path = path,
                                        .from_path = std::move(from),
                                        .hash = std::nullopt,
                                        .size = 0,
                                        .at = {},
                                        .origin = contracts::ChangeOrigin::local()});
  }

  Task<vaultstore::ReadAnswer> read(codec::Ulid, std::string path) override {
    // The broken set is checked before the files, so a path in it gives an I/O error even when no
    // such file exists.
    if (broken.contains(path)) co_return fail(StoreError::io("disk on fire"));
    auto found = files.find(path);
    if (found == files.end()) co_return fail(StoreError{StoreError::NotFound{}});
    co_return vaultstore::ReadAnswer{contracts::Entry{}, vaultstore::bytes_stream(found->second)};
  }
  Task<std::vector<Result<std::string, StoreError>>> read_files(codec::Ulid, std::vector<std::string> paths,
                                                                std::uint64_t) override {
    std::vector<Result<std::string, StoreError>> out;
    // One answer per path, in the order asked. A missing or broken file fails only its own entry,
    // not the whole call.
    for (const std::string& path : paths) {
      auto found = files.find(path);
      if (broken.contains(path)) {
        out.push_back(fail(StoreError::io("disk on fire")));
      } else if (found == files.end()) {
        out.push_back(fail(StoreError{StoreError::NotFound{}}));
      } else {
        out.push_back(found->second);
      }
    }
    co_return out;
  }
  // This and the other operations below that answer "unused" fail, so a test that came to depend
  // on one would get an error and not made-up data.
  Task<std::vector<std::string>> file_paths(codec::Ulid) override { co_return fail(StoreError::io("unused")); }
  Task<std::string> journal_id(codec::Ulid) override {
    if (!id) co_return fail(StoreError{StoreError::NotFound{}});
    co_return *id;
  }
  Task<vaultstore::ChangePage> changes(codec::Ulid, std::uint64_t since, std::uint64_t limit) override {
    ++change_calls;
    vaultstore::ChangePage page;
    for (const auto& c : journal) {
      // Takes records strictly newer than since, up to the limit. With five records, since 2 and
      // limit 2, the page holds revisions 3 and 4.
      if (c.rev > since && page.changes.size() < limit) page.changes.push_back(c);
    }
    // The latest revision is that of the whole journal, not of the page, so it can lie beyond the
    // last change returned.
    page.latest_rev = journal.empty() ? 0 : journal.back().rev;
    co_return page;
  }
  Task<contracts::Entry> write(codec::Ulid, std::string, vaultstore::BoxedByteStream, vaultstore::WriteIntent) override {
    co_return fail(StoreError::io("unused"));
  }
  Task<contracts::Entry> entry(codec::Ulid, std::string) override { co_return fail(StoreError::io("unused")); }
  Task<contracts::Entry> remove(codec::Ulid, std::string, vaultstore::WriteIntent) override {
    co_return fail(StoreError::io("unused"));
  }
  Task<contracts::Entry> rename(codec::Ulid, std::string, std::string, vaultstore::WriteIntent) override {
    co_return fail(StoreError::io("unused"));
  }
  Task<std::vector<contracts::Entry>> list(codec::Ulid, std::string, bool) override {
    co_return fail(StoreError::io("unused"));
  }
  vaultstore::ChangeReceiver subscribe(const codec::Ulid&) override {
    // Only the receiving half is kept; the sender is gone when this returns, so no change is
    // delivered through it.
    return runtime::make_broadcast<contracts::Change>(1).second;
  }
};

}  // namespace nimbrel::search::testing
