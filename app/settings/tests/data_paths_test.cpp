// The application data folder and the names inside it.
#include <gtest/gtest.h>

#include "app/settings/data_paths.h"

namespace nimbrel::app {
namespace {

namespace stdfs = std::filesystem;

// An empty value and an unset one part ways: the empty one names the working folder, the unset one
// gives no folder at all. A relative value is passed on as it stands, not made absolute.
TEST(DataPaths, OneRuleForTheFolderVariable) {
  const struct {
    const char* value;
    std::optional<stdfs::path> expected;
  } cases[] = {
      {"/data/nim", "/data/nim"},
      {"relative/data", "relative/data"},
      {"", "."},  // the working folder: an empty path would name none
      {nullptr, std::nullopt},
      {"/data/\xff", std::nullopt},  // not UTF-8: as if unset
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_data_folder_from(c.value), c.expected) << (c.value ? c.value : "(unset)");
  }
}

// The variable wins whenever it holds valid UTF-8, even when it is empty, which gives "." and not
// the shell's folder. Invalid UTF-8 falls through like an unset variable, and the relative default
// is reached once the shell names no folder either.
TEST(DataPaths, DesktopFolderIsTheVariableThenTheShellsThenARelativeDefault) {
  const std::optional<stdfs::path> shell = "/home/u/.local/share/app.nimbrel.Nimbrel";
  const struct {
    std::optional<std::string> value;
    std::optional<stdfs::path> shell;
    stdfs::path expected;
  } cases[] = {
      {"/data", shell, "/data"},
      {"", shell, "."},
      {"\xff", shell, *shell},
      {std::nullopt, shell, *shell},
      {std::nullopt, std::nullopt, ".nimbrel-data"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_data_folder(c.value, c.shell), c.expected) << c.value.value_or("(unset)");
  }
}

TEST(DataPaths, NamesInsideTheFolder) {
  const stdfs::path data = "/data";
  // Parsed from lower case, while the folder names below hold upper case: the spelling an
  // identifier arrived in does not reach the disk.
  const auto vault = codec::Ulid::parse("01hzy3b8n3m4t5v6w7x8y9z0ab").value();
  EXPECT_EQ(prefs_path(data), "/data/prefs.json");
  EXPECT_EQ(vaults_json_path(data), "/data/vaults.json");
  EXPECT_EQ(chat_db_path(data), "/data/local.db");
  EXPECT_EQ(intake_dir(data), "/data/intake");
  EXPECT_EQ(updates_dir(data), "/data/updates");
  EXPECT_EQ(vault_data_dir(data, vault), "/data/vaults/01HZY3B8N3M4T5V6W7X8Y9Z0AB");
  EXPECT_EQ(vault_index_path(data, vault), "/data/vaults/01HZY3B8N3M4T5V6W7X8Y9Z0AB/index.db");
  EXPECT_EQ(vault_files_dir(data, vault), "/data/vaults/01HZY3B8N3M4T5V6W7X8Y9Z0AB/files");
  // The bare name goes in and the extension is added to it.
  EXPECT_EQ(yaml_file_path("/some/folder", "spaces"), "/some/folder/spaces.yaml");
}

}  // namespace
}  // namespace nimbrel::app
