#include "app/import/folder_scan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "testing/run_program.h"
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

// Names from a zip made on Windows: every byte of the code page in a name that is not UTF-8,
// read as python3's cp1252 and iconv's WINDOWS-1252 read it (their five undefined bytes as
// U+FFFD), each file so renamed named in the report; a UTF-8 name stays as it is.
TEST(FolderScan, NamesThatAreNotUtf8ReadAsWindows1252) {
  nimbrel::testing::TempDir dir;
  const fs::path root = dir.path();
  std::vector<std::string> bytes_names;
  for (int high = 0x80; high <= 0xff; high += 0x10) {
    std::string name = "page ";
    for (int low = 0; low < 0x10; ++low)
      if (high + low != 0xa0 && high + low != 0xad) name += static_cast<char>(high + low);  // no space and soft hyphen at the edges
    bytes_names.push_back(name + ".md");
  }
  bytes_names.push_back("Caf\xE9 r\xE9sum\xE9.md");
  bytes_names.push_back("Price \x80 list.md");
  for (const auto& name : bytes_names) std::ofstream(root / name) << "x";
  fs::create_directories(root / "Notes \xC4");
  std::ofstream(root / "Notes \xC4" / "in it.md") << "x";
  std::ofstream(root / "Caf\xC3\xA9 already.md") << "x";

  std::string input;
  for (const auto& name : bytes_names) input += name + "\n";
  const auto reference = nimbrel::testing::program_output(
      {"/usr/bin/python3", "-c",
       "import sys\nfor l in sys.stdin.buffer.read().split(b'\\n')[:-1]: print(l.decode('cp1252', 'replace'))"},
      {.input = input});
  ASSERT_TRUE(reference);
  const auto by_iconv = nimbrel::testing::program_output({"/usr/bin/iconv", "-c", "-f", "WINDOWS-1252", "-t", "UTF-8"},
                                                         {.input = "Caf\xE9 r\xE9sum\xE9.md\nPrice \x80 list.md\n"});
  ASSERT_TRUE(by_iconv);
  EXPECT_EQ(*by_iconv, "Caf\u00e9 r\u00e9sum\u00e9.md\nPrice \u20ac list.md\n");

  auto scan = import_scan_folder(root);
  ASSERT_TRUE(scan) << scan.error().message();
  std::istringstream lines(*reference);
  std::set<std::string> expected{"Caf\u00e9 already.md", "Notes \u00c4/in it.md"};
  for (std::string line; std::getline(lines, line);) expected.insert(line);
  std::set<std::string> paths;
  for (const auto& f : scan->files) paths.insert(f.path);
  EXPECT_EQ(paths, expected);
  EXPECT_TRUE(scan->skipped.empty());
  ASSERT_EQ(scan->renamed.size(), scan->files.size() - 1);  // all but the UTF-8 one
  for (const auto& r : scan->renamed) EXPECT_EQ(r.item.find("already"), std::string::npos);
  const auto said = [&](std::string_view item) {
    for (const auto& r : scan->renamed)
      if (r.item == item) return r.reason;
    return std::string();
  };
  EXPECT_EQ(said("Caf\\xE9 r\\xE9sum\\xE9.md"),
            "imported as \u201cCaf\u00e9 r\u00e9sum\u00e9.md\u201d: its name was not UTF-8, so it was read as windows-1252");
  EXPECT_EQ(said("Price \\x80 list.md"),
            "imported as \u201cPrice \u20ac list.md\u201d: its name was not UTF-8, so it was read as windows-1252");
  EXPECT_EQ(said("Notes \\xC4/in it.md"),
            "imported as \u201cNotes \u00c4/in it.md\u201d: its name was not UTF-8, so it was read as windows-1252");
}

}  // namespace
}  // namespace nimbrel::app::import_
