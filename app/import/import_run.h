#pragma once
// import_run: an outside folder, or a Radicale storage's calendars or address books, copied
// create-only into a vault's local copy, with a dry run and a report.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/app_state.h"
#include "app/startup/state_construction.h"
#include "app/import/import_args.h"
#include "app/import/folder_scan.h"
#include "app/import/import_writes.h"
#include "app/errors/shell_error.h"
#include "app/vaults/vault_lookup.h"
#include "platform/json/record.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::import_ {

enum class ImportOutcome { written, unchanged, conflict };

struct ImportTarget {
  std::optional<CommandVault> vault;  // none: a dry run without a vault
  bool dry_run = false;
};

// One file of an import given whole: unchanged or a conflict when the path holds a file
// already; otherwise, unless it is a dry run, the edit check and the write queued in `writes`
// under `tag` (written then says the write is to come; what became of it is in writes.done).
runtime::asio::awaitable<Result<ImportOutcome, ShellError>> import_write_file(SharedState state,
                                                                              const ImportTarget& target,
                                                                              ImportWrites* writes, std::string path,
                                                                              std::string bytes, std::size_t tag);

// Wakes the copy's background sync loop at once (kept when the loop is busy).
void wake_copy_sync(OpenCopy& copy);

// What came of one collection: a folder's files, or one calendar's or address book's items.
struct ImportCollection {
  std::uint64_t bytes = 0;
  std::vector<ImportIssue> failed;
  std::uint64_t found = 0;
  std::string source;
  std::string target;
  std::uint64_t unchanged = 0;
  std::uint64_t written = 0;
};
constexpr auto json_record(json::tag_t<ImportCollection>) {
  return json::record(
      "ImportCollection", json::required("bytes", &ImportCollection::bytes).describe("The bytes of what was found"),
      json::required("failed", &ImportCollection::failed)
          .describe("What was not written, in order: an item that could not be read, or a file already in the "
                    "vault with other content"),
      json::required("found", &ImportCollection::found).describe("How many files or items were found"),
      json::required("source", &ImportCollection::source)
          .describe("The folder's name, or the collection's name in the storage"),
      json::required("target", &ImportCollection::target)
          .describe("The vault folder a collection goes to; empty for a folder, which goes to the vault's root"),
      json::required("unchanged", &ImportCollection::unchanged)
          .describe("How many were in the vault already, with the same content"),
      json::required("written", &ImportCollection::written)
          .describe("How many were written; in a dry run, how many would be"));
}

inline constexpr std::array<std::string_view, 3> import_sources{"folder", "calendars", "contacts"};

struct ImportReport {
  std::vector<ImportCollection> collections;
  bool dry_run = false;
  std::vector<ImportIssue> renamed;
  std::vector<ImportIssue> skipped;
  std::string source;
};
constexpr auto json_record(json::tag_t<ImportReport>) {
  return json::record(
      "ImportReport",
      json::required("collections", &ImportReport::collections)
          .describe("What came of each collection, in order; a folder is one"),
      json::required("dryRun", &ImportReport::dry_run).describe("Whether it was a dry run, which writes nothing"),
      json::required("renamed", &ImportReport::renamed)
          .describe("Files of a folder imported under another name than they had (a name that was not UTF-8 "
                    "read as windows-1252), by vault path: the name in the folder, bytes that are not UTF-8 "
                    "written \\xNN, and what it became; empty for collections"),
      json::required("skipped", &ImportReport::skipped)
          .describe("Entries of a folder left out (links, files that are not regular, paths no vault takes, "
                    "other programs' and vaults' own folders), in the walk's order; empty for collections"),
      json::required("source", &ImportReport::source).one_of(import_sources).describe("What was imported"));
}

runtime::asio::awaitable<Result<ImportReport, ShellError>> import_run(SharedState state, import_args::ImportArgs args);

}  // namespace nimbrel::app::import_
