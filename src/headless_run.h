#pragma once
// The headless run: one command against the application data folder that NIMBREL_APP_DATA
// names, its answer handed back for the program to print.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "app/startup/state_construction.h"
#include "platform/runtime/asio.h"
#include "src/data_folder_lock.h"
#include "src/program_services.h"

namespace nimbrel::program {

namespace asio = runtime::asio;

// Whether the command named answers without any copy, so that a run of it opens none.
bool command_reads_no_copy(std::string_view name);

// Whether the command named never shows a copy's sync status, so that a run of it opens the
// copies without counting their unpushed files.
bool command_reads_no_sync_status(std::string_view name);

// Fails with bad_request "set NIMBREL_APP_DATA for a headless run" before touching anything
// when the variable is unset or not UTF-8 (empty is the working folder, app_data_folder_from). Otherwise takes the folder's lock into `lock` (unavailable
// while another process holds it), opens the keychain, builds the state with the console as
// its event sink, lets events through, opens the copies and runs the command. `services` is
// what the run is built with (program_services.h); `startup.blocking` is required. Empty
// open_all_copies: no copy is opened; empty close_all_copies: none is closed after. The
// copies are not opened either for a command that reads none (command_reads_no_copy), and
// are opened without their tasks: the run ends with its command.
asio::awaitable<app::CommandResult> run_headless(std::string name, nlohmann::json args, ProgramServices services,
                                                 std::optional<DataFolderLock>& lock);

}  // namespace nimbrel::program
