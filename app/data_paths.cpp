/*
 * Chooses the application data folder from three environment values and joins fixed names onto it.
 * Reading the environment is kept apart from choosing, so resolve_app_data_dir depends on its
 * argument alone, and app_data_dir runs the two in turn. The path builders take the chosen folder
 * as a parameter; the index and files paths of a vault go through vault_data_dir, so they share
 * one parent.
 */
#include "app/data_paths.h"

#include <cstdlib>

namespace nimbrel::app {
namespace {

// The text is copied at once, because a later change to the environment may overwrite what getenv
// points to.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// A variable set to nothing counts as unset, so the search moves on to the next one.
bool usable(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

AppDataEnv AppDataEnv::from_process() {
  return AppDataEnv{env("NIMBREL_APP_DATA"), env("XDG_DATA_HOME"), env("HOME")};
}

Result<std::filesystem::path, ShellError> resolve_app_data_dir(const AppDataEnv& env) {
  // This value is the folder itself; the two below get "nimbrel" added.
  if (usable(env.app_data)) return std::filesystem::path(*env.app_data);
  if (usable(env.xdg_data_home)) {
    std::filesystem::path base(*env.xdg_data_home);
    // A relative value such as "data" does not fail here: HOME is tried next.
    if (base.is_absolute()) return base / "nimbrel";
  }
  if (usable(env.home)) return std::filesystem::path(*env.home) / ".local" / "share" / "nimbrel";
  return fail(ShellError::internal(
      "no application data folder: set NIMBREL_APP_DATA, XDG_DATA_HOME or HOME"));
}

Result<std::filesystem::path, ShellError> app_data_dir() {
  return resolve_app_data_dir(AppDataEnv::from_process());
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
std::filesystem::path vault_data_dir(const std::filesystem::path& data_dir, const codec::Ulid& vault) {
  return data_dir / vaults_dir_name / vault.to_string();
}
std::filesystem::path vault_index_path(const std::filesystem::path& data_dir, const codec::Ulid& vault) {
  return vault_data_dir(data_dir, vault) / vault_index_file_name;
}
std::filesystem::path vault_files_dir(const std::filesystem::path& data_dir, const codec::Ulid& vault) {
  return vault_data_dir(data_dir, vault) / vault_files_dir_name;
}
std::filesystem::path yaml_file_path(const std::filesystem::path& folder, std::string_view name) {
  std::string file(name);
  // Appending keeps dots in the name: "v1.2" gives "v1.2.yaml", where replacing the extension
  // would give "v1.yaml".
  file += ".yaml";
  return folder / file;
}

}  // namespace nimbrel::app
