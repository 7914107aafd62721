#pragma once
// Where the application keeps its own files. The folder itself comes from the environment
// once at start; every other path here is built from it and touches no file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codec/ulid.h"

namespace nimbrel::app {

// The one rule for the application data folder, from NIMBREL_APP_DATA as given (`value`;
// null when unset). Unset or not UTF-8: none. Empty: the current working folder ("."), as
// an empty path names no folder to the system. Otherwise the value unchanged.
std::optional<std::filesystem::path> app_data_folder_from(const char* value);
// The same, from the variable as the process environment record holds it.
std::optional<std::filesystem::path> app_data_folder_from(const std::optional<std::string>& value);
// The desktop run's folder: the variable's (`app_data`, as the process environment holds
// it), else the shell's per-user folder, else the relative ".nimbrel-data".
std::filesystem::path desktop_data_folder(const std::optional<std::string>& app_data,
                                          const std::optional<std::filesystem::path>& shell_folder);

inline constexpr std::string_view prefs_file_name = "prefs.json";
inline constexpr std::string_view vaults_file_name = "vaults.json";
inline constexpr std::string_view chat_db_file_name = "local.db";
inline constexpr std::string_view intake_dir_name = "intake";
inline constexpr std::string_view updates_dir_name = "updates";
inline constexpr std::string_view vaults_dir_name = "vaults";
inline constexpr std::string_view vault_index_file_name = "index.db";
inline constexpr std::string_view vault_files_dir_name = "files";
inline constexpr std::string_view vault_sync_db_file_name = "sync.db";
inline constexpr std::string_view trash_dir_name = "trash";

std::filesystem::path prefs_path(const std::filesystem::path& data_dir);
std::filesystem::path vaults_json_path(const std::filesystem::path& data_dir);
std::filesystem::path chat_db_path(const std::filesystem::path& data_dir);
std::filesystem::path intake_dir(const std::filesystem::path& data_dir);
std::filesystem::path updates_dir(const std::filesystem::path& data_dir);
// A vault's own folder on this device: "vaults" and the vault id's upper-case text.
std::filesystem::path vault_data_dir(const std::filesystem::path& data_dir, const codec::Ulid& vault);
std::filesystem::path vault_index_path(const std::filesystem::path& data_dir, const codec::Ulid& vault);
std::filesystem::path vault_files_dir(const std::filesystem::path& data_dir, const codec::Ulid& vault);
// The copy's sync state, "sync.db" in the vault's own folder.
std::filesystem::path sync_db_path(const std::filesystem::path& data_dir, const codec::Ulid& vault);
// Where folders go instead of being deleted, and a new entry there for something of the vault:
// its id, "-" and a fresh ULID.
std::filesystem::path trash_dir(const std::filesystem::path& data_dir);
std::filesystem::path trash_entry(const std::filesystem::path& data_dir, const codec::Ulid& vault);
// Any folder joined with `name` followed by ".yaml".
std::filesystem::path yaml_file_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace nimbrel::app
