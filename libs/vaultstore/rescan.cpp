#include "libs/vaultstore/rescan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/disk_moves.h"
#include "libs/vaultstore/io_error.h"
#include "libs/vaultstore/rescan_rows.h"
#include "libs/vaultstore/rescan_walk.h"
#include "platform/log/log.h"
#include "platform/sqlite/transaction.h"

namespace nimbrel::vaultstore {
namespace {

constexpr std::size_t read_block = 256 * 1024;
// Chunk lists go to the index this many at a time: one transaction (and one
// sync to disk) each, not one per file.
constexpr std::size_t chunk_lists_per_transaction = 1024;
constexpr unsigned walk_threads = 4;

std::int64_t millis(std::chrono::nanoseconds time) {
  return std::chrono::floor<std::chrono::milliseconds>(time).count();
}

const std::string& on_disk(const DiskFile& file) {
  return file.disk_path.empty() ? file.path : file.disk_path;
}

// The mark, when there is one that can be trusted at `now`.
Result<std::optional<std::int64_t>, StoreError> read_mark(VaultIndex& index, std::int64_t now_ms) {
  auto text = index.get_meta(rescan_mark_key);
  if (!text) return fail(text.error());
  if (!*text) return std::optional<std::int64_t>();
  std::int64_t mark = 0;
  const auto [end, error] = std::from_chars((*text)->data(), (*text)->data() + (*text)->size(), mark);
  // A mark ahead of the clock means the clock went back: times seen since prove nothing.
  if (error != std::errc() || end != (*text)->data() + (*text)->size() || mark > now_ms) {
    return std::optional<std::int64_t>();
  }
  return std::optional<std::int64_t>(mark);
}

bool trusted(const DiskFile& file, std::optional<std::int64_t> mark_ms) {
  // A mark beyond what nanoseconds since 1970 can hold trusts nothing.
  constexpr std::int64_t span_ms = std::numeric_limits<std::int64_t>::max() / 1'000'000;
  const std::int64_t settle_ms = rescan_settle_time.count();
  if (!mark_ms || *mark_ms > span_ms || *mark_ms < settle_ms - span_ms) return false;
  const std::int64_t settled_before_ns = (*mark_ms - settle_ms) * 1'000'000;
  return std::max(file.modified_ns, file.changed_ns) <= settled_before_ns;
}

// Runs `job` on a thread of its own while the caller goes on; get() waits for
// its result. Without a thread to be had, get() runs it then.
template <class T>
class Beside {
 public:
  template <class F>
  explicit Beside(F job) : job_(std::move(job)) {
    try {
      thread_ = std::jthread([this] {
        try {
          result_.emplace(job_());
        } catch (...) {
          thrown_ = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
    }
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

  T get() {
    if (thread_.joinable()) {
      thread_.join();
      if (thrown_) std::rethrow_exception(thrown_);
      return std::move(*result_);
    }
    return job_();
  }

 private:
  std::function<T()> job_;
  std::optional<T> result_;
  std::exception_ptr thrown_;
  std::jthread thread_;  // last: joined before the rest goes
};

// Chunk lists waiting to be stored, written like VaultIndex::store_chunk_list
// (a content that has a list keeps it) but many in one transaction.
class ChunkLists {
 public:
  explicit ChunkLists(VaultIndex& index) : index_(index) {}

  Result<void, StoreError> add(const contracts::ContentHash& hash, std::vector<contracts::ChunkRef> chunks) {
    pending_.emplace_back(hash, std::move(chunks));
    if (pending_.size() < chunk_lists_per_transaction) return {};
    return flush();
  }

  Result<void, StoreError> flush() {
    if (pending_.empty()) return {};
    auto stored = index_.with_connection([&](sqlite::Connection& db) {
      return sqlite::in_transaction(db, sqlite::TransactionKind::deferred,
                                    [&]() -> Result<void, sqlite::Error> { return store_all(db); });
    });
    pending_.clear();
    if (!stored) return fail(stored.error());
    if (!*stored) return fail(index_error(stored->error()));
    return {};
  }

 private:
  Result<void, sqlite::Error> store_all(sqlite::Connection& db) {
    for (const auto& [file_hash, chunks] : pending_) {
      if (auto inserted = insert_chunk_list(db, file_hash, chunks); !inserted) return inserted;
    }
    return {};
  }

  VaultIndex& index_;
  std::vector<std::pair<contracts::ContentHash, std::vector<contracts::ChunkRef>>> pending_;
};

// Whether `a` names on disk the file that the path resolution of beneath.h finds for
// their common vault path `path` before `b`: segment by segment, a name that is the
// vault path's own comes first, then the first in byte order.
bool stands_before(std::string_view path, std::string_view a, std::string_view b) {
  for (;;) {
    const std::size_t pa = a.find('/'), pb = b.find('/'), pp = path.find('/');
    const std::string_view sa = a.substr(0, pa), sb = b.substr(0, pb), sp = path.substr(0, pp);
    if (sa != sb) {
      if ((sa == sp) != (sb == sp)) return sa == sp;
      return sa < sb;
    }
    if (pa == std::string_view::npos || pb == std::string_view::npos || pp == std::string_view::npos) {
      return false;
    }
    a.remove_prefix(pa + 1);
    b.remove_prefix(pb + 1);
    path.remove_prefix(pp + 1);
  }
}

// Names not in NFC can bring two files to one vault path: the one that reads and
// writes of that path reach stands for it, so that a rescan never undoes a write.
void one_file_per_path(std::vector<DiskFile>& files, std::vector<SkippedEntry>& skipped) {
  const auto renamed = [](const DiskFile& f) { return !f.disk_path.empty(); };
  if (std::none_of(files.begin(), files.end(), renamed)) return;
  std::sort(files.begin(), files.end(), [](const DiskFile& a, const DiskFile& b) {
    return a.path != b.path ? a.path < b.path : stands_before(a.path, on_disk(a), on_disk(b));
  });
  for (std::size_t i = 1; i < files.size(); ++i)
    if (files[i].path == files[i - 1].path)
      skipped.push_back({std::string(on_disk(files[i])), "another name of " + files[i].path});
  files.erase(std::unique(files.begin(), files.end(),
                          [](const DiskFile& a, const DiskFile& b) { return a.path == b.path; }),
              files.end());
}

struct ToRead {
  const DiskFile* file;
  const IndexedFile* row;
};

struct Plan {
  std::vector<ToRead> to_hash;    // new, changed, or not known to be unchanged; by path
  std::vector<ToRead> to_verify;  // ignored, same stamp as the row, not known to be unchanged
  std::vector<std::size_t> gone;  // rows without a file; by path
};

// Which files must be read, and which rows have no file any more.
Plan compare(const std::vector<DiskFile>& files, const IndexedFiles& rows, const IgnoreRules& rules,
             std::optional<std::int64_t> mark) {
  Plan plan;
  std::vector<bool> on_disk_too(rows.rows().size());
  for (const auto& file : files) {
    const auto found = rows.find(file.path);
    const IndexedFile* row = nullptr;
    if (found) {
      row = &rows.rows()[*found];
      on_disk_too[*found] = true;
    }
    const bool same_stamp = row != nullptr && row->size == file.size &&
                            row->mod_time_ms == millis(std::chrono::nanoseconds(file.modified_ns));
    if (same_stamp && trusted(file, mark)) continue;
    if (is_ignored_file(rules, file.path)) {
      if (same_stamp) plan.to_verify.push_back({&file, row});
      continue;
    }
    plan.to_hash.push_back({&file, row});
  }
  std::sort(plan.to_hash.begin(), plan.to_hash.end(),
            [](const ToRead& a, const ToRead& b) { return a.file->path < b.file->path; });
  for (std::size_t i = 0; i < on_disk_too.size(); ++i) {
    if (!on_disk_too[i]) plan.gone.push_back(i);
  }
  std::sort(plan.gone.begin(), plan.gone.end(),
            [&](std::size_t a, std::size_t b) { return rows.rows()[a].path < rows.rows()[b].path; });
  return plan;
}

// A file that is not there (any more) or no longer a file: a rescan counts it absent.
bool is_absence(const StoreError& error) {
  const std::error_code code = io_code_of(error);
  return code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory ||
         is_symlink_refusal(error);
}

// Reads the file below `folder` block by block into `sink`.
template <class Sink>
Result<void, StoreError> read_beneath(int folder, std::string_view path, Sink&& sink) {
  auto file = open_file_beneath(folder, path, O_RDONLY);
  if (!file) return fail(file.error());
  const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(read_block);
  for (;;) {
    const ssize_t n = ::read(file->get(), block.get(), read_block);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_errno(errno));
    }
    sink(std::span<const std::uint8_t>(block.get(), static_cast<std::size_t>(n)));
  }
}

// Whether an ignored file still holds what its row says; a file that cannot be
// read does not.
bool holds_row_content(int folder, const DiskFile& file, const IndexedFile& row) {
  crypto::Blake3Hasher hasher;
  auto read =
      read_beneath(folder, on_disk(file), [&](std::span<const std::uint8_t> bytes) { hasher.update(bytes); });
  return read && contracts::content_hash_of(hasher.finalize()).as_str() == row.hash;
}

}  // namespace

Result<HashedFile, StoreError> chunk_file_beneath(int folder, std::string_view path) {
  auto file = open_file_beneath(folder, path, O_RDONLY);
  if (!file) return fail(file.error());
  // Stamped before reading: a write while it is read makes the stamp older than the
  // bytes, so the next rescan reads them again instead of trusting them.
  struct stat st;
  if (::fstat(file->get(), &st) != 0) return fail(io_errno(errno));
  auto chunks = contracts::chunk_open_file(file->get());
  if (!chunks) return fail(chunks.error());
  const auto modified = file_time_of(st.st_mtim);
  return HashedFile{std::move(*chunks), modified.time.time_since_epoch().count(), modified.clamped};
}

Result<std::vector<Change>, StoreError> rescan_folder(VaultIndex& index, const std::filesystem::path& root,
                                                      const IgnoreRules& rules, std::vector<SkippedEntry>* skipped) {
  const std::int64_t started_ms = millis(std::chrono::system_clock::now().time_since_epoch());
  auto root_fd = open_vault_folder(root);
  if (!root_fd) return fail(root_fd.error());
  auto mark = read_mark(index, started_ms);
  if (!mark) return fail(mark.error());

  // The rows load while the disk is walked: one waits on SQLite, the other on stats.
  Beside<Result<std::optional<IndexedFiles>, StoreError>> loading(
      [&index] { return IndexedFiles::read_stored(index); });
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, walk_threads);
  auto disk = walk_vault(root_fd->get(), threads);
  auto stored = loading.get();
  if (!disk) return fail(disk.error());
  for (const auto& skipped : disk->skipped) {
    log::debug(store_log_target, "skipped while scanning", {{"path", skipped.path}, {"reason", skipped.reason}});
  }
  if (!stored) return fail(stored.error());
  auto& files = disk->files;
  one_file_per_path(files, disk->skipped);
  if (skipped) {
    for (auto& item : disk->skipped)
      if (!rules.matches(item.path, false)) skipped->push_back(std::move(item));
  }

