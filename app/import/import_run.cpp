/*
 * Turns one import request into a report, and into writes when it is not a dry run. The source is
 * listed or parsed on the blocking pool; then each file or item is compared with what the vault
 * holds at its path and judged new, unchanged or in conflict. New ones are queued in an
 * ImportWrites, which commits in groups, so "written" is provisional until the batch is finished.
 * The tag given with each write is the index of its outcome, through which a late conflict finds
 * its way back. Counts are therefore taken last, once per collection, and the copy's sync is woken
 * after that.
 */
#include "app/import/import_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <map>
#include <optional>
#include <system_error>

#include "app/sync/copy_sync.h"
#include "app/errors/store_errors.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/vault_files.h"
#include "libs/contracts/vault_path.h"
#include "libs/davimport/collection_import.h"
#include "libs/davimport/radicale_storage.h"
#include "libs/vaultstore/byte_stream.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/fs/unique_fd.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app::import_ {

namespace fs = std::filesystem;
namespace asio = runtime::asio;

// A copy without a sync has no loop to wake and is left alone, so callers need not check.
void wake_copy_sync(OpenCopy& copy) {
  if (copy.sync) copy.sync->client->sync_request.notify_one();
}

// `target` and `writes` are used across suspensions, so the caller must keep both alive until the
// awaited result is there.
runtime::asio::awaitable<Result<ImportOutcome, ShellError>> import_write_file(SharedState state,
                                                                              const ImportTarget& target,
                                                                              ImportWrites* writes, std::string path,
                                                                              std::string bytes, std::size_t tag) {
  // With no vault there is nothing to compare with, so everything found counts as written.
  if (!target.vault) co_return ImportOutcome::written;
  auto existing = co_await read_vault_file(state, *target.vault, path);
  if (existing) {
    // The sizes must be compared first: this form of std::equal reads as many bytes from the
    // second range as the first one has, and would run past the end of a shorter `bytes`.
    const bool same = existing->bytes.size() == bytes.size() &&
                      std::equal(existing->bytes.begin(), existing->bytes.end(), bytes.begin());
    co_return same ? ImportOutcome::unchanged : ImportOutcome::conflict;
  }
  // Only not_found means that the path is free. Any other read error is passed on, or a file that
  // could not be read would be taken for a new one.
  if (existing.error().code != ErrorCode::not_found) co_return fail(std::move(existing.error()));
  // The dry run leaves only after the comparison, so its report tells unchanged files and
  // conflicts apart from new ones too.
  if (target.dry_run || writes == nullptr) co_return ImportOutcome::written;
  if (auto allowed = require_edit_access(*state, target.vault->id, path); !allowed) co_return fail(std::move(allowed.error()));
  // Adding may commit a full group, so an error here can come from files queued earlier. A single
  // put that fails is no error of this call; it is recorded in writes->done.
  if (auto added = co_await writes->add(std::move(path), std::move(bytes), tag); !added) co_return fail(std::move(added.error()));
  co_return ImportOutcome::written;
}

