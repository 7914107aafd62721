// The file operations of the store: read, write and changes (entries and lists: store_list.cpp;
// placing and recording a write: write_commit.cpp).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "libs/contracts/vault_path.h"
#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/disk_moves.h"
#include "libs/vaultstore/ignore_rules.h"
#include "libs/vaultstore/io_error.h"
#include "libs/vaultstore/store_task.h"
#include "libs/vaultstore/store_path.h"
#include "libs/vaultstore/store_registry.h"
#include "libs/vaultstore/write_commit.h"

namespace nimbrel::vaultstore {
namespace {

using Staged = StagedContent;

// Receives the body into a staged file while chunking it. Each block is
// written by the pool task of the block after it, and the last by the finish:
// each hand-over to the pool costs a thread wake-up, and most pages are one
// block. The file is made by the first pool task.
StoreTask<Staged> stage(runtime::BlockingPool& pool, const std::filesystem::path& root,
                        ByteStream& body) {
  std::optional<StagedFile> file;
  auto chunker = std::make_unique<contracts::Chunker>();
  std::optional<ByteBlock> held;
  const auto write_held = [&]() -> Result<void, StoreError> {
    if (!file) {
      auto created = StagedFile::create(root);
      if (!created) return fail(created.error());
      file.emplace(std::move(*created));
    }
    if (!held) return {};
    const ByteBlock block = std::move(*held);
    held.reset();
    chunker->update(std::span<const std::uint8_t>(block));
    return file->write(block);
  };
  for (;;) {
    auto item = co_await body.next();
    if (!item) break;
    if (!*item) co_return fail(item->error());
    if (held) {
      auto written = co_await detail::blocking_task(pool, "stage task", write_held);
      if (!written) co_return fail(written.error());
    }
    held = std::move(**item);
  }
  auto finish_job = [&]() -> Result<contracts::FileChunks, StoreError> {
    if (auto written = write_held(); !written) return fail(written.error());
    if (auto done = file->finish(); !done) return fail(done.error());
    return std::move(*chunker).finish();
  };
  auto chunks = co_await detail::blocking_task(pool, "stage task", std::move(finish_job));
  if (!chunks) co_return fail(chunks.error());
  co_return Staged{std::move(*file), std::move(*chunks)};
}

// One journal row as read, before it is checked.
struct RawChange {
  std::int64_t rev = 0;
  std::string op;
  std::string path;
  std::optional<std::string> from_path;
  std::optional<std::string> hash;
  std::int64_t size = 0;
  std::int64_t at = 0;
  std::string origin;
};

Result<RawChange, StoreError> raw_change_from_row(sqlite::Statement& s) {
  auto rev = s.column_int64(0);
  auto op = s.column_text(1);
  auto path = s.column_text(2);
  auto from = s.column<std::optional<std::string>>(3);
  auto hash = s.column<std::optional<std::string>>(4);
  auto size = s.column_int64(5);
  auto at = s.column_int64(6);
  auto origin = s.column_text(7);
  if (!rev || !op || !path || !from || !hash || !size || !at || !origin) {
    return fail(io_other("index.db: a journal row cannot be read"));
  }
  return RawChange{*rev, std::move(*op), std::move(*path), std::move(*from), std::move(*hash), *size, *at,
                   std::move(*origin)};
}

// Milliseconds the nanosecond clock cannot hold read as the epoch rather than overflow.
codec::UtcTime journal_time(std::int64_t ms) {
  using limits = std::numeric_limits<codec::UtcTime::rep>;
  constexpr std::int64_t per_ms = 1'000'000;
  if (ms > limits::max() / per_ms || ms < limits::min() / per_ms) return codec::UtcTime{};
  return codec::UtcTime(std::chrono::milliseconds(ms));
}

Result<std::string, StoreError> journal_path(const std::string& text) {
  auto normal = contracts::normalize_path(text);
  if (!normal) return fail(io_other("path in journal " + text + ": " + normal.error().message()));
  return std::move(*normal);
}

Result<Change, StoreError> change_from_raw(RawChange raw) {
  auto kind = change_op_from_text(raw.op);
  if (!kind) return fail(io_other("op in journal: " + raw.op));
  Change change{.rev = raw.rev < 0 ? 0 : static_cast<std::uint64_t>(raw.rev), .op = *kind, .path = {},
                .from_path = {}, .hash = {}, .size = raw.size < 0 ? 0 : static_cast<std::uint64_t>(raw.size),
                .at = journal_time(raw.at), .origin = ChangeOrigin::local()};
  auto path = journal_path(raw.path);
  if (!path) return fail(path.error());
  change.path = std::move(*path);
  if (raw.from_path) {
    auto from = journal_path(*raw.from_path);
    if (!from) return fail(from.error());
    change.from_path = std::move(*from);
  }
  if (raw.hash) {
    auto content = contracts::ContentHash::from_hex(*raw.hash);
    if (!content) return fail(io_other("hash in journal: " + content.error().message()));
    change.hash = std::move(*content);
  }
  auto parsed = ChangeOrigin::parse(raw.origin);
  if (!parsed) return fail(io_other("origin in journal: " + parsed.error().message()));
  change.origin = std::move(*parsed);
  return change;
}

struct RawPage {
  std::vector<RawChange> rows;
  std::uint64_t latest_rev = 0;
};

}  // namespace

Result<ChangePage, StoreError> read_change_page(VaultIndex& index, std::uint64_t since, std::uint64_t limit) {
  constexpr std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The newest revision and the rows come from one hold of the index, so the
  // page never shows a row newer than its latest_rev.
  auto raw = index.with_connection([&](sqlite::Connection& db) -> Result<RawPage, StoreError> {
    RawPage page;
    auto head = db.prepare_cached("SELECT MAX(rev) FROM journal");
    if (!head) return fail(index_error(head.error()));
    auto head_row = head->step();
    if (!head_row) return fail(index_error(head_row.error()));
    if (*head_row) {
      auto latest = head->column<std::optional<std::int64_t>>(0);
      if (!latest) return fail(index_error(latest.error()));
      if (*latest && **latest > 0) page.latest_rev = static_cast<std::uint64_t>(**latest);
    }
    head->reset();
    auto s = db.prepare_cached(
        "SELECT rev, op, path, from_path, hash, size, at, origin FROM journal"
        " WHERE rev > ?1 ORDER BY rev LIMIT ?2");
    if (!s) return fail(index_error(s.error()));
    if (auto bound = s->bind_all(static_cast<std::int64_t>(std::min(since, max)),
                                 static_cast<std::int64_t>(std::min(limit, max)));
        !bound) {
      return fail(index_error(bound.error()));
    }
    for (;;) {
      auto row = s->step();
      if (!row) return fail(index_error(row.error()));
      if (!*row) return page;
      auto change = raw_change_from_row(*s);
      if (!change) return fail(change.error());
      page.rows.push_back(std::move(*change));
    }
  });
  if (!raw) return fail(raw.error());
  if (!*raw) return fail(raw->error());
  // Checked after the index is released: other users wait only for the statements.
  ChangePage page{.changes = {}, .latest_rev = (*raw)->latest_rev};
  page.changes.reserve((*raw)->rows.size());
  for (auto& row : (*raw)->rows) {
    auto change = change_from_raw(std::move(row));
    if (!change) return fail(change.error());
    page.changes.push_back(std::move(*change));
  }
  return page;
}

StoreTask<ReadAnswer> StoreRegistry::read(codec::Ulid vault, std::string path) {
  auto checked = detail::checked_path(std::move(path));
  if (!checked) co_return fail(checked.error());
  path = std::move(*checked);
  auto store = get(vault);
  if (!store) co_return fail(store.error());
  auto guard = co_await (*store)->op_lock.lock();
  if (!guard) co_return fail(cancelled());
  auto open_job = [root = (*store)->root, path]() -> Result<UniqueFd, StoreError> {
    auto folder = open_vault_folder(root);
    if (!folder) return fail(folder.error());
    auto file = open_file_beneath(folder->get(), path, O_RDONLY);
    if (!file && io_code_of(file.error()) == std::errc::no_such_file_or_directory) return fail(not_found());
    return file;
  };
  // An indexed file is looked up and opened in one pool task: most reads are of
  // indexed pages, and each hand-over to the pool costs a thread wake-up.
  using Found = std::pair<Entry, std::optional<Result<UniqueFd, StoreError>>>;
  auto indexed_job = [index = (*store)->index, open_job, path]() -> Result<Found, StoreError> {
    auto entry = stat_indexed(*index, path);
    if (!entry) return fail(entry.error());
    std::optional<Result<UniqueFd, StoreError>> file;
    if (!entry->is_dir) file = open_job();
    return Found{std::move(*entry), std::move(file)};
  };
  auto indexed = co_await detail::blocking_task(pool_, "db task", std::move(indexed_job));
  Found found;
  if (indexed) {
    found = std::move(*indexed);
  } else {
    if (!indexed.error().is<StoreError::NotFound>() || !(*store)->is_ignored(path)) co_return fail(indexed.error());
    auto disk_job = [root = (*store)->root, path] { return stat_on_disk(root, path); };
    auto disk = co_await detail::blocking_task(pool_, "stat task", std::move(disk_job));
    if (!disk) co_return fail(disk.error());
    found.first = std::move(*disk);
  }
  if (found.first.is_dir) co_return fail(io_kind(std::errc::is_a_directory, path + " is a folder"));
  if (!found.second) found.second = co_await detail::blocking_task(pool_, "stat task", open_job);
  if (!*found.second) co_return fail(found.second->error());
  co_return ReadAnswer{std::move(found.first), file_byte_stream(std::move(**found.second), pool_)};
}

namespace {

// To the end of the file rather than to the size fstat gave: a file may grow while it is read.
// The size is only where the buffer starts, so that most files take one read and the one
// that sees their end.
Result<std::string, StoreError> read_to_end(int fd, const std::string& path, std::uint64_t size_hint,
                                            std::uint64_t max_size) {
  // One byte past the limit tells a file that is too large.
  const std::uint64_t cap = max_size == UINT64_MAX ? max_size : max_size + 1;
  std::string bytes(static_cast<std::size_t>(std::min(std::max<std::uint64_t>(size_hint + 1, 4096), cap)), '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() * 2, cap)));
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_errno(errno));
    }
    if (n == 0) break;
    if (filled + static_cast<std::uint64_t>(n) > max_size) {
      return fail(io_kind(std::errc::file_too_large, path + " is larger than " + std::to_string(max_size) + " bytes"));
    }
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

// The folders of a batch's files, each opened once (beneath the vault folder, links refused on
// the way) while the files that follow are in it: a batch is mostly one folder's files.
class ParentFolders {
 public:
  explicit ParentFolders(int vault_folder) : vault_folder_(vault_folder) {}
  // The open folder `path`, or -1 when it cannot be opened.
  int get(std::string_view path) {
    if (!ready_ || path != path_) {
      path_ = path;
      ready_ = true;
      auto opened = open_folder_beneath(vault_folder_, path);
      fd_ = opened ? std::move(*opened) : UniqueFd();
    }
    return fd_.get();
  }

