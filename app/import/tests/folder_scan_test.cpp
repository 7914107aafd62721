#include "app/import/folder_scan.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.h"

namespace nimbrel::app::import_ {
namespace {

namespace fs = std::filesystem;

// The outside folder's ignore file never becomes the vault's: skipped with its reason at the
// top level, where it would take effect; below it the path rules refuse it as any dot-file.
TEST(FolderScan, OwnIgnoreFileIsSkipped) {
  nimbrel::testing::TempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "notes");
  std::ofstream(root / ".nimbrelignore") << "*\n";
  std::ofstream(root / "notes" / ".nimbrelignore") << "*\n";
  std::ofstream(root / "a.md") << "a";
  auto scan = import_scan_folder(root);
  ASSERT_TRUE(scan) << scan.error().message();
  ASSERT_EQ(scan->files.size(), 1u);
  EXPECT_EQ(scan->files[0].path, "a.md");
  ASSERT_EQ(scan->skipped.size(), 2u);
  EXPECT_EQ(scan->skipped[0].item, ".nimbrelignore");
  EXPECT_EQ(scan->skipped[0].reason, "an ignore file; the vault keeps its own ignore rules");
  EXPECT_EQ(scan->skipped[1].item, "notes/.nimbrelignore");
  EXPECT_EQ(scan->skipped[1].reason, "not a vault path (hidden segment: .nimbrelignore)");
}

}  // namespace
}  // namespace nimbrel::app::import_