namespace {

std::string conflict_reason(const std::string& path) { return path + " is already in the vault with other content"; }

struct SourceOutcome {
  ImportOutcome outcome = ImportOutcome::written;
  std::uint64_t bytes = 0;
  bool write = false;  // the file is new here and goes to the import's writes
};

// The next `size` bytes of the file, read on the pool.
asio::awaitable<Result<std::vector<char>, ShellError>> read_piece(runtime::BlockingPool& pool, int fd, std::size_t size) {
  // The job holds the bare descriptor, not its owner: the caller has to keep the file open until
  // the read is awaited. Reads move the descriptor's own offset, so pieces must be asked for one
  // after another.
  auto job = [fd, size]() -> Result<std::vector<char>, ShellError> {
    std::vector<char> piece(size);
    // One read may bring less than asked: for a size of 10, a read of 6 leaves `done` at 6 and the
    // next asks for 4.
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::read(fd, piece.data() + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(io_error(errno));
      // At the end of the file the piece is cut to what came, and the caller sees from its size
      // that the file is shorter than expected.
      if (n == 0) {
        piece.resize(done);
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    return piece;
  };
  auto read = co_await pool.run(std::move(job));
  if (!read) co_return fail(ShellError::internal("io: background task failed"));
  co_return std::move(*read);
}

// One file of the folder, never whole in memory: compared piece by piece with what stands at
// the path; a new one is to be written create-only after the edit check. Only a regular file
// is read, never through a link (a file swapped for one after the scan fails with "io: ...").
asio::awaitable<Result<SourceOutcome, ShellError>> import_source_file(SharedState state, const ImportTarget& target,
                                                                      std::string path, fs::path source) {
  // O_NONBLOCK keeps the open from waiting for a writer if a FIFO now stands at the path; the type
  // check below then turns it away.
  const int fd = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) co_return fail(io_error(errno));
  nimbrel::fs::UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) co_return fail(io_error(errno));
  // Asked of the open descriptor, not of the path, so the answer holds for the very file that is
  // read. fstat succeeded and left no errno to report, hence the fixed EINVAL.
  if (!S_ISREG(st.st_mode)) co_return fail(io_error(EINVAL));
  SourceOutcome out{ImportOutcome::written, static_cast<std::uint64_t>(st.st_size)};
  if (!target.vault) co_return out;
  const codec::Ulid vault = target.vault->id;
  auto existing = co_await state->stores->read(vault, path);
  if (existing) {
    // Different sizes settle it without reading any content.
    if (existing->entry.size != out.bytes) {
      out.outcome = ImportOutcome::conflict;
      co_return out;
    }
    // Holds unless a block differs; two empty files are thus unchanged.
    out.outcome = ImportOutcome::unchanged;
    // The store's blocks set the pace: blocks of 4, 4 and 2 bytes lead to reads of 4, 4 and 2 from
    // the source. An empty `item` is the end of the stored file, while an item holding an error
    // ends the import.
    while (auto item = co_await existing->bytes->next()) {
      if (!*item) co_return fail(from_store_error(std::move(item->error())));
      const auto& block = **item;
      auto piece = co_await read_piece(*state->blocking, fd, block.size());
      if (!piece) co_return fail(std::move(piece.error()));
      // A short piece means the source shrank after fstat, and the size test also keeps std::equal
      // within it. The cast matters where char is signed: byte 0xE9 would be -23 there and not
      // equal the stored 233.
      if (piece->size() != block.size() || !std::equal(block.begin(), block.end(), piece->begin(),
                                                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
        out.outcome = ImportOutcome::conflict;
        break;
      }
    }
    co_return out;
  }
  if (auto missing = from_store_error(std::move(existing.error())); missing.code != ErrorCode::not_found) {
    co_return fail(std::move(missing));
  }
  if (target.dry_run) co_return out;
  if (auto allowed = require_edit_access(*state, vault, path); !allowed) co_return fail(std::move(allowed.error()));
  // Nothing is queued here: import_folder adds the source path to the writes, and the file is
  // opened again when its group is staged.
  out.write = true;
  co_return out;
}

// Commits what the writes of a collection hold, then counts each item's outcome into its
// report, with the item's issue for one that failed. A write whose path was taken meanwhile
// is a conflict; any other failure ends the import. The references outlive the awaited call.
asio::awaitable<Result<void, ShellError>> settle_report(std::optional<ImportWrites>& writes,
                                                        std::vector<ImportOutcome>& outcomes,
                                                        std::vector<ImportIssue>& issues, ImportCollection& entry) {
  // Without writes (a dry run) the outcomes stand as they were judged.
  if (writes) {
    // Must come before `done` is read: the last, partly filled group is committed only here, and
    // its results are added by that commit.
    if (auto finished = co_await writes->finish(); !finished) co_return fail(std::move(finished.error()));
    for (auto& done : writes->done) {
      if (!done.error) continue;
      if (done.error->code != ErrorCode::conflict) co_return fail(std::move(*done.error));
      // The bound lets writes that belong to no item pass without touching a count, as their tag
      // is larger than any index.
      if (done.tag < outcomes.size()) outcomes[done.tag] = ImportOutcome::conflict;
    }
  }
  // `outcomes` and `issues` run in step. Written, conflict, unchanged gives one written, one
  // unchanged, and issues[1] as the only failure.
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i] == ImportOutcome::written) ++entry.written;
    else if (outcomes[i] == ImportOutcome::unchanged) ++entry.unchanged;
    else entry.failed.push_back(std::move(issues[i]));
  }
  co_return Result<void, ShellError>();
}

