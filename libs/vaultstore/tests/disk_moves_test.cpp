/*
 * Checks, on a temporary vault, how content staged under .nimbrel/tmp reaches its final path. The
 * free function move_into_place is given a root and two paths relative to it, and its answer is
 * compared with what the disk then holds. StagedFile goes through create, write, finish and move
 * in that order, and its scope decides what remains: content that was not moved goes away with the
 * object.
 */
#include "libs/vaultstore/disk_moves.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "libs/vaultstore/store_area.h"
#include "libs/vaultstore/tests/temp_vault.h"

namespace nimbrel::vaultstore {
namespace {

using testing::read_file;
using testing::TempVault;
using testing::write_file;
namespace fs = std::filesystem;

// A view, not a copy: the text must outlive the span. The callers pass literals, which do.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(MoveIntoPlace, CreatesMissingFoldersAndReportsTheTarget) {
  TempVault vault;
  write_file(vault.at(".nimbrel/tmp/1.part"), "hello");
  const auto now = std::chrono::system_clock::now();
  auto placed = move_into_place(vault.root, ".nimbrel/tmp/1.part", "a/b/c.md");
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(read_file(vault.at("a/b/c.md")), "hello");
  EXPECT_FALSE(fs::exists(vault.at(".nimbrel/tmp/1.part")));
  EXPECT_EQ(placed->size, 5u);
  struct stat st;
  ASSERT_EQ(::stat(vault.at("a/b/c.md").c_str(), &st), 0);
  // The whole record must equal a stat made after the move, so it has to describe the file at its
  // target.
  EXPECT_EQ(*placed, file_stat_of(st));
  // The staged file was written just before now was read, so the difference can be negative; hence
  // abs.
  EXPECT_LT(std::chrono::abs(placed->modified - now), std::chrono::minutes(1));
}

TEST(MoveIntoPlace, ReplacesAnExistingFileAndReportsTheNewSize) {
  TempVault vault;
  write_file(vault.at("page.md"), "the old and longer content");
  write_file(vault.at(".nimbrel/tmp/2.part"), "new");
  auto placed = move_into_place(vault.root, ".nimbrel/tmp/2.part", "page.md");
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(placed->size, 3u);
  EXPECT_EQ(read_file(vault.at("page.md")), "new");
}

TEST(MoveIntoPlace, FailuresLeaveTheStagedFileWhereItWas) {
  TempVault vault;
  write_file(vault.at(".nimbrel/tmp/3.part"), "x");
  fs::create_directories(vault.at("Notes/sub"));
  // A file cannot be renamed over a folder, and this one also holds a subfolder.
  auto onto_folder = move_into_place(vault.root, ".nimbrel/tmp/3.part", "Notes");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(io_code_of(onto_folder.error()), std::errc::is_a_directory);
  auto no_parent = move_into_place(vault.root, ".nimbrel/tmp/3.part", "");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error(), io_other("target has no parent"));
  EXPECT_TRUE(fs::exists(vault.at(".nimbrel/tmp/3.part")));
}

TEST(StagedFile, IsRemovedUnlessMovedIntoPlace) {
  TempVault vault;
  std::string dropped;
  {
    auto staged = StagedFile::create(vault.root);
    ASSERT_TRUE(staged) << staged.error().message();
    // Copied out because the path is still needed once the inner scope has destroyed the object.
    dropped = staged->path();
    ASSERT_TRUE(staged->write(bytes_of("half")));
    EXPECT_TRUE(fs::exists(vault.at(dropped)));
  }
  EXPECT_FALSE(fs::exists(vault.at(dropped)));

  std::string kept;
  {
    auto staged = StagedFile::create(vault.root);
    ASSERT_TRUE(staged);
    kept = staged->path();
    EXPECT_TRUE(kept.starts_with(".nimbrel/tmp/"));
    EXPECT_TRUE(kept.ends_with(".part"));
    // 13 characters of folder prefix, 26 of name and 5 of ".part" make 44.
    EXPECT_EQ(kept.size(), std::string_view(".nimbrel/tmp/").size() + 26 + 5);
    ASSERT_TRUE(staged->write(bytes_of("whole content")));
    ASSERT_TRUE(staged->finish());
    auto placed = staged->move_into_place("Inbox/new.md");
    ASSERT_TRUE(placed) << placed.error().message();
  }
  EXPECT_EQ(read_file(vault.at("Inbox/new.md")), "whole content");
  EXPECT_FALSE(fs::exists(vault.at(kept)));
}

TEST(StagedFile, RefusesAStagingFolderThatIsALink) {
  TempVault vault;
  fs::create_directories(vault.at(".nimbrel"));
  fs::create_symlink(vault.outside, vault.at(".nimbrel/tmp"));
  auto staged = StagedFile::create(vault.root);
  ASSERT_FALSE(staged);
  EXPECT_TRUE(is_symlink_refusal(staged.error()));
  // An empty link target shows that nothing was created through the link before the refusal.
  EXPECT_TRUE(fs::is_empty(vault.outside));
}

TEST(StoreArea, StagedChunksFolder) {
  EXPECT_EQ(staged_chunks_dir("/v/root"), fs::path("/v/root/.nimbrel/tmp/chunks"));
}

}  // namespace
}  // namespace nimbrel::vaultstore
