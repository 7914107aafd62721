/*
 * Declares the search handler and the row list through which a command table can offer it by name.
 */
#pragma once
// The search command over the open copies' full-text indexes.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/command_row.h"
#include "app/vaults/vault_search.h"
#include "app/commands/search_args.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// An error in resolving the vaults or the space is answered before any index is searched.
asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> search(SharedState state,
                                                                        search_args::SearchArgs args);

CommandRows search_command_rows() noexcept;

}  // namespace nimbrel::app::commands