 private:
  int vault_folder_;
  bool ready_ = false;
  std::string path_;
  UniqueFd fd_;
};

Result<std::string, StoreError> read_whole_file(int vault_folder, ParentFolders& parents, const std::string& path,
                                                std::uint64_t max_size) {
  const auto slash = path.rfind('/');
  const std::string_view parent = slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash);
  const int folder = parents.get(parent);
  if (folder >= 0) {
    if (auto quick = open_regular_in(folder, path.substr(slash == std::string::npos ? 0 : slash + 1)))
      return read_to_end(quick->first.get(), path, static_cast<std::uint64_t>(quick->second.st_size), max_size);
  }
  // Whatever the one open in the folder could not take (a link, a pipe, a name in another normal
  // form, a folder that would not open) gets the whole walk and its answer.
  auto file = open_file_beneath(vault_folder, path, O_RDONLY);
  if (!file) {
    if (io_code_of(file.error()) == std::errc::no_such_file_or_directory) return fail(not_found());
    return fail(file.error());
  }
  return read_to_end(file->get(), path, 0, max_size);
}

}  // namespace

StoreTask<std::vector<Result<std::string, StoreError>>> StoreRegistry::read_files(codec::Ulid vault,
                                                                                  std::vector<std::string> paths,
                                                                                  std::uint64_t max_size) {
  auto store = get(vault);
  if (!store) co_return fail(store.error());
  // No operation lock: writes put whole files in place by renaming, so each file read to its
  // end is the old content or the new, and batches of one reader go on side by side.
  auto read_job = [root = (*store)->root, paths = std::move(paths),
                   max_size]() -> Result<std::vector<Result<std::string, StoreError>>, StoreError> {
    auto folder = open_vault_folder(root);
    if (!folder) return fail(folder.error());
    ParentFolders parents(folder->get());
    std::vector<Result<std::string, StoreError>> out;
    out.reserve(paths.size());
    for (const std::string& given : paths) {
      auto path = detail::checked_path(given);
      if (path && contracts::is_store_internal(*path)) {
        out.push_back(fail(not_found()));  // as read answers: the store's own files are no vault files
      } else if (path) {
        out.push_back(read_whole_file(folder->get(), parents, *path, max_size));
      } else {
        out.push_back(fail(std::move(path.error())));
      }
    }
    return out;
  };
  co_return co_await detail::blocking_task(pool_, "read task", std::move(read_job));
}

