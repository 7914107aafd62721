// A device whose copy is on a disk that ignores case, beside one whose disk does not: a change
// of case made elsewhere arrives as the rename it is, an edit made here meanwhile goes along
// to the new name, and a page that cannot be placed beside another is named with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libs/syncclient/tests/copy_fixture.h"
#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/open_store.h"
#include "testing/case_folding/case_folding_disk.h"

namespace nimbrel::syncclient {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::vector<std::string> pages_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".md")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class CaseFoldingCopy : public ::testing::Test {
 protected:
  void SetUp() override { vaultstore::detail::set_openat2_enabled(false); }
  void TearDown() override {
    (void)beta.registry().close(world.vault);
    folding.reset();
    vaultstore::detail::set_openat2_enabled(true);
  }
  // Beta's copy is opened again on a disk that ignores case.
  void fold_beta() {
    folding = std::make_unique<nimbrel::testing::CaseFoldingDisk>(fs::canonical(beta.root()));
    ASSERT_TRUE(beta.registry().close(world.vault));
    auto opened = vaultstore::open_store(beta.root(), world.vault);
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(opened->store->folds_case);
    ASSERT_TRUE(beta.registry().insert(world.vault, opened->store));
  }
  void rename_on_alpha(const std::string& from, const std::string& to) {
    auto renamed = run(alpha.registry().rename(world.vault, from, to, {}));
    ASSERT_TRUE(renamed) << renamed.error().message();
  }

  World world;
  DeviceCopy alpha{world, "alpha"};
  DeviceCopy beta{world, "beta"};
  std::unique_ptr<nimbrel::testing::CaseFoldingDisk> folding;
};

TEST_F(CaseFoldingCopy, AChangeOfCaseElsewhereArrivesAndAnEditHereFollowsIt) {
  fold_beta();
  alpha.write("Other.md", "other\n");
  ASSERT_TRUE(alpha.cycle());
  ASSERT_TRUE(beta.cycle());
  ASSERT_EQ(pages_in(beta.root()), std::vector<std::string>{"Other.md"});

  rename_on_alpha("Other.md", "other.md");
  ASSERT_TRUE(alpha.cycle());
  auto pulled = beta.cycle();
  ASSERT_TRUE(pulled) << pulled.error();
  EXPECT_EQ(pages_in(beta.root()), std::vector<std::string>{"other.md"});
  EXPECT_EQ(beta.read("other.md"), "other\n");
  EXPECT_FALSE(beta.client().status().skipped);

  // Renamed there again while edited here: the edit goes to the new name, and no twin is left.
  rename_on_alpha("other.md", "OTHER.md");
  ASSERT_TRUE(alpha.cycle());
  beta.write("other.md", "edited on beta\n");
  auto followed = beta.cycle();
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(pages_in(beta.root()), std::vector<std::string>{"OTHER.md"});
  EXPECT_EQ(beta.read("OTHER.md"), "edited on beta\n");
  EXPECT_FALSE(beta.client().status().skipped);
  ASSERT_TRUE(alpha.cycle());
  EXPECT_EQ(pages_in(alpha.root()), std::vector<std::string>{"OTHER.md"});
  EXPECT_EQ(alpha.read("OTHER.md"), "edited on beta\n");
}

TEST_F(CaseFoldingCopy, APageThatCannotStandBesideAnotherIsNamedWithTheReason) {
  fold_beta();
  alpha.write("Plan.md", "upper\n");
  alpha.write("plan.md", "lower\n");
  ASSERT_TRUE(alpha.cycle());
  auto pulled = beta.cycle();
  ASSERT_TRUE(pulled) << pulled.error();
  const auto placed = pages_in(beta.root());
  ASSERT_EQ(placed.size(), 1u);
  const std::string other = placed.front() == "Plan.md" ? "plan.md" : "Plan.md";
  EXPECT_EQ(beta.read(placed.front()), placed.front() == "Plan.md" ? "upper\n" : "lower\n");

  const auto status = beta.client().status();
  ASSERT_TRUE(status.skipped);
  EXPECT_EQ(status.skipped->count, 1u);
  ASSERT_EQ(status.skipped->paths.size(), 1u);
  EXPECT_EQ(status.skipped->paths[0].path, other);
  EXPECT_EQ(status.skipped->paths[0].reason,
            "“" + other + "” cannot stand beside “" + placed.front() + "” on this disk, which ignores case");
  // The next cycles leave it so, and replace nothing.
  ASSERT_TRUE(beta.cycle());
  EXPECT_EQ(pages_in(beta.root()), placed);
  ASSERT_TRUE(alpha.cycle());
  EXPECT_EQ(alpha.read("Plan.md"), "upper\n");
  EXPECT_EQ(alpha.read("plan.md"), "lower\n");
}

}  // namespace
}  // namespace nimbrel::syncclient
