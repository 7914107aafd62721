#include "platform/fs/atomic_file.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using nimbrel::fs::write_file_atomically;
using nimbrel::testing::TempDir;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(AtomicFile, ReplacesWholeFileWithModeAndLeavesNoTemporary) {
  TempDir dir;
  fs::path target = dir / "prefs.json";
  ASSERT_TRUE(write_file_atomically(target, "old, longer content"));
  ASSERT_TRUE(write_file_atomically(target, std::string("new\0bytes", 9), {.mode = 0600}));
  EXPECT_EQ(read(target), std::string("new\0bytes", 9));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(dir / "prefs.json.tmp"));
}

TEST(AtomicFile, StaleTemporaryWithOtherModeIsReplaced) {
  TempDir dir;
  fs::path target = dir / "keys";
  {
    std::ofstream(dir / "keys.tmp") << "stale";
  }
  ::chmod((dir / "keys.tmp").c_str(), 0666);
  ASSERT_TRUE(write_file_atomically(target, "secret", {.mode = 0600}));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read(target), "secret");
}

// A leftover under the temporary name that is a hard link to another file: the write must
// neither truncate that file nor put the secret into it.
TEST(AtomicFile, LeftoverTemporaryIsNeverWrittenThrough) {
  TempDir dir;
  const fs::path other = dir / "someone-elses";
  { std::ofstream(other) << "theirs"; }
  ::chmod(other.c_str(), 0644);
  fs::create_hard_link(other, dir / "keys.tmp");
  ASSERT_TRUE(write_file_atomically(dir / "keys", "secret", {.mode = 0600}));
  EXPECT_EQ(read(other), "theirs");
  EXPECT_EQ(read(dir / "keys"), "secret");
  struct stat st {};
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_nlink, 1u);
}

TEST(AtomicFile, FailureLeavesTargetUntouched) {
  TempDir dir;
  fs::path target = dir / "data.json";
  ASSERT_TRUE(write_file_atomically(target, "kept"));
  // A folder in the way of the rename makes the last step fail.
  fs::path blocked = dir / "sub";
  fs::create_directory(blocked);
  fs::create_directory(blocked / "x");
  auto r = write_file_atomically(blocked / "x", "new");
  EXPECT_FALSE(r);
  EXPECT_FALSE(fs::exists(blocked / "x.tmp"));
  EXPECT_EQ(read(target), "kept");
  // A temporary path that is a symbolic link is not followed: the link is removed.
  fs::create_symlink(dir / "elsewhere", dir / "link.tmp");
  EXPECT_TRUE(write_file_atomically(dir / "link", "x"));
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "link")));
}

// Only a regular file is read: a link, a FIFO (which would wait for a writer) and a device
// (which never ends) are refused at once, and a file over the cap is not read whole.
TEST(ReadRegularFile, RegularFilesOnlyWithinTheCap) {
  TempDir dir;
  std::ofstream(dir / "plain") << "abc";
  fs::create_symlink(dir / "plain", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::ofstream(dir / "big") << std::string(101, 'x');
  fs::resize_file(dir / "big", 101);
  struct Case {
    fs::path path;
    std::error_code error;
    std::optional<std::string> content;
  };
  const Case cases[] = {
      {dir / "plain", {}, "abc"},
      {dir / "missing", {}, std::nullopt},
      {dir / "link", std::error_code(ELOOP, std::generic_category()), {}},
      {dir / "fifo", std::make_error_code(std::errc::invalid_argument), {}},
      {"/dev/zero", std::make_error_code(std::errc::invalid_argument), {}},
      {dir.path(), std::make_error_code(std::errc::invalid_argument), {}},
      {dir / "big", std::make_error_code(std::errc::file_too_large), {}},
  };
  for (const auto& c : cases) {
    auto read = nimbrel::fs::read_regular_file(c.path, 100);
    if (c.error) {
      ASSERT_FALSE(read) << c.path;
      EXPECT_EQ(read.error(), c.error) << c.path;
    } else {
      ASSERT_TRUE(read) << c.path << ": " << read.error().message();
      EXPECT_EQ(*read, c.content) << c.path;
    }
  }
}
