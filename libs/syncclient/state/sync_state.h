#pragma once
// SyncState: a copy's sync state database "sync.db" (WAL, full sync) and every operation on
// it. One connection per copy behind one lock; each operation is one task on the blocking
// pool (SQL never runs on the asynchronous threads), list writers one transaction each,
// stored or rolled back whole. Failures are local-state errors: "sync.db: {}" (SQLite's
// message), "sync.db lock poisoned" (a task ended abnormally under the lock; lasting) or
// "db task: {}". Revisions and sizes are stored clamped to 2^63 - 1 and read back with
// negatives as 0; stored paths and hashes are checked when read.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "libs/contracts/change_origin.h"
#include "libs/contracts/chunker.h"
#include "libs/syncclient/http/vault_api.h"
#include "platform/codec/rfc3339.h"
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::sqlite {
class Connection;
}

namespace nimbrel::syncclient {

// One entry of a record_files batch.
namespace base_record {
struct File {  // the synced base of a path: its server revision and hash
  std::string path;
  contracts::ContentHash hash;
  std::uint64_t rev = 0;
};
struct Removed {  // forgets the path: its row and its chunk list
  std::string path;
};
struct Chunks {  // replaces the path's chunk list
  std::string path;
  std::vector<contracts::ChunkRef> chunks;
};
}  // namespace base_record
using BaseRecord = std::variant<base_record::File, base_record::Removed, base_record::Chunks>;

struct SyncedFile {
  std::uint64_t rev = 0;
  contracts::ContentHash hash;
  friend bool operator==(const SyncedFile&, const SyncedFile&) = default;
};

// Where a chunk lies in a file of the synced base. Checked: the path passed the path rules.
struct ChunkLocation {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  friend bool operator==(const ChunkLocation&, const ChunkLocation&) = default;
};

enum class HeldDirection { pull, push };

struct HeldDelete {
  std::string path;
  HeldDirection dir = HeldDirection::pull;
  std::uint64_t rev = 0;
  std::optional<contracts::ChangeOrigin> origin;
  std::optional<codec::UtcTime> at;
  friend bool operator==(const HeldDelete&, const HeldDelete&) = default;
};

struct ConflictRecord {
  std::string path;
  std::string source;
  codec::UtcTime created{};
  // The copy's bytes when it was made; none for a copy recorded before they were kept.
  std::optional<contracts::ContentHash> hash;
  friend bool operator==(const ConflictRecord&, const ConflictRecord&) = default;
};

// Why a server file waits among the skipped paths, and the version its change named (rev 0:
// none), so that a retry takes no older one.
struct SkipNote {
  std::string reason;
  std::uint64_t rev = 0;
  std::optional<contracts::ContentHash> hash;
  friend bool operator==(const SkipNote&, const SkipNote&) = default;
};

class SyncState {
 public:
  // Creates the folder when missing, opens (or creates) the database, sets WAL and full
  // sync, creates what the schema lacks.
  static SyncTask<SyncState> open(runtime::BlockingPool& pool, std::filesystem::path path);

  const std::filesystem::path& db_path() const { return path_; }

  // Meta values.
  SyncTask<std::optional<std::string>> get_meta(std::string key);
  SyncTask<void> set_meta(std::string key, std::string value);
  // The value as an unsigned decimal ("+" and leading zeros allowed); 0 when absent or not one.
  SyncTask<std::uint64_t> meta_number(std::string key);
  SyncTask<std::uint64_t> load_applied_rev();
  SyncTask<std::optional<std::string>> load_journal_id();
  SyncTask<std::uint64_t> load_local_rev();
  SyncTask<void> set_local_rev(std::uint64_t rev);
  // "journal_id" and "applied_rev" together, in one transaction.
  SyncTask<void> set_journal_position(std::string journal_id, std::uint64_t rev);

