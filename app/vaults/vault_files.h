#pragma once
// The shared steps of the commands that work on a vault's files: the path rules, the
// visibility and edit checks, and each file operation on either copy, this device's or the
// server's, decided here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "app/errors/shell_error.h"
#include "app/vaults/vault_lookup.h"
#include "libs/agent/vault_text.h"
#include "libs/contracts/change_origin.h"
#include "libs/contracts/entry.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

// fs_read holds a file twice over (bytes and text or base64): larger files are refused.
using agent::max_read_size;

// The normalised path, or invalid_path with the rule's text.
Result<std::string, ShellError> checked_path(std::string_view text);

// not_found "no file {path}" unless the access table lets the user see the path.
Result<void, ShellError> require_visible(AppState& state, const codec::Ulid& vault, std::string_view path);
// require_visible, then forbidden "this vault is read-only for you" for a view role.
Result<void, ShellError> require_edit_access(AppState& state, const codec::Ulid& vault, std::string_view path);

// The origin a local write records: this device on the vault's server, else local.
contracts::ChangeOrigin vault_device_id(AppState& state, const codec::Ulid& vault);

struct FileBytes {
  contracts::Entry entry;
  std::vector<std::uint8_t> bytes;
};

// The whole file from the target's copy; bad_request "the file is too large to read here"
// above max_read_size.
runtime::asio::awaitable<Result<FileBytes, ShellError>> read_vault_file(SharedState state, CommandVault vault,
                                                                        std::string path);

// The whole file of an open copy as text, ill-formed UTF-8 shown as U+FFFD; none when the file
// does not exist.
runtime::asio::awaitable<Result<std::optional<std::string>, ShellError>> read_vault_text(SharedState state,
                                                                                         codec::Ulid vault,
                                                                                         std::string path);

// The edit check, then the write on the target's copy with the parent revision (0: create).
runtime::asio::awaitable<Result<contracts::Entry, ShellError>> write_vault_file(
    SharedState state, CommandVault vault, std::string path, std::vector<std::uint8_t> bytes,
    std::optional<std::uint64_t> parent_rev);

// The edit check, then the delete on the target's copy with the parent revision (none: any).
// The answer is the file as it stood; a file the server cannot give is not deleted there.
runtime::asio::awaitable<Result<contracts::Entry, ShellError>> delete_vault_file(
    SharedState state, CommandVault vault, std::string path, std::optional<std::uint64_t> parent_rev);

// The edit check of both paths, then the rename on the target's copy with the parent revision
// (none: any). The server's copy relinks on its side; an open copy's pages that link to the
// file are rewritten here (markdown::relink_after_rename), within what the user may see and
// change.
runtime::asio::awaitable<Result<contracts::Entry, ShellError>> rename_vault_file(
    SharedState state, CommandVault vault, std::string from, std::string to, std::optional<std::uint64_t> parent_rev);

// The edit check, then the folder on the target's copy: a copy's folder that is there already
// is left as it is; otherwise an empty ".keep" is written into it, which makes it.
runtime::asio::awaitable<Result<void, ShellError>> make_vault_folder(SharedState state, CommandVault vault,
                                                                     std::string folder);

// Path-depth test of a listing: levels below the prefix, at most `depth` (no depth: any).
bool within_depth(std::string_view path, std::string_view prefix, std::optional<std::size_t> depth);

// The visibility check of `prefix`, then the files and folders at and below it on the target's
// copy, at most `depth` levels below it: those the user may see, never the trash.
runtime::asio::awaitable<Result<std::vector<contracts::Entry>, ShellError>> list_vault_files(
    SharedState state, CommandVault vault, std::string prefix, std::optional<std::size_t> depth);

// The journal's page after `since_rev` as {changes, latestRev}: an open copy's (at most `limit`
// changes, 500 when none is given, of the paths the user may see), or the server's manifest
// page as the server sent it.
runtime::asio::awaitable<Result<nlohmann::json, ShellError>> vault_changes(SharedState state, CommandVault vault,
                                                                           std::uint64_t since_rev,
                                                                           std::optional<std::size_t> limit);

// What a command answers for the server's copy while no server file operations exist.
ShellError server_copy_unavailable();

}  // namespace nimbrel::app
