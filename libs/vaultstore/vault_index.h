#pragma once
// A vault copy's index database, ".nimbrel/index.db": the files the store
// knows, the journal of changes, the chunk list of each content, and the
// metadata tying the database to its vault. One connection per open store,
// behind a mutex that a failed holder poisons ("index.db lock poisoned", for
// every later call until the store is opened again). Every call is blocking
// and holds the mutex for its whole statement or transaction.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/contracts/change.h"
#include "libs/contracts/chunker.h"
#include "libs/contracts/entry.h"
#include "libs/vaultstore/io_error.h"
#include "libs/vaultstore/journal.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/guarded.h"
#include "platform/sqlite/connection.h"

namespace nimbrel::vaultstore {

using contracts::Change;
using contracts::Entry;

inline constexpr std::string_view index_file = ".nimbrel/index.db";

// Inserts the chunk rows of `file_hash` unless the content already has a list;
// the caller holds the connection and chooses the transaction.
Result<void, sqlite::Error> insert_chunk_list(sqlite::Connection& db, const contracts::ContentHash& file_hash,
                                              std::span<const contracts::ChunkRef> chunks);

struct PathAndSize {
  std::string path;
  std::uint64_t size = 0;
  friend bool operator==(const PathAndSize&, const PathAndSize&) = default;
};

class VaultIndex {
 public:
  // Opens (creating when missing) the database with the index's settings and
  // schema; the schema_version row is added only when absent. A database whose
  // user_version says the whole schema is there runs no schema statement.
  // Failure: io "index.db: " and SQLite's text.
  static Result<sqlite::Connection, StoreError> init_schema(const std::filesystem::path& file);

  explicit VaultIndex(sqlite::Connection connection) : db_(std::move(connection)) {}
  VaultIndex(const VaultIndex&) = delete;
  VaultIndex& operator=(const VaultIndex&) = delete;
  ~VaultIndex();

  Result<std::optional<std::string>, StoreError> get_meta(std::string_view key);
  Result<void, StoreError> set_meta(std::string_view key, std::string_view value);
  // The stored vault_id; a text that is no ULID counts as absent.
  Result<std::optional<codec::Ulid>, StoreError> vault_id();
  // The newest revision; 0 for an empty journal.
  Result<std::uint64_t, StoreError> head_rev();
  // Every file row (empty folder), or the rows at any depth below `folder`, by path.
  Result<std::vector<Entry>, StoreError> list_files(std::string_view folder = {});
  // The files directly in `folder` (the root when empty) and a folder entry for each folder
  // holding files below it, its rev and mod_time the greatest of those files', in path order.
  // The database groups the rows below each folder, so a large vault's root lists without
  // reading every row into an entry.
  Result<std::vector<Entry>, StoreError> list_children(std::string_view folder);
  // Every indexed file's path in byte order, without the rest of its row.
  Result<std::vector<std::string>, StoreError> file_paths();
  // The path and size of each indexed file whose path matches one of the GLOB patterns
  // (case-sensitive; "*" crosses "/"), in byte order, without the rest of its row.
  Result<std::vector<PathAndSize>, StoreError> files_matching(std::span<const std::string> patterns);
  Result<std::optional<Entry>, StoreError> file_entry(std::string_view path);
  // Whether any file row lies below `folder` (a path without its last "/").
  Result<bool, StoreError> holds_below(std::string_view folder);
  // The number of file rows, none of them read.
  Result<std::size_t, StoreError> count_files();
  // Chunk rows of contents no file has any more, looked for only when a mark says there may
  // be some (the schema's triggers keep the marks); the number removed.
  Result<std::size_t, StoreError> prune_chunks();
  // Writes the list once per content: a content that has one keeps it. Its
  // commit is not flushed to disk by itself (the next flushed journal commit is).
  Result<void, StoreError> store_chunk_list(const contracts::ContentHash& file_hash,
                                            std::span<const contracts::ChunkRef> chunks);
  // Records the batch in one transaction (record_journal_batch), flushed to disk
  // before it returns, and answers the recorded changes in the order given.
  Result<std::vector<Change>, StoreError> record_change(std::span<const PendingChange> changes);
  // record_change with the chunk lists of the put contents (as store_chunk_list writes
  // them) in the same transaction and its one flush.
  Result<std::vector<Change>, StoreError> record_change(std::span<const PendingChange> changes,
                                                        std::span<const contracts::FileChunks> chunk_lists);
  // When a recorded batch reaches the disk: before record_change returns (`now`), or, for
  // changes whose files are on disk already (a rescan after a power cut records them again),
  // with a later flush (`reserved`). No revision is ever given twice: a batch whose revisions
  // lie beyond the ones reserved is flushed with a new reservation, the store's first batch
  // after a run that was not closed starts beyond every revision that run reserved, and an
  // index closed in order flushes what it recorded.
  enum class Flush { now, reserved };
  Result<std::vector<Change>, StoreError> record_change(std::span<const PendingChange> changes,
                                                        std::span<const contracts::FileChunks> chunk_lists,
                                                        Flush flush);

  // Runs `body(connection)` under the index mutex; a body that throws poisons it.
  template <class F>
  auto with_connection(F&& body) -> Result<std::invoke_result_t<F, sqlite::Connection&>, StoreError> {
    auto lock = db_.lock();
    if (!lock) return fail(poisoned());
    if constexpr (std::is_void_v<std::invoke_result_t<F, sqlite::Connection&>>) {
      body(**lock);
      return {};
    } else {
      return body(**lock);
    }
  }

  bool is_poisoned() const { return db_.is_poisoned(); }
  static StoreError poisoned() { return io_other("index.db lock poisoned"); }

 private:
  // "PRAGMA synchronous = FULL" again after a commit that ran without it; under the mutex.
  Result<void, StoreError> restore_full_sync(sqlite::Connection& db);

  // The revision every batch of this run starts beyond: what the last run had reserved. Read
  // at the first batch; under the mutex.
  Result<std::uint64_t, StoreError> revision_floor(sqlite::Connection& db);

  runtime::Guarded<sqlite::Connection> db_;
  bool full_sync_ = true;  // read and written under the mutex
  std::optional<std::uint64_t> floor_;  // under the mutex
  bool reserved_ = false;  // a batch of this run waits for a later flush; under the mutex
  bool relaxed_pending_ = false;  // a batch committed unflushed since the last flush; under the mutex
};

// The Entry of a files row: the path passed through the path rules again and
// the hash parsed ("path in journal {path}: ...", "hash in journal: ..."),
// mod_time in milliseconds, negative size and rev read as 0.
Result<Entry, StoreError> entry_from_row(std::string path, std::int64_t size, std::int64_t mod_time,
                                         std::string_view hash, std::int64_t rev);

// A folder's made-up entry: size 0, the hash of empty input, the greatest rev
// and latest modTime of `children` (0 and the epoch when none), isDir true.
Entry folder_entry(std::string_view path, std::span<const Entry> children);

// The file's row, else the folder entry of the rows below the path (the root
// always has one), else not found.
Result<Entry, StoreError> stat_indexed(VaultIndex& index, std::string_view path);

}  // namespace nimbrel::vaultstore
