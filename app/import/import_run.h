#pragma once
// import_run: an outside folder, or a Radicale storage's calendars or address books, copied
// create-only into a vault's local copy, with a dry run and a report.
#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "app/startup/state_construction.h"
#include "app/import/import_args.h"
#include "app/import/folder_scan.h"
#include "app/import/import_writes.h"
#include "app/errors/shell_error.h"
#include "app/vaults/vault_lookup.h"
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

runtime::asio::awaitable<Result<nlohmann::json, ShellError>> import_run(SharedState state,
                                                                        import_args::ImportArgs args);

}  // namespace nimbrel::app::import_
