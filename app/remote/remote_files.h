#pragma once
// Changing and listing the files of a vault on the server's copy, for a vault without an open
// local copy, through its one client (RemoteVault). The checks of the path and of the user's
// right are the caller's; every error is the request's own ShellError unless said otherwise.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "app/errors/shell_error.h"
#include "libs/contracts/entry.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

// Uploads the chunks the server lacks, one at a time, then commits the file with its hash and,
// when given, "x-parent-rev". Answers the server's entry (parse_remote_entry).
runtime::asio::awaitable<Result<contracts::Entry, ShellError>> remote_write_file(
    std::shared_ptr<AppState> state, std::string server, codec::Ulid vault, std::string path,
    std::vector<std::uint8_t> bytes, std::optional<std::uint64_t> parent_rev);

// DELETE of the file, with "x-parent-rev" when given; the answer's body is not read.
runtime::asio::awaitable<Result<void, ShellError>> remote_delete_file(std::shared_ptr<AppState> state,
                                                                      std::string server, codec::Ulid vault,
                                                                      std::string path,
                                                                      std::optional<std::uint64_t> parent_rev);

// POST rename {from, to, parentRev?, relink: true}; answers the server's entry.
runtime::asio::awaitable<Result<contracts::Entry, ShellError>> remote_rename(std::shared_ptr<AppState> state,
                                                                             std::string server, codec::Ulid vault,
                                                                             std::string from, std::string to,
                                                                             std::optional<std::uint64_t> parent_rev);

// The journal's page after `since_rev` as {changes, latestRev}, each the server's own (null
// when it wrote none).
runtime::asio::awaitable<Result<nlohmann::json, ShellError>> remote_changes(std::shared_ptr<AppState> state,
                                                                            std::string server, codec::Ulid vault,
                                                                            std::uint64_t since_rev);

// The vault's files and folders at and below `prefix` (normalised), in path order, rebuilt by
// replaying the server's journal from revision 0. Each further page goes on from the last
// change's rev ("latestRev" when the page has none) and only while that advances.
runtime::asio::awaitable<Result<std::vector<contracts::Entry>, ShellError>> remote_tree(
    std::shared_ptr<AppState> state, std::string server, codec::Ulid vault, std::string prefix);

}  // namespace nimbrel::app
