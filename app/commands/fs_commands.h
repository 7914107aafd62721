#pragma once
// The file commands: reading, writing, listing, deleting and renaming vault files, on this
// device's copy or the server's as app/vaults/vault_files.h decides, and the path check.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/args.h"
#include "app/commands/command_row.h"
#include "app/commands/fs_answers.h"
#include "app/commands/fs_args.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::commands {

// What trimmed base64 text, padded or not, decodes to, if it decodes: fs_write refuses
// bytesBase64 over max_read_size before decoding it, as fs_read would refuse the file.
std::size_t decoded_base64_size(std::string_view text);

asio::awaitable<Result<FileView, ShellError>> fs_read(SharedState state, fs_args::PathArgs args);
asio::awaitable<Result<FileEntry, ShellError>> fs_write(SharedState state, fs_args::WriteArgs args);
asio::awaitable<Result<Empty, ShellError>> fs_mkdir(SharedState state, fs_args::PathArgs args);
asio::awaitable<Result<std::vector<FileEntry>, ShellError>> fs_tree(SharedState state, fs_args::TreeArgs args);
asio::awaitable<Result<FileEntry, ShellError>> fs_delete(SharedState state, fs_args::DeleteArgs args);
asio::awaitable<Result<FileEntry, ShellError>> fs_rename(SharedState state, fs_args::RenameArgs args);
// A vault without a local copy answers its server's manifest page as the server sent it.
asio::awaitable<Result<nlohmann::json, ShellError>> fs_changes(SharedState state, fs_args::ChangesArgs args);
Result<OsPath, ShellError> fs_os_path(AppState& state, fs_args::PathArgs args);
Result<NormalPath, ShellError> path_check(AppState& state, fs_args::CheckArgs args);

CommandRows fs_command_rows() noexcept;

}  // namespace nimbrel::app::commands
