#pragma once
// Where the application keeps its own files. The folder itself comes from the environment
// once at start; every other path here is built from it and touches no file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell_error.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"

namespace nimbrel::app {

// The environment variables that choose the application data folder.
struct AppDataEnv {
  std::optional<std::string> app_data;       // NIMBREL_APP_DATA
  std::optional<std::string> xdg_data_home;  // XDG_DATA_HOME
  std::optional<std::string> home;           // HOME

  static AppDataEnv from_process();
};

// NIMBREL_APP_DATA when set and not empty; otherwise $XDG_DATA_HOME/nimbrel when that is an
// absolute path (the base-directory rules ignore relative ones); otherwise
// $HOME/.local/share/nimbrel. Fails (internal) when none of them gives a folder.
Result<std::filesystem::path, ShellError> resolve_app_data_dir(const AppDataEnv& env);
Result<std::filesystem::path, ShellError> app_data_dir();

inline constexpr std::string_view prefs_file_name = "prefs.json";
inline constexpr std::string_view vaults_file_name = "vaults.json";
inline constexpr std::string_view chat_db_file_name = "local.db";
inline constexpr std::string_view intake_dir_name = "intake";
inline constexpr std::string_view updates_dir_name = "updates";
inline constexpr std::string_view vaults_dir_name = "vaults";
inline constexpr std::string_view vault_index_file_name = "index.db";
inline constexpr std::string_view vault_files_dir_name = "files";

std::filesystem::path prefs_path(const std::filesystem::path& data_dir);
std::filesystem::path vaults_json_path(const std::filesystem::path& data_dir);
std::filesystem::path chat_db_path(const std::filesystem::path& data_dir);
std::filesystem::path intake_dir(const std::filesystem::path& data_dir);
std::filesystem::path updates_dir(const std::filesystem::path& data_dir);
// A vault's own folder on this device: "vaults" and the vault id's upper-case text.
std::filesystem::path vault_data_dir(const std::filesystem::path& data_dir, const codec::Ulid& vault);
std::filesystem::path vault_index_path(const std::filesystem::path& data_dir, const codec::Ulid& vault);
std::filesystem::path vault_files_dir(const std::filesystem::path& data_dir, const codec::Ulid& vault);
// Any folder joined with `name` followed by ".yaml".
std::filesystem::path yaml_file_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace nimbrel::app
