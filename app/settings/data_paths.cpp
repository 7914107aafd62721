/*
 * Works out where the application keeps its data, from the base folder down to single files. These
 * functions only compute paths; they neither create folders nor check that they exist. The base
 * folder is chosen first and then passed to the others as data_dir.
 */
#include "app/settings/data_paths.h"

#include <utility>

#include "platform/unicode/utf8.h"

namespace nimbrel::app {

std::optional<std::filesystem::path> app_data_folder_from(const char* value) {
  if (value == nullptr || !unicode::is_valid_utf8(value)) return std::nullopt;
  // A value that is set but empty means the current directory, unlike one that is not set.
  if (*value == '\0') return std::filesystem::path(".");
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> app_data_folder_from(const std::optional<std::string>& value) {
  return app_data_folder_from(value ? value->c_str() : nullptr);
}

// A value that is unset or not UTF-8 falls through to the shell's folder, then to a folder
// relative to the current directory. An empty value does not fall through.
std::filesystem::path desktop_data_folder(const std::optional<std::string>& app_data,
                                          const std::optional<std::filesystem::path>& shell_folder) {
  if (auto chosen = app_data_folder_from(app_data)) return std::move(*chosen);
  if (shell_folder) return *shell_folder;
  return ".nimbrel-data";
}

std::filesystem::path prefs_path(const std::filesystem::path& data_dir) {
  return data_dir / prefs_file_name;
}
std::filesystem::path vaults_json_path(const std::filesystem::path& data_dir) {
  return data_dir / vaults_file_name;
}
std::filesystem::path chat_db_path(const std::filesystem::path& data_dir) {
  return data_dir / chat_db_file_name;
}
std::filesystem::path intake_dir(const std::filesystem::path& data_dir) {
  return data_dir / intake_dir_name;
}
std::filesystem::path updates_dir(const std::filesystem::path& data_dir) {
  return data_dir / updates_dir_name;
}
// The vault's index, files and sync database all sit below this folder, and list_vault_mode
// compares against it, so a new layout changes which vaults count as copies.
std::filesystem::path vault_data_dir(const std::filesystem::path& data_dir, const codec::Ulid& vault) {
  return data_dir / vaults_dir_name / vault.to_string();
}
std::filesystem::path vault_index_path(const std::filesystem::path& data_dir, const codec::Ulid& vault) {
  return vault_data_dir(data_dir, vault) / vault_index_file_name;
}
std::filesystem::path vault_files_dir(const std::filesystem::path& data_dir, const codec::Ulid& vault) {
  return vault_data_dir(data_dir, vault) / vault_files_dir_name;
}
std::filesystem::path sync_db_path(const std::filesystem::path& data_dir, const codec::Ulid& vault) {
  return vault_data_dir(data_dir, vault) / vault_sync_db_file_name;
}
std::filesystem::path trash_dir(const std::filesystem::path& data_dir) { return data_dir / trash_dir_name; }
std::filesystem::path trash_entry(const std::filesystem::path& data_dir, const codec::Ulid& vault) {
  // The fresh ULID gives each call its own name, so one vault can go to the trash repeatedly.
  return trash_dir(data_dir) / (vault.to_string() + "-" + codec::Ulid::generate().to_string());
}
std::filesystem::path yaml_file_path(const std::filesystem::path& folder, std::string_view name) {
  std::string file(name);
  // Appended as text, so a name with a dot stays whole: "a.b" gives "a.b.yaml".
  file += ".yaml";
  return folder / file;
}

}  // namespace nimbrel::app