// Groups committed before a failure stay in the vault, as nothing here takes them back; a repeated
// import finds those files unchanged if neither side was edited.
asio::awaitable<Result<ImportReport, ShellError>> import_folder(SharedState state, std::string path,
                                                                ImportTarget target) {
  auto job = [root = fs::path(path)] { return import_scan_folder(root); };
  auto scanned = co_await state->blocking->run(std::move(job));
  // Two results are nested: the outer one tells whether the pool ran the job, the inner one
  // whether the scan succeeded.
  if (!scanned) co_return fail(ShellError::internal("task: " + scanned.error().message()));
  if (!*scanned) co_return fail(std::move(scanned->error()));
  FolderScan scan = std::move(**scanned);
  ImportCollection entry;
  entry.source = unicode::decode_utf8_lossy(fs::path(path).filename().string());
  // Counts the files the scan kept; entries it skipped are listed in the report but are not part
  // of this number.
  entry.found = scan.files.size();
  std::optional<ImportWrites> writes;
  if (target.vault && !target.dry_run) writes.emplace(state, target.vault->id);
  std::vector<ImportOutcome> outcomes;
  std::vector<ImportIssue> issues;
  for (const ScanFile& file : scan.files) {
    auto outcome = co_await import_source_file(state, target, file.path, file.source);
    if (!outcome) co_return fail(std::move(outcome.error()));
    entry.bytes += outcome->bytes;
    outcomes.push_back(outcome->outcome);
    // Stored for every file, even a new one, because a commit may still turn it into a conflict
    // and settle_report looks the reason up by index.
    issues.push_back({file.path, conflict_reason(file.path)});
    if (!outcome->write) continue;
    // The outcome is already pushed, so its index is the size less one: the third file gets tag 2.
    if (auto added = co_await writes->add(file.path, file.source, outcomes.size() - 1); !added) {
      co_return fail(std::move(added.error()));
    }
  }
  if (auto settled = co_await settle_report(writes, outcomes, issues, entry); !settled) co_return fail(std::move(settled.error()));
  ImportReport report{.collections = {},
                      .dry_run = target.dry_run,
                      .renamed = std::move(scan.renamed),
                      .skipped = std::move(scan.skipped),
                      .source = "folder"};
  report.collections.push_back(std::move(entry));
  co_return report;
}

