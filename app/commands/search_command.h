#pragma once
// The search command over the open copies' full-text indexes.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_table.h"
#include "app/commands/search_args.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// The vaults a search or task list covers: the given ids (texts that are no ULID skipped,
// duplicates kept), else every registered vault; narrowed to a space's vaults when named.
asio::awaitable<Result<std::vector<codec::Ulid>, ShellError>> scope_vaults(
    SharedState state, std::optional<std::vector<std::string>> vaults, std::optional<std::string> space);

asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> search(SharedState state,
                                                                        search_args::SearchArgs args);

CommandRows search_command_rows() noexcept;

}  // namespace nimbrel::app::commands
