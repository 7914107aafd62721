// A copy on a disk that ignores case (exFAT, FAT, a case-folding folder of ext4): a name that
// differs from another file's in case only is that file's name there. A write never replaces
// a file it did not name, and a change of case is a rename like any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/tests/store_fixture.h"
#include "testing/case_folding/case_folding_disk.h"

namespace nimbrel::vaultstore {
namespace {

namespace fs = std::filesystem;
using testing::parent;
using testing::read_file;
using testing::write_file;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != ".nimbrel") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The name a refusal says stands in the way; empty for any other answer.
std::string taken_text(const Result<Entry, StoreError>& answer) {
  if (answer) return {};
  const auto* conflict = std::get_if<StoreError::Conflict>(&answer.error().value);
  return conflict != nullptr ? conflict->name_taken : answer.error().message();
}

class CaseFolding : public testing::StoreFixture {
 protected:
  void SetUp() override {
    // The shim takes over the calls that walk a path one name at a time.
    detail::set_openat2_enabled(false);
    folding = std::make_unique<nimbrel::testing::CaseFoldingDisk>(fs::canonical(vault.root));
    open();
  }
  void TearDown() override {
    (void)registry.close(vault_id);
    folding.reset();
    detail::set_openat2_enabled(true);
  }
  Result<Entry, StoreError> rename(std::string from, std::string to) {
    return run(registry.rename(vault_id, std::move(from), std::move(to), {}));
  }
  std::vector<std::string> indexed() {
    std::vector<std::string> paths;
    auto listed = run(registry.list(vault_id, "", true));
    EXPECT_TRUE(listed);
    if (listed) {
      for (const auto& entry : *listed) paths.push_back(entry.path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  std::unique_ptr<nimbrel::testing::CaseFoldingDisk> folding;
};

TEST_F(CaseFolding, TheCopyIsKnownToIgnoreCase) {
  EXPECT_EQ(registry.folds_case(vault_id), true);
  folding.reset();
  open();
  EXPECT_EQ(registry.folds_case(vault_id), false);
  EXPECT_EQ(registry.folds_case(*codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAW")), std::nullopt);
}

// "gamma.md" is "Gamma.md" on this disk: a write that asks for a new file, or for a revision
// of a file by that name, is refused and writes nothing; one that asks nothing writes that
// file. A file the index does not know yet is no less there.
TEST_F(CaseFolding, ANameMeetingAnotherFilesIsThatFile) {
  ASSERT_TRUE(write("Gamma.md", "precious text\n"));
  write_file(vault.at("Notes/Delta.md"), "written elsewhere");

  const struct {
    const char* path;
    WriteIntent intent;
    const char* refusal;
  } refused[] = {
      {"gamma.md", parent(0), "“gamma.md” cannot stand beside “Gamma.md” on this disk, which ignores case"},
      {"GAMMA.md", parent(7), "“GAMMA.md” cannot stand beside “Gamma.md” on this disk, which ignores case"},
      {"notes/delta.md", parent(0),
       "“notes/delta.md” cannot stand beside “Notes/Delta.md” on this disk, which ignores case"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    auto answer = write(c.path, "", c.intent);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().is<StoreError::Conflict>()) << answer.error().message();
    EXPECT_EQ(taken_text(answer), c.refusal);
  }
  EXPECT_EQ(names_in(vault.root), (std::vector<std::string>{"Gamma.md", "Notes"}));
  EXPECT_EQ(names_in(vault.at("Notes")), std::vector<std::string>{"Delta.md"});
  EXPECT_EQ(read_file(vault.at("Gamma.md")), "precious text\n");
  EXPECT_EQ(read_file(vault.at("Notes/Delta.md")), "written elsewhere");
  EXPECT_FALSE(fs::exists(vault.at(".trash")));

  auto written = write("gamma.md", "edited\n");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(written->path, "Gamma.md");
  EXPECT_EQ(names_in(vault.root), (std::vector<std::string>{"Gamma.md", "Notes"}));
  EXPECT_EQ(read_file(vault.at("Gamma.md")), "edited\n");
  ASSERT_TRUE(run(registry.rescan(vault_id)));
  EXPECT_EQ(indexed(), (std::vector<std::string>{"Gamma.md", "Notes", "Notes/Delta.md"}));
}

// A change of case is a rename, of a page and of a folder; a name that is another item's in
// another case is refused as that item's.
TEST_F(CaseFolding, AChangeOfCaseRenames) {
  ASSERT_TRUE(write("Notes.md", "notes"));
  ASSERT_TRUE(write("Archive/old.md", "old"));
  ASSERT_TRUE(write("plan.md", "plan"));

  auto page = rename("Notes.md", "notes.md");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->path, "notes.md");
  auto folder = rename("Archive", "archive");
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(names_in(vault.root), (std::vector<std::string>{"archive", "notes.md", "plan.md"}));
  EXPECT_EQ(read_file(vault.at("archive/old.md")), "old");
  EXPECT_EQ(indexed(), (std::vector<std::string>{"archive", "archive/old.md", "notes.md", "plan.md"}));

  auto onto = rename("notes.md", "PLAN.md");
  ASSERT_FALSE(onto);
  EXPECT_TRUE(onto.error().is<StoreError::Conflict>()) << onto.error().message();
  EXPECT_EQ(taken_text(onto), "“PLAN.md” cannot stand beside “plan.md” on this disk, which ignores case");
  EXPECT_EQ(read_file(vault.at("notes.md")), "notes");
  EXPECT_EQ(read_file(vault.at("plan.md")), "plan");
}

}  // namespace
}  // namespace nimbrel::vaultstore