StoreTask<Entry> StoreRegistry::write(codec::Ulid vault, std::string path, BoxedByteStream body,
                                      WriteIntent intent) {
  auto checked = detail::changeable_path(std::move(path));
  if (!checked) co_return fail(checked.error());
  path = std::move(*checked);
  auto found = get(vault);
  if (!found) co_return fail(found.error());
  const std::shared_ptr<OpenStore> store = std::move(*found);
  auto staged = co_await stage(pool_, store->root, *body);
  if (!staged) co_return fail(staged.error());

  auto guard = co_await store->op_lock.lock();
  if (!guard) co_return fail(cancelled());
  const bool ignored = store->is_ignored(path);
  // The task may use the frame's values: the wait for it outlasts any cancellation.
  auto commit_job = [&] { return detail::commit_write(*store, *staged, path, intent, ignored); };
  auto committed = co_await detail::blocking_task(pool_, "db task", std::move(commit_job));
  if (!committed) co_return fail(committed.error());
  if (!committed->journaled) co_return std::move(committed->entry);
  store->publish(committed->recorded);
  if (path == shared_ignore_file) {
    auto rescanned = co_await store->rescan(pool_);
    if (!rescanned) co_return fail(rescanned.error());
    store->publish(*rescanned);
  }
  if (committed->recorded.empty()) co_return fail(io_other("no change recorded"));
  co_return std::move(committed->entry);
}

