/*
 * Loads the index's file rows into memory for a rescan and answers path lookups against them. Two
 * loaders fill the same structure: one takes the columns as stored from a single query, the other
 * goes through the index's own listing. Both append rows and then finish the structure once, which
 * builds the views and the hash table that lookups depend on. Stored paths are unchecked at first,
 * so the caller later names the rows whose paths still need the path rules.
 */
#include "libs/vaultstore/rescan_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>

#include "libs/vaultstore/io_error.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::vaultstore {
namespace {

std::uint64_t key_of(std::string_view path) { return std::hash<std::string_view>{}(path); }

bool is_hash_text(std::string_view text) {
  if (text.size() != contracts::ContentHash::text_length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// What the index makes of a stored size and time (entry_from_row).
std::uint64_t size_read(std::int64_t size) { return size < 0 ? 0 : static_cast<std::uint64_t>(size); }
// Times whose nanosecond value would overflow 64 bits become 0: 9223372036854 ms is kept,
// 9223372036855 ms is not.
std::int64_t millis_read(std::int64_t ms) {
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  return ms > limit || ms < -limit ? 0 : ms;
}

}  // namespace

Result<std::optional<IndexedFiles>, StoreError> IndexedFiles::read_stored(VaultIndex& index) {
  IndexedFiles files;
  auto read = index.with_connection([&](sqlite::Connection& db) -> Result<bool, StoreError> {
    auto statement = db.prepare_cached("SELECT path, size, mod_time, hash FROM files");
    if (!statement) return fail(index_error(statement.error()));
    sqlite3_stmt* const raw = statement->native_handle();
    for (;;) {
      auto row = statement->step();
      if (!row) return fail(index_error(row.error()));
      if (!*row) return true;
      // Types are checked before any text is fetched, because sqlite3_column_text converts other
      // types and gives null for NULL.
      if (sqlite3_column_type(raw, 0) != SQLITE_TEXT || sqlite3_column_type(raw, 1) != SQLITE_INTEGER ||
          sqlite3_column_type(raw, 2) != SQLITE_INTEGER || sqlite3_column_type(raw, 3) != SQLITE_TEXT) {
        return false;
      }
      // These views point into SQLite's memory and last only until the next step, so add must copy
      // them first.
      const std::string_view path(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(raw, 0)));
      const std::string_view hash(reinterpret_cast<const char*>(sqlite3_column_text(raw, 3)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(raw, 3)));
      if (!is_hash_text(hash)) return false;
      files.add(path, hash, size_read(sqlite3_column_int64(raw, 1)),
                millis_read(sqlite3_column_int64(raw, 2)));
    }
  });
  // Failure of the connection call and failure of the query are errors; a row of unexpected form
  // only yields an empty optional.
  if (!read) return fail(read.error());
  if (!*read) return fail(read->error());
  if (!**read) return std::optional<IndexedFiles>();
  files.finish();
  return std::optional<IndexedFiles>(std::move(files));
}

Result<IndexedFiles, StoreError> IndexedFiles::read_checked(VaultIndex& index) {
  auto listed = index.list_files();
  if (!listed) return fail(listed.error());
  auto& entries = *listed;
  const auto by_path = [](const Entry& a, const Entry& b) { return a.path < b.path; };
  const auto same_path = [](const Entry& a, const Entry& b) { return a.path == b.path; };
  // Stability matters: unique keeps the first of equal paths, which is then the one listed first.
  std::stable_sort(entries.begin(), entries.end(), by_path);
  entries.erase(std::unique(entries.begin(), entries.end(), same_path), entries.end());
  IndexedFiles files;
  for (const auto& entry : entries) {
    // Floored like the disk times it is compared with for equality: -1.5 ms becomes -2 in both.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(entry.mod_time).time_since_epoch().count();
    files.add(entry.path, entry.hash.as_str(), entry.size, ms);
  }
  files.paths_checked_ = true;
  files.finish();
  return files;
}

void IndexedFiles::add(std::string_view path, std::string_view hash, std::uint64_t size,
                       std::int64_t mod_time_ms) {
  // Offsets, not views, since appending may move the text. A first path of 4 bytes puts its hash
  // at 4 and the next row at 68.
  places_.push_back(Place{text_.size(), path.size(), text_.size() + path.size()});
  text_.append(path).append(hash);
  rows_.push_back(IndexedFile{{}, {}, size, mod_time_ms});
}

// Nothing may be added after this, as growing text_ would leave the views dangling.
void IndexedFiles::finish() {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    rows_[i].path = std::string_view(text_).substr(places_[i].path, places_[i].path_size);
    rows_[i].hash = std::string_view(text_).substr(places_[i].hash, contracts::ContentHash::text_length);
  }
  places_ = {};
  // A power of two lets a mask replace the modulo, and at most half the slots fill, so probing
  // always meets an empty one: 100 rows get 256 slots, none get 16.
  table_.assign(std::bit_ceil(std::max<std::size_t>(2 * rows_.size(), 16)), 0);
  const std::size_t mask = table_.size() - 1;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    std::size_t slot = key_of(rows_[i].path) & mask;
    while (table_[slot] != 0) slot = (slot + 1) & mask;
    table_[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

// Needs finish to have run: with an empty table the mask would wrap round.
std::optional<std::size_t> IndexedFiles::find(std::string_view path) const {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t slot = key_of(path) & mask; table_[slot] != 0; slot = (slot + 1) & mask) {
    const std::size_t i = table_[slot] - 1;
    if (rows_[i].path == path) return i;
  }
  return std::nullopt;
}

Result<bool, StoreError> IndexedFiles::paths_stand(std::span<const std::size_t> unvouched) const {
  if (paths_checked_) return true;
  std::vector<std::size_t> order(unvouched.begin(), unvouched.end());
  // Sorted so that the failure reported does not depend on the caller's order.
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return rows_[a].path < rows_[b].path; });
  for (const std::size_t i : order) {
    const IndexedFile& row = rows_[i];
    // The index refuses text that is not UTF-8 before the path rules see it.
    if (!unicode::is_valid_utf8(row.path)) return false;
    auto entry = entry_from_row(std::string(row.path), 0, 0, row.hash, 0);
    if (!entry) return fail(entry.error());
    // The rules changed the path, so lookups by the stored text may have missed its file;
    // rescan_folder then reloads with read_checked and compares again.
    if (entry->path != row.path) return false;
  }
  return true;
}

}  // namespace nimbrel::vaultstore
