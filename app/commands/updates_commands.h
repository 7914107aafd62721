#pragma once
// The update commands: updates_status, updates_check, updates_set, updates_install and
// updates_back. The work is app/updates'; these add the running version, the platform and,
// with a desktop shell, the quit after an install with `now` and the restart after going back.
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/commands/args.h"
#include "app/commands/command_row.h"
#include "app/commands/updates_args.h"
#include "app/errors/shell_error.h"
#include "app/updates/update_status.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// The version the desktop shell reports; "0.1.1" without one.
std::string current_version(const AppState& state);

asio::awaitable<Result<updates::UpdateStatus, ShellError>> updates_status(std::shared_ptr<AppState> state);
asio::awaitable<Result<updates::UpdateStatus, ShellError>> updates_check(std::shared_ptr<AppState> state);
// Sets the mode and channel; "off" also forgets the offers. Writes prefs.json.
asio::awaitable<Result<Empty, ShellError>> updates_set(std::shared_ptr<AppState> state, updates_args::SetArgs args);
asio::awaitable<Result<Empty, ShellError>> updates_install(std::shared_ptr<AppState> state,
                                                           updates_args::InstallArgs args);
asio::awaitable<Result<Empty, ShellError>> updates_back(std::shared_ptr<AppState> state);

CommandRows updates_command_rows() noexcept;

}  // namespace nimbrel::app::commands
