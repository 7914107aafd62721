#include "platform/fs/private_folder.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace {

using nimbrel::fs::make_private_folder;
using nimbrel::testing::TempDir;

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(PrivateFolder, MadeOrTightenedToTheOwnerAlone) {
  TempDir dir;
  const auto fresh = dir / "a" / "b" / "data";
  ASSERT_TRUE(make_private_folder(fresh));
  EXPECT_EQ(mode_of(fresh), 0700u);

  // A folder an earlier version made open to everyone is closed; what it holds stays.
  const auto old = dir / "old";
  std::filesystem::create_directories(old);
  ::chmod(old.c_str(), 0755);
  std::ofstream(old / "prefs.json") << "{}";
  ASSERT_TRUE(make_private_folder(old));
  EXPECT_EQ(mode_of(old), 0700u);
  EXPECT_TRUE(std::filesystem::exists(old / "prefs.json"));
  ASSERT_TRUE(make_private_folder(old));  // again: nothing to do

  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(make_private_folder(dir / "file"));
}

}  // namespace