Result<StagedContent, StoreError> stage_bytes(const std::filesystem::path& root, std::string_view bytes) {
  auto file = StagedFile::create(root);
  if (!file) return fail(file.error());
  contracts::Chunker chunker;
  chunker.update(bytes);
  if (auto written = file->write(crypto::as_bytes(bytes)); !written) return fail(written.error());
  if (auto done = file->finish(); !done) return fail(done.error());
  return StagedContent{std::move(*file), std::move(chunker).finish()};
}

Result<StagedContent, StoreError> stage_file(const std::filesystem::path& root, int fd) {
  auto file = StagedFile::create(root);
  if (!file) return fail(file.error());
  contracts::Chunker chunker;
  std::vector<std::uint8_t> block(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io_errno(errno));
    if (n == 0) break;
    const std::span<const std::uint8_t> piece(block.data(), static_cast<std::size_t>(n));
    chunker.update(piece);
    if (auto written = file->write(piece); !written) return fail(written.error());
  }
  if (auto done = file->finish(); !done) return fail(done.error());
  return StagedContent{std::move(*file), std::move(chunker).finish()};
}

StoreTask<StagedCommit> StoreRegistry::commit_staged(codec::Ulid vault, std::vector<StagedPut> puts) {
  for (auto& put : puts) {
    auto checked = detail::changeable_path(std::move(put.path));
    if (!checked) co_return fail(checked.error());
    put.path = std::move(*checked);
  }
  auto found = get(vault);
  if (!found) co_return fail(found.error());
  const std::shared_ptr<OpenStore> store = std::move(*found);
  auto guard = co_await store->op_lock.lock();
  if (!guard) co_return fail(cancelled());
  std::vector<bool> ignored;
  ignored.reserve(puts.size());
  for (const auto& put : puts) ignored.push_back(store->is_ignored(put.path));
  std::size_t done = 0;
  // The task may use the frame's values: the wait for it outlasts any cancellation.
  auto commit_job = [&] { return detail::commit_staged_job(*store, puts, ignored, done); };
  auto committed = co_await detail::blocking_task(pool_, "db task", std::move(commit_job));
  if (!committed) co_return fail(committed.error());
  store->publish(committed->recorded);
  if (committed->ignore_file_changed) {
    auto rescanned = co_await store->rescan(pool_);
    if (!rescanned) co_return fail(rescanned.error());
    store->publish(*rescanned);
  }
  StagedCommit out{std::move(committed->written), std::move(committed->failed), {}};
  if (out.failed) {
    for (std::size_t i = done + 1; i < puts.size(); ++i) out.rest.push_back(std::move(puts[i]));
  }
  co_return out;
}

StoreTask<bool> StoreRegistry::journal_holds(codec::Ulid vault, std::string path, contracts::ContentHash hash) {
  auto store = get(vault);
  if (!store) co_return fail(store.error());
  auto job = [index = (*store)->index, path = std::move(path), hash = std::move(hash)]() -> Result<bool, StoreError> {
    auto found = index->with_connection([&](sqlite::Connection& db) -> Result<bool, StoreError> {
      auto s = db.prepare_cached("SELECT 1 FROM journal WHERE path = ?1 AND hash = ?2 LIMIT 1");
      if (!s) return fail(index_error(s.error()));
      if (auto bound = s->bind_all(path, hash.as_str()); !bound) return fail(index_error(bound.error()));
      auto row = s->step();
      if (!row) return fail(index_error(row.error()));
      const bool held = *row;
      s->reset();
      return held;
    });
    if (!found) return fail(found.error());
    return *found;
  };
  co_return co_await detail::blocking_task(pool_, "db task", std::move(job));
}

StoreTask<ChangePage> StoreRegistry::changes(codec::Ulid vault, std::uint64_t since, std::uint64_t limit) {
  auto store = get(vault);
  if (!store) co_return fail(store.error());
  // No op_lock: a page may be read while a change is being recorded.
  auto job = [index = (*store)->index, since, limit] { return read_change_page(*index, since, limit); };
  co_return co_await detail::blocking_task(pool_, "db task", std::move(job));
}

}  // namespace nimbrel::vaultstore
