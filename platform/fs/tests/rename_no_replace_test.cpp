#include "platform/fs/rename_no_replace.h"

#include <fcntl.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using nimbrel::testing::TempDir;

namespace {

using Road = std::function<nimbrel::Result<void, std::error_code>(const fs::path&, const fs::path&)>;

void put(const fs::path& p, const char* text) { std::ofstream(p) << text; }
std::string text_of(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RenameNoReplace : public ::testing::TestWithParam<Road> {};

TEST_P(RenameNoReplace, MovesOnlyToAFreeName) {
  const Road& move = GetParam();
  TempDir dir;
  put(dir / "a", "a");
  put(dir / "taken", "taken");
  fs::create_directories(dir / "folder" / "inner");
  put(dir / "folder" / "inner" / "f", "f");
  fs::create_directory(dir / "empty");

  // An existing file or folder at the target stays as it is, and so does the source.
  EXPECT_EQ(move(dir / "a", dir / "taken").error(), std::errc::file_exists);
  EXPECT_EQ(move(dir / "folder", dir / "empty").error(), std::errc::file_exists);
  EXPECT_EQ(move(dir / "folder", dir / "taken").error(), std::errc::file_exists);
  EXPECT_EQ(text_of(dir / "a"), "a");
  EXPECT_EQ(text_of(dir / "taken"), "taken");
  EXPECT_TRUE(fs::exists(dir / "folder" / "inner" / "f"));

  ASSERT_TRUE(move(dir / "a", dir / "b"));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(text_of(dir / "b"), "a");
  ASSERT_TRUE(move(dir / "folder", dir / "moved"));
  EXPECT_EQ(text_of(dir / "moved" / "inner" / "f"), "f");

  EXPECT_EQ(move(dir / "missing", dir / "c").error(), std::errc::no_such_file_or_directory);
}

INSTANTIATE_TEST_SUITE_P(
    BothRoads, RenameNoReplace,
    ::testing::Values(Road([](const fs::path& from, const fs::path& to) {
                        return nimbrel::fs::rename_no_replace(from, to);
                      }),
                      Road([](const fs::path& from, const fs::path& to) {
                        return nimbrel::fs::detail::rename_no_replace_fallback(AT_FDCWD, from.c_str(), AT_FDCWD,
                                                                               to.c_str());
                      })));

}  // namespace
