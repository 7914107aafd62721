#pragma once
// import_run: an outside folder, or a Radicale storage's calendars or address books, copied
// create-only into a vault's local copy, with a dry run and a report.
#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "app/startup/state_construction.h"
#include "app/import/import_args.h"
#include "app/import/folder_scan.h"
#include "app/errors/shell_error.h"
#include "app/vaults/vault_lookup.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::import_ {

enum class ImportOutcome { written, unchanged, conflict };

struct ImportTarget {
  std::optional<CommandVault> vault;  // none: a dry run without a vault
  bool dry_run = false;
};

runtime::asio::awaitable<Result<ImportOutcome, ShellError>> import_write_file(SharedState state,
                                                                              const ImportTarget& target,
                                                                              std::string path, std::string bytes);

// Wakes the copy's background sync loop at once (kept when the loop is busy).
void wake_copy_sync(OpenCopy& copy);

runtime::asio::awaitable<Result<nlohmann::json, ShellError>> import_run(SharedState state,
                                                                        import_args::ImportArgs args);

}  // namespace nimbrel::app::import_