  // The synced base.
  SyncTask<void> record_files(std::vector<BaseRecord> batch);
  SyncTask<std::optional<SyncedFile>> file_record(std::string path);
  SyncTask<std::map<std::string, SyncedFile>> file_records();
  // A path whose synced base is at revision `rev`, other than `besides`; none when no other
  // file's is. A walk over the rows: for the rare entry in doubt, not for every download.
  SyncTask<std::optional<std::string>> other_file_at(std::uint64_t rev, std::string besides);
  SyncTask<std::uint64_t> count_files();
  // Whether any file was synced: unlike the count, no walk over every row.
  SyncTask<bool> has_files();
  SyncTask<std::vector<contracts::ChunkRef>> file_chunks(std::string path);
  // At most 8 places of the chunk; rows whose path breaks the rules are dropped.
  SyncTask<std::vector<ChunkLocation>> chunk_locations(contracts::ContentHash hash);

  // Held deletes and kept paths.
  SyncTask<void> hold_deletes(std::vector<HeldDelete> rows);
  SyncTask<std::vector<HeldDelete>> held_rows(HeldDirection dir);
  SyncTask<void> release_held(std::vector<std::string> paths);
  SyncTask<std::vector<std::string>> kept_paths();
  SyncTask<void> keep_paths(std::vector<std::string> paths);
  SyncTask<void> release_kept(std::vector<std::string> paths);

  // Conflict copies and skipped paths. A stored path that breaks the rules is deleted with a
  // warning rather than failing every later read.
  SyncTask<std::vector<ConflictRecord>> list_conflicts();
  // `created` is now; `source` is this device's name; `hash` the copy's bytes (none: not
  // known, and the copy is taken as this device's whatever it holds).
  SyncTask<void> record_conflict(std::string path, std::string source,
                                 std::optional<contracts::ContentHash> hash = std::nullopt);
  SyncTask<void> remove_conflicts(std::string path);
  SyncTask<std::vector<std::string>> skipped_paths();
  SyncTask<void> mark_skipped(std::vector<std::string> paths);
  // Marks one path skipped with its note, which replaces any earlier one.
  SyncTask<void> mark_skipped(std::string path, SkipNote note);
  // The notes of skipped paths that have one; a row that does not read is left out.
  SyncTask<std::map<std::string, SkipNote>> skip_notes();
  // Forgets the path's skipped row and its note.
  SyncTask<void> clear_skipped(std::string path);

  // Before a wipe: an empty in-memory database takes the file's place for every holder of
  // this handle, and the file's connection closes, so the files can be deleted.
  SyncTask<void> close();

  struct Shared;

 private:
  SyncState(runtime::BlockingPool& pool, std::filesystem::path path, std::shared_ptr<Shared> shared)
      : pool_(&pool), path_(std::move(path)), shared_(std::move(shared)) {}
  template <class F>
  auto db_task(F job) -> SyncTask<typename std::invoke_result_t<F&, sqlite::Connection&>::value_type>;

  runtime::BlockingPool* pool_;
  std::filesystem::path path_;
  std::shared_ptr<Shared> shared_;
};

// The held-deletes part of a copy's status.
struct HeldSummary {
  std::uint64_t count = 0;
  std::vector<std::string> paths;  // the first 200 in path order
  friend bool operator==(const HeldSummary&, const HeldSummary&) = default;
};
struct OriginGroup {
  contracts::ChangeOrigin origin;
  std::uint64_t count = 0;
  codec::UtcTime first{};
  codec::UtcTime last{};
  friend bool operator==(const OriginGroup&, const OriginGroup&) = default;
};
struct IncomingHeldSummary {
  std::uint64_t count = 0;
  std::vector<std::string> paths;
  std::vector<OriginGroup> by;  // most rows first; ties in the order first met
  friend bool operator==(const IncomingHeldSummary&, const IncomingHeldSummary&) = default;
};
struct HeldStatus {
  std::optional<HeldSummary> deletes_held;
  std::optional<IncomingHeldSummary> incoming_deletes_held;
  std::uint64_t kept_local = 0;
  friend bool operator==(const HeldStatus&, const HeldStatus&) = default;
};

// From the held rows of both directions and the kept paths; an error when a read fails (the
// caller then keeps its previous summary).
SyncTask<HeldStatus> held_summary(SyncState& state);

}  // namespace nimbrel::syncclient
