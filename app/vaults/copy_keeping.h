#pragma once
// This data folder as the keeper of its copies (libs/vaultstore/copy_keeper.h): an id of its
// own, made once, that each copy it opens records, so that another data folder (another
// account, or this identity restored into a second folder) is refused the same copy folder.
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/base/result.h"

namespace nimbrel::app {

// The file in the data folder that holds its id.
inline constexpr std::string_view data_folder_id_file_name = "data_folder.id";

// The data folder's id, made (a fresh ULID, written whole) at its first need; a second
// caller racing the first reads the first's. Blocking.
Result<std::string, std::error_code> data_folder_keeper(const std::filesystem::path& data_dir);

}  // namespace nimbrel::app
