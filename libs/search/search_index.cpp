#include "libs/search/search_index.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "libs/search/rank_function.h"
#include "platform/sqlite/kept_wal.h"
#include "platform/sqlite/schema.h"

namespace nimbrel::search {

SearchError index_error(const sqlite::Error& error) {
  // A full disk is the store's kind of failure, which every layer tells the user alike.
  if (error.is_full()) {
    return {SearchError::Store{contracts::StoreError{contracts::StoreError::Io{
        std::make_error_code(std::errc::no_space_on_device), "index: " + error.message()}}}};
  }
  return {SearchError::Index{error.message()}};
}

namespace {

// A catch-up of one page adds some ten pages to the log.
constexpr int kept_wal_pages = 128;

// FTS5 keeps the setting in the database; it is written once, so that opening
// a database that has it writes nothing.
Result<void, sqlite::Error> tune_full_text(sqlite::Connection& db) {
  auto current = db.prepare("SELECT v FROM search_fts_config WHERE k = 'automerge'");
  if (!current) return fail(std::move(current.error()));
  auto row = current->step();
  if (!row) return fail(std::move(row.error()));
  if (*row && current->column_int64(0) == std::int64_t{search_fts_automerge}) return {};
  auto set = db.prepare("INSERT INTO search_fts(search_fts, rank) VALUES ('automerge', ?1)");
  if (!set) return fail(std::move(set.error()));
  if (auto bound = set->bind_all(std::int64_t{search_fts_automerge}); !bound) return bound;
  return set->execute();
}

}  // namespace

Result<SearchIndexHandle, SearchError> init_search_schema(sqlite::Connection connection, std::filesystem::path file) {
  if (auto set = connection.set_busy_timeout(std::chrono::milliseconds(5000)); !set) {
    return fail(index_error(set.error()));
  }
  auto made = sqlite::ensure_schema(connection, search_schema_level, [&]() -> Result<void, sqlite::Error> {
    if (auto done = connection.exec(search_schema); !done) return done;
    return tune_full_text(connection);
  });
  if (!made) return fail(index_error(made.error()));
  if (auto ranked = register_rank_function(connection); !ranked) return fail(index_error(ranked.error()));
  connection.set_statement_cache_capacity(search_statement_cache);
  return std::make_shared<SearchIndex>(std::move(connection), std::move(file));
}

std::span<sqlite::Connection> SearchIndex::readers(Held& held) {
  if (!held.tried && !held.file.empty()) {
    held.tried = true;
    // A processor for each part of a split query, this thread's included.
    const std::size_t wanted = std::min<std::size_t>(search_index_readers,
                                                     std::max(std::thread::hardware_concurrency(), 1u) - 1);
    sqlite::OpenOptions options = search_open_options();
    options.mode = sqlite::OpenMode::read_only;
    options.statement_cache_capacity = 4;
    while (held.readers.size() < wanted) {
      auto reader = sqlite::Connection::open(held.file, options);
      if (!reader || !register_rank_function(*reader)) break;  // the query then runs on fewer
      held.readers.push_back(std::move(*reader));
    }
  }
  return held.readers;
}

sqlite::OpenOptions search_open_options() {
  sqlite::OpenOptions options;
  options.statement_cache_capacity = search_statement_cache;
  options.synchronous = sqlite::Synchronous::normal;
  return options;
}

Result<SearchIndexHandle, SearchError> open_search_index(const std::filesystem::path& file) {
  auto connection = sqlite::Connection::open(file, search_open_options());
  if (!connection) return fail(index_error(connection.error()));
  if (auto kept = sqlite::keep_wal_between_opens(*connection, kept_wal_pages); !kept) {
    return fail(index_error(kept.error()));
  }
  return init_search_schema(std::move(*connection), file);
}

}  // namespace nimbrel::search
