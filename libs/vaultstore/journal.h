#pragma once
// Recording changes in a vault index's journal: one batch in one transaction,
// consecutive revisions in the order given, one shared time, and the `files`
// table brought in line (put: upsert the path; rename: remove from_path, then
// upsert the path; delete: remove the path). A batch is recorded whole or not
// at all. The index's owner calls this under its mutex, on the blocking pool.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libs/contracts/change.h"
#include "libs/contracts/content_hash.h"
#include "libs/vaultstore/io_error.h"
#include "platform/base/result.h"
#include "platform/sqlite/connection.h"

namespace nimbrel::vaultstore {

using contracts::ChangeOp;
using contracts::ChangeOrigin;
using contracts::ContentHash;

// "put", "delete" or "rename", as the journal stores it.
std::string_view change_op_text(ChangeOp op);
// The op of a journal text, exact and case-sensitive.
std::optional<ChangeOp> change_op_from_text(std::string_view text);

using ModTime = std::chrono::sys_time<std::chrono::nanoseconds>;
using JournalTime = std::chrono::sys_time<std::chrono::milliseconds>;

// A change before it has a revision and a time.
struct PendingChange {
  ChangeOrigin origin;
  std::string path;                      // for a rename, the new path
  std::optional<std::string> from_path;  // the old path of a rename
  std::optional<ContentHash> hash;       // none for a delete
  std::uint64_t size = 0;
  ModTime mod_time;
  ChangeOp op = ChangeOp::put;
};

// What a recorded batch was given: change i has revision first_rev + i, and
// every change the time `at`. An empty batch records nothing (count 0).
struct RecordedBatch {
  std::uint64_t first_rev = 0;
  std::size_t count = 0;
  JournalTime at;
};

// Records the batch with `now` cut to whole milliseconds as its time. Origins are
// turned into their journal text before the database is touched. Sizes above
// 2^63-1 are stored as 2^63-1 (the caller's records keep the full value).
// Failures: io "origin: ..." (nothing written), io "index.db: " and SQLite's
// text (rolled back, no revision used). `also`, when given, runs first inside the
// same transaction (rows that must land with the changes, such as their chunk
// lists); its failure rolls the whole batch back. The first revision follows the newest in the
// journal, or `floor` when that is greater (revisions handed out before a power cut may be
// missing from the journal, and are never given again).
Result<RecordedBatch, StoreError> record_journal_batch(
    sqlite::Connection& db, std::span<const PendingChange> changes, std::chrono::system_clock::time_point now,
    const std::function<Result<void, sqlite::Error>()>& also = {}, std::uint64_t floor = 0);

}  // namespace nimbrel::vaultstore
