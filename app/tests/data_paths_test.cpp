// The application data folder and the names inside it.
#include <gtest/gtest.h>

#include "app/data_paths.h"

namespace nimbrel::app {
namespace {

namespace stdfs = std::filesystem;

// The first variable wins as it stands, even when relative, unless it is unset or empty. The
// second counts only as an absolute path and gains "nimbrel"; a relative one falls through to the
// home folder.
TEST(DataPaths, FolderComesFromTheEnvironmentInOrder) {
  const struct {
    AppDataEnv env;
    const char* expected;
  } cases[] = {
      {{"/data/nim", "/xdg", "/home/u"}, "/data/nim"},
      {{"", "/xdg", "/home/u"}, "/xdg/nimbrel"},
      {{std::nullopt, "/xdg", "/home/u"}, "/xdg/nimbrel"},
      {{std::nullopt, "relative/xdg", "/home/u"}, "/home/u/.local/share/nimbrel"},
      {{std::nullopt, "", "/home/u"}, "/home/u/.local/share/nimbrel"},
      {{std::nullopt, std::nullopt, "/home/u"}, "/home/u/.local/share/nimbrel"},
      {{"relative/data", std::nullopt, std::nullopt}, "relative/data"},
  };
  for (const auto& c : cases) {
    const auto folder = resolve_app_data_dir(c.env);
    // Stops the test here, since the next line dereferences the result.
    ASSERT_TRUE(folder) << c.expected;
    EXPECT_EQ(*folder, stdfs::path(c.expected));
  }
  // A relative second value and an empty home both count as absent, so no source is left and the
  // result is an error, not a guessed folder.
  const auto none = resolve_app_data_dir({std::nullopt, "relative", ""});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, ErrorCode::Internal);
}

TEST(DataPaths, NamesInsideTheFolder) {
  const stdfs::path data = "/data";
  // Given in lower case on purpose: the folder names below use the upper-case form, so both
  // spellings lead to one folder.
  const auto vault = codec::Ulid::parse("01hzy3b8n3m4t5v6w7x8y9z0ab").value();
  EXPECT_EQ(prefs_path(data), "/data/prefs.json");
  EXPECT_EQ(vaults_json_path(data), "/data/vaults.json");
  EXPECT_EQ(chat_db_path(data), "/data/local.db");
  EXPECT_EQ(intake_dir(data), "/data/intake");
  EXPECT_EQ(updates_dir(data), "/data/updates");
  EXPECT_EQ(vault_data_dir(data, vault), "/data/vaults/01HZY3B8N3M4T5V6W7X8Y9Z0AB");
  EXPECT_EQ(vault_index_path(data, vault), "/data/vaults/01HZY3B8N3M4T5V6W7X8Y9Z0AB/index.db");
  EXPECT_EQ(vault_files_dir(data, vault), "/data/vaults/01HZY3B8N3M4T5V6W7X8Y9Z0AB/files");
  EXPECT_EQ(yaml_file_path("/some/folder", "spaces"), "/some/folder/spaces.yaml");
}

}  // namespace
}  // namespace nimbrel::app