// Each collection has its own writes and is settled before the next begins, so tags start again at
// 0 and an error in a later collection leaves the earlier ones written.
asio::awaitable<Result<ImportReport, ShellError>> import_collections(SharedState state, std::string path,
                                                                     davimport::CollectionKind kind,
                                                                     ImportTarget target) {
  auto job = [root = fs::path(path), kind]() -> Result<std::vector<davimport::RadicaleCollection>, std::string> {
    auto folders = davimport::radicale_collections(root);
    if (!folders) return fail(std::move(folders.error()));
    return davimport::read_radicale_collection(*folders, kind);
  };
  auto read = co_await state->blocking->run(std::move(job));
  if (!read) co_return fail(ShellError::internal("task: " + read.error().message()));
  if (!*read) co_return fail(ShellError::bad_request(std::move(read->error())));
  const auto& collections = **read;
  const auto names = davimport::collection_folder_name(kind, collections);
  ImportReport report{.collections = {},
                      .dry_run = target.dry_run,
                      .renamed = {},
                      .skipped = {},
                      .source = kind == davimport::CollectionKind::calendar ? "calendars" : "contacts"};
  for (std::size_t c = 0; c < collections.size(); ++c) {
    const auto& collection = collections[c];
    auto folder = contracts::normalize_path(std::string(davimport::kind_root_folder(kind)) + "/" + names[c]);
    if (!folder) co_return fail(from_path_error(folder.error()));
    ImportCollection entry;
    entry.source = collection.name;
    entry.target = *folder;
    entry.found = collection.items.size();
    // Counts the items as they stand in the storage, including those that fail to convert; photos
    // taken out of them are not added again.
    for (const auto& item : collection.items) entry.bytes += item.bytes.size();
    std::optional<ImportWrites> writes;
    if (target.vault && !target.dry_run) writes.emplace(state, target.vault->id);
    ImportWrites* const batch = writes ? &*writes : nullptr;
    // What fails of a collection's settings or a photo is no item's: only tags of items count.
    constexpr std::size_t no_item = std::numeric_limits<std::size_t>::max();
    if (kind == davimport::CollectionKind::calendar) {
      auto settings = contracts::normalize_path(*folder + "/calendar.yaml");
      if (!settings) co_return fail(from_path_error(settings.error()));
      // Only a hard failure matters here. If calendar.yaml exists with other content it is kept,
      // and the report does not mention it.
      auto written = co_await import_write_file(state, target, batch, *settings,
                                                davimport::collection_settings_yaml(collection, names[c]), no_item);
      if (!written) co_return fail(std::move(written.error()));
    }
    // Shared by the items of one collection and new for the next, so a UID is not compared across
    // collections.
    davimport::SeenUids seen;
    // Item by item, in order: what came of it, and what the report says of one that failed.
    std::vector<ImportOutcome> outcomes;
    std::vector<ImportIssue> issues;
    for (const auto& item : collection.items) {
      auto converted = davimport::import_collection_items(kind, *folder, item.name, item.bytes, seen);
      if (!converted) {
        // An item that cannot be converted counts as a conflict to land in `failed`, with the
        // converter's reason. Both vectors must grow before the continue, or later tags would
        // point at the wrong item.
        outcomes.push_back(ImportOutcome::conflict);
        issues.push_back({item.name, converted.error()});
        continue;
      }
      if (converted->photo) {
        std::string photo(converted->photo->bytes.begin(), converted->photo->bytes.end());
        // As with the settings, a photo's conflict is not reported; only an error ends the import.
        auto extra = co_await import_write_file(state, target, batch, converted->photo->path, std::move(photo), no_item);
        if (!extra) co_return fail(std::move(extra.error()));
      }
      issues.push_back({item.name, conflict_reason(converted->path)});
      // The outcome is pushed after the call, so the current size is already this item's index: 0
      // for the first.
      auto outcome = co_await import_write_file(state, target, batch, converted->path, std::move(converted->content),
                                                outcomes.size());
      if (!outcome) co_return fail(std::move(outcome.error()));
      outcomes.push_back(*outcome);
    }
    if (auto settled = co_await settle_report(writes, outcomes, issues, entry); !settled) {
      co_return fail(std::move(settled.error()));
    }
    report.collections.push_back(std::move(entry));
  }
  co_return report;
}

}  // namespace

runtime::asio::awaitable<Result<ImportReport, ShellError>> import_run(SharedState state, import_args::ImportArgs args) {
  if (args.source != "folder" && args.source != "calendars" && args.source != "contacts") {
    co_return fail(ShellError::bad_request("unknown import source " + args.source));
  }
  ImportTarget target;
  target.dry_run = args.dry_run;
  if (!args.vault) {
    if (!args.dry_run) co_return fail(ShellError::bad_request("an import needs a vault"));
  } else {
    auto vault = command_vault(*state, *args.vault);
    if (!vault) co_return fail(std::move(vault.error()));
    // Checked for dry runs as well, so naming a vault without a local copy is refused either way.
    if (!std::holds_alternative<LocalCopy>(vault->target)) {
      co_return fail(ShellError::bad_request(
          "keep a local copy of that vault first; imports write into the copy and sync from there"));
    }
    target.vault = std::move(*vault);
  }
  Result<ImportReport, ShellError> report = ImportReport{};
  if (args.source == "folder") {
    report = co_await import_folder(state, args.path, target);
  } else {
    const auto kind = args.source == "calendars" ? davimport::CollectionKind::calendar : davimport::CollectionKind::address_book;
    report = co_await import_collections(state, args.path, kind, target);
  }
  if (!report) co_return report;
  if (!args.dry_run && target.vault) {
    // Looked up anew, since the copy may no longer be there after the awaits; then there is
    // nothing to wake.
    if (auto copy = state->vault(target.vault->id)) wake_copy_sync(*copy);
  }
  co_return report;
}

}  // namespace nimbrel::app::import_
