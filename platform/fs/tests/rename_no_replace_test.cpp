#include "platform/fs/rename_no_replace.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/case_folding/case_folding_disk.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;
using nimbrel::fs::RenameCalls;
using nimbrel::testing::TempDir;

namespace {

void put(const fs::path& p, const char* text) { std::ofstream(p) << text; }
std::string text_of(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The system's calls with renameat2 or linkat refused as a file system without them does
// (0: the real call).
struct Road {
  const char* name;
  int exclusive_error;
  int link_error;
  RenameCalls calls() const {
    RenameCalls calls = nimbrel::fs::system_rename_calls();
    if (exclusive_error != 0) {
      calls.renameat2 = [error = exclusive_error](int, const char*, int, const char*, unsigned) {
        errno = error;
        return -1;
      };
    }
    if (link_error != 0) {
      calls.linkat = [error = link_error](int, const char*, int, const char*, int) {
        errno = error;
        return -1;
      };
    }
    return calls;
  }
};

void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }

class RenameNoReplace : public ::testing::TestWithParam<Road> {};

TEST_P(RenameNoReplace, MovesOnlyToAFreeName) {
  const RenameCalls calls = GetParam().calls();
  const auto move = [&](const fs::path& from, const fs::path& to) {
    return nimbrel::fs::rename_no_replace(from, to, calls);
  };
  TempDir dir;
  put(dir / "a", "a");
  put(dir / "taken", "taken");
  fs::create_directories(dir / "folder" / "inner");
  put(dir / "folder" / "inner" / "f", "f");
  fs::create_directory(dir / "empty");

  // An existing file or folder at the target stays as it is, and so does the source.
  EXPECT_EQ(move(dir / "a", dir / "taken").error(), std::errc::file_exists);
  EXPECT_EQ(move(dir / "a", dir / "empty").error(), std::errc::file_exists);
  EXPECT_EQ(move(dir / "folder", dir / "empty").error(), std::errc::file_exists);
  EXPECT_EQ(move(dir / "folder", dir / "taken").error(), std::errc::file_exists);
  EXPECT_EQ(text_of(dir / "a"), "a");
  EXPECT_EQ(text_of(dir / "taken"), "taken");
  EXPECT_TRUE(fs::exists(dir / "folder" / "inner" / "f"));

  ASSERT_TRUE(move(dir / "a", dir / "b"));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(text_of(dir / "b"), "a");
  EXPECT_EQ(fs::hard_link_count(dir / "b"), 1u);
  ASSERT_TRUE(move(dir / "folder", dir / "moved"));
  EXPECT_EQ(text_of(dir / "moved" / "inner" / "f"), "f");

  EXPECT_EQ(move(dir / "missing", dir / "c").error(), std::errc::no_such_file_or_directory);
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// On a disk that ignores case, "notes.md" is "Notes.md" itself: a move to it is a change of
// case, which the disk keeps. A name that differs in case only from another item's is still
// that item's, and a true second name (a hard link) is another name the move must not take.
TEST_P(RenameNoReplace, OnADiskThatIgnoresCaseAChangeOfCaseIsAMove) {
  const RenameCalls calls = GetParam().calls();
  const auto move = [&](const fs::path& from, const fs::path& to) {
    return nimbrel::fs::rename_no_replace(from, to, calls);
  };
  TempDir temp;
  const fs::path dir = fs::canonical(temp.path());
  put(dir / "Notes.md", "notes");
  put(dir / "plan.md", "plan");
  fs::create_directories(dir / "Archive");
  put(dir / "Archive" / "old.md", "old");
  {
    nimbrel::testing::CaseFoldingDisk folding(dir);
    auto renamed = move(dir / "Notes.md", dir / "notes.md");
    ASSERT_TRUE(renamed) << renamed.error().message();
    auto folder = move(dir / "Archive", dir / "archive");
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(move(dir / "notes.md", dir / "PLAN.md").error(), std::errc::file_exists);
  }
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"archive", "notes.md", "plan.md"}));
  EXPECT_EQ(text_of(dir / "notes.md"), "notes");
  EXPECT_EQ(text_of(dir / "plan.md"), "plan");
  EXPECT_EQ(text_of(dir / "archive" / "old.md"), "old");

  fs::create_hard_link(dir / "plan.md", dir / "second.md");
  EXPECT_EQ(move(dir / "plan.md", dir / "second.md").error(), std::errc::file_exists);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"archive", "notes.md", "plan.md", "second.md"}));
}

INSTANTIATE_TEST_SUITE_P(
    EveryRoad, RenameNoReplace,
    ::testing::Values(Road{"Exclusive", 0, 0}, Road{"LinkWhereTheFlagIsUnknown", EINVAL, 0},
                      Road{"LinkWhereTheCallIsUnknown", ENOSYS, 0},
                      // exFAT through FUSE: the flag refused, and no hard links.
                      Road{"CheckedWithoutLinks", EINVAL, EPERM}, Road{"CheckedWithoutLinkSupport", EINVAL, EOPNOTSUPP},
                      Road{"CheckedWithoutTheLinkCall", ENOSYS, ENOSYS}, Road{"CheckedAtTheLinkLimit", EINVAL, EMLINK}),
    [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// Any other refusal is the move's answer: the file is left where it was, never moved unchecked.
TEST(RenameNoReplaceRefusals, OtherErrorsAreAnsweredAsTheyCame) {
  const struct {
    int exclusive_error;
    int link_error;
    std::errc answer;
  } cases[] = {
      {EACCES, 0, std::errc::permission_denied},
      {EXDEV, 0, std::errc::cross_device_link},
      {EINVAL, EIO, std::errc::io_error},
      {EINVAL, ENOSPC, std::errc::no_space_on_device},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.link_error != 0 ? c.link_error : c.exclusive_error));
    TempDir dir;
    put(dir / "a", "a");
    const RenameCalls calls = Road{"", c.exclusive_error, c.link_error}.calls();
    EXPECT_EQ(nimbrel::fs::rename_no_replace(dir / "a", dir / "b", calls).error(), c.answer);
    EXPECT_EQ(text_of(dir / "a"), "a");
    EXPECT_FALSE(fs::exists(dir / "b"));
  }
}

}  // namespace
