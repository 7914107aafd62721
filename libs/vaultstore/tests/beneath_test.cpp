#include "libs/vaultstore/beneath.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "libs/vaultstore/disk_moves.h"
#include "libs/vaultstore/tests/temp_vault.h"

namespace nimbrel::vaultstore {
namespace {

using testing::read_file;
using testing::TempVault;
using testing::write_file;
namespace fs = std::filesystem;

// Every case runs with the kernel's one-call walk and with the component walk.
class Beneath : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    detail::set_openat2_enabled(GetParam());
    write_file(vault.at("notes/a.md"), "inside");
    write_file(vault.outside / "secret.md", "outside");
    fs::create_symlink(vault.outside, vault.at("link"));                   // a folder link
    fs::create_symlink(vault.outside / "secret.md", vault.at("last.md"));  // a file link
    fs::create_symlink(vault.outside, vault.at("notes/deeper"));
    auto opened = open_vault_folder(vault.root);
    ASSERT_TRUE(opened);
    root = std::move(*opened);
  }
  void TearDown() override { detail::set_openat2_enabled(true); }

  TempVault vault;
  UniqueFd root;
};

INSTANTIATE_TEST_SUITE_P(Walks, Beneath, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openat2" : "components"; });

TEST_P(Beneath, OpensFilesAndFoldersInsideTheVault) {
  auto file = open_file_beneath(root.get(), "notes/a.md", O_RDONLY);
  ASSERT_TRUE(file) << file.error().message();
  auto folder = open_folder_beneath(root.get(), "/notes//", Missing::fail);
  ASSERT_TRUE(folder) << folder.error().message();
  auto made = open_folder_beneath(root.get(), "x/y/z", Missing::create);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(fs::is_directory(vault.at("x/y/z")));
}

TEST_P(Beneath, RefusesALinkAsAMiddleFolderOrAsTheLastComponent) {
  struct Case {
    std::string_view path;
    int flags;
  };
  const Case cases[] = {
      {"link/secret.md", O_RDONLY},
      {"notes/deeper/secret.md", O_RDONLY},
      {"last.md", O_RDONLY},
      {"link/new.md", O_WRONLY | O_CREAT | O_EXCL},
      {"last.md", O_WRONLY | O_TRUNC},
  };
  for (const auto& c : cases) {
    auto opened = open_file_beneath(root.get(), c.path, c.flags, 0644);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_TRUE(is_symlink_refusal(opened.error())) << c.path << ": " << opened.error().message();
  }
  for (auto path : {"link", "link/sub", "notes/deeper"}) {
    for (auto missing : {Missing::fail, Missing::create}) {
      auto folder = open_folder_beneath(root.get(), path, missing);
      ASSERT_FALSE(folder) << path;
      EXPECT_TRUE(is_symlink_refusal(folder.error())) << path;
    }
  }
  EXPECT_EQ(read_file(vault.outside / "secret.md"), "outside");
  EXPECT_FALSE(fs::exists(vault.outside / "new.md"));
  EXPECT_FALSE(fs::exists(vault.outside / "sub"));
}

TEST_P(Beneath, StatReportsALastLinkAsALinkAndRefusesOneOnTheWay) {
  auto last = stat_beneath(root.get(), "last.md");
  ASSERT_TRUE(last);
  ASSERT_TRUE(*last);
  EXPECT_TRUE(S_ISLNK((*last)->st_mode));
  auto through = stat_beneath(root.get(), "link/secret.md");
  ASSERT_FALSE(through);
  EXPECT_TRUE(is_symlink_refusal(through.error()));
  auto missing = stat_beneath(root.get(), "notes/none/x.md");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_P(Beneath, RefusesDotSegmentsThatCouldClimbOut) {
  for (auto path : {"../outside/secret.md", "notes/../../outside/secret.md", "./notes/a.md"}) {
    auto opened = open_file_beneath(root.get(), path, O_RDONLY);
    ASSERT_FALSE(opened) << path;
    EXPECT_EQ(io_code_of(opened.error()), std::errc::cross_device_link) << path;
  }
}

TEST_P(Beneath, MovesNeverLandOutsideTheVault) {
  auto moved = rename_beneath(root.get(), "notes/a.md", "link/a.md", Replace::allowed);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(is_symlink_refusal(moved.error()));
  auto out_of = rename_beneath(root.get(), "link/secret.md", "notes/b.md", Replace::allowed);
  ASSERT_FALSE(out_of);
  EXPECT_TRUE(is_symlink_refusal(out_of.error()));
  EXPECT_FALSE(fs::exists(vault.outside / "a.md"));
  EXPECT_EQ(read_file(vault.at("notes/a.md")), "inside");
  EXPECT_EQ(read_file(vault.outside / "secret.md"), "outside");

  write_file(vault.at(".nimbrel/tmp/s.part"), "staged");
  auto placed = move_into_place(vault.root, ".nimbrel/tmp/s.part", "notes/deeper/placed.md");
  ASSERT_FALSE(placed);
  EXPECT_TRUE(is_symlink_refusal(placed.error()));
  EXPECT_FALSE(fs::exists(vault.outside / "placed.md"));
  // A link as the target itself is replaced by the file, not written through.
  auto onto_link = move_into_place(vault.root, ".nimbrel/tmp/s.part", "last.md");
  ASSERT_TRUE(onto_link) << onto_link.error().message();
  EXPECT_FALSE(fs::is_symlink(vault.at("last.md")));
  EXPECT_EQ(read_file(vault.at("last.md")), "staged");
  EXPECT_EQ(read_file(vault.outside / "secret.md"), "outside");
}

TEST_P(Beneath, NoReplaceRefusesAnExistingTargetAndLeavesBothAsTheyWere) {
  write_file(vault.at("b.md"), "b");
  fs::create_directories(vault.at("folder/inner"));
  for (auto target : {"b.md", "folder", "last.md"}) {
    auto moved = rename_beneath(root.get(), "notes/a.md", target, Replace::refused);
    ASSERT_FALSE(moved) << target;
    EXPECT_EQ(io_code_of(moved.error()), std::errc::file_exists) << target;
  }
  EXPECT_EQ(read_file(vault.at("notes/a.md")), "inside");
  EXPECT_EQ(read_file(vault.at("b.md")), "b");
  EXPECT_TRUE(fs::is_symlink(vault.at("last.md")));

  auto fresh = rename_beneath(root.get(), "notes/a.md", "new/place/a.md", Replace::refused);
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(read_file(vault.at("new/place/a.md")), "inside");
  auto replacing = rename_beneath(root.get(), "new/place/a.md", "b.md", Replace::allowed);
  ASSERT_TRUE(replacing) << replacing.error().message();
  EXPECT_EQ(read_file(vault.at("b.md")), "inside");
}

TEST(RemoveTree, RemovesAFolderWithItsContentsAndLinksAsLinks) {
  TempVault vault;
  write_file(vault.outside / "keep.md", "keep");
  write_file(vault.at("old/a/b.md"), "x");
  fs::create_symlink(vault.outside, vault.at("old/a/out"));
  auto root = open_vault_folder(vault.root);
  ASSERT_TRUE(root);
  ASSERT_TRUE(remove_tree_at(root->get(), "old"));
  EXPECT_FALSE(fs::exists(vault.at("old")));
  EXPECT_EQ(read_file(vault.outside / "keep.md"), "keep");
}

}  // namespace
}  // namespace nimbrel::vaultstore