  std::optional<IndexedFiles> rows = std::move(*stored);
  if (!rows) {
    auto checked = IndexedFiles::read_checked(index);
    if (!checked) return fail(checked.error());
    rows = std::move(*checked);
  }
  Plan plan = compare(files, *rows, rules, *mark);
  auto stand = rows->paths_stand(plan.gone);
  if (!stand) return fail(stand.error());
  if (!*stand) {
    auto checked = IndexedFiles::read_checked(index);
    if (!checked) return fail(checked.error());
    rows = std::move(*checked);
    plan = compare(files, *rows, rules, *mark);
  }
  auto& [to_hash, to_verify, gone] = plan;

  std::vector<PendingChange> changes;
  ChunkLists chunk_lists(index);
  for (const auto& [file, row] : to_hash) {
    auto hashed = chunk_file_beneath(root_fd->get(), on_disk(*file));
    if (!hashed && is_absence(hashed.error())) {
      // Gone (or no longer a file) since the walk: as if the walk had not found it.
      if (row != nullptr) gone.push_back(static_cast<std::size_t>(row - rows->rows().data()));
      continue;
    }
    if (!hashed) {
      (void)chunk_lists.flush();  // what was hashed stays of use to the next run
      return fail(hashed.error());
    }
    auto& chunks = hashed->chunks;
    if (auto added = chunk_lists.add(chunks.hash, std::move(chunks.chunks)); !added) {
      return fail(added.error());
    }
    if (row != nullptr && row->hash == chunks.hash.as_str()) continue;
    if (hashed->modified_clamped) {
      log::info(store_log_target, "modification time out of range; clamped", {{"path", file->path}});
    }
    changes.push_back(
        PendingChange{ChangeOrigin::local(), file->path, std::nullopt, chunks.hash, chunks.size,
                      ModTime(std::chrono::milliseconds(millis(std::chrono::nanoseconds(hashed->modified_ns)))),
                      ChangeOp::put});
  }
  std::sort(gone.begin(), gone.end(),
            [&](std::size_t a, std::size_t b) { return rows->rows()[a].path < rows->rows()[b].path; });
  if (auto flushed = chunk_lists.flush(); !flushed) return fail(flushed.error());

  // An ignored file that no longer holds its row's content keeps the mark
  // before its own change, so that it is read again once it counts.
  std::int64_t new_mark = started_ms;
  for (const auto& [file, row] : to_verify) {
    if (!holds_row_content(root_fd->get(), *file, *row)) {
      new_mark =
          std::min(new_mark, millis(std::chrono::nanoseconds(std::max(file->modified_ns, file->changed_ns))));
    }
  }

  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  for (const std::size_t i : gone) {
    changes.push_back(PendingChange{ChangeOrigin::local(), std::string(rows->rows()[i].path), std::nullopt,
                                    std::nullopt, 0, ModTime(now), ChangeOp::remove});
  }
  auto recorded = index.record_change(changes);
  if (!recorded) return fail(recorded.error());

  const bool read_any = !to_hash.empty() || !to_verify.empty();
  if ((read_any || !*mark) && (!*mark || new_mark != **mark)) {
    if (auto set = index.set_meta(rescan_mark_key, std::to_string(new_mark)); !set) {
      // The old mark only makes the next rescan read more.
      log::warn(store_log_target, "could not record the rescan mark", {{"error", set.error().message()}});
    }
  }
  return recorded;
}

}  // namespace nimbrel::vaultstore
