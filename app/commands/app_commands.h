#pragma once
// The commands of the application itself: information, opening with the system,
// notifications, the QR scanner, and the settings (prefs_commands.h). With a desktop shell
// they act through DesktopServices; a headless run prints what it would have done.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/app_answers.h"
#include "app/commands/app_args.h"
#include "app/commands/args.h"
#include "app/commands/command_row.h"
#include "app/errors/shell_error.h"
#include "app/settings/vault_record.h"
#include "app/state/process_environment.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// The SHA-256 of the running executable's bytes in lower-case hex; "unknown" when it cannot
// be read. Computed once per executable (device, inode, size and modification time) and
// kept in "$XDG_CACHE_HOME/app.nimbrel.Nimbrel/build-hash" (~/.cache without the variable).
std::string build_hash(const ProcessEnvironment& environment);

// app_info: schemeError when registering the nimbrel:// scheme failed. Opens the event gate,
// sending the held events first.
asio::awaitable<Result<AppInfo, ShellError>> app_info(std::shared_ptr<AppState> state);

// What open_external may hand to the system: an http, https or mailto URL (scheme in any
// letter case), or an absolute path that resolves inside a vault copy of `vaults`. Anything
// else is bad_request.
Result<void, ShellError> check_open_target(const std::string& target, const std::vector<VaultRecord>& vaults);

// open_external: prints "open: {target}" (one_line_text) without a desktop shell.
Result<Empty, ShellError> open_external(AppState& state, app_args::OpenArgs args);

// notify: `open`, when given, must begin with "nimbrel://".
Result<Empty, ShellError> notify(AppState& state, app_args::NotifyArgs args);

// qr_scan: always unavailable.
Result<Empty, ShellError> qr_scan(AppState& state);

// prefs_get, prefs_put, app_info, qr_scan, notify, open_external.
CommandRows app_command_rows() noexcept;

}  // namespace nimbrel::app::commands
