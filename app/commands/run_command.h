#pragma once
// The headless dispatcher: one command by name with its whole argument value as the record.
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/errors/shell_error.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// Looks `name` up (exact bytes) before anything else and answers: not_found "no command
// {name}" for a name without a row; bad_request "arguments: {e}" when the record does not
// decode (the handler does not run); otherwise the handler's answer, converted by its row.
// `name` is read during the call only.
asio::awaitable<CommandResult> run_command(SharedState state, std::string_view name, nlohmann::json args);
asio::awaitable<CommandResult> run_command(const CommandTable& table, SharedState state, std::string_view name,
                                           nlohmann::json args);

}  // namespace nimbrel::app::commands
