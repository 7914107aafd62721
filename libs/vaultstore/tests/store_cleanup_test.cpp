/*
 * Tests the three cleanup passes on real folder trees: staging leftovers, stale staged chunks and
 * old trash. Each test builds a TempVault, runs a pass and checks both the returned count and what
 * is left on disk, since either could be wrong alone. The passes that judge age take the current
 * time as an argument, so ages are counted back from the one fixed cleanup_now and the limits can
 * be hit to the second. Links to vault.outside show that a pass removes a link but not what it
 * points to.
 */
#include "libs/vaultstore/store_cleanup.h"

#include <gtest/gtest.h>

#include "libs/vaultstore/tests/temp_vault.h"
#include "platform/codec/ulid.h"

namespace nimbrel::vaultstore {
namespace {

using testing::ObeyPermissions;
using testing::read_file;
using testing::set_mtime;
using testing::TempVault;
using testing::write_file;
namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::hours;
using std::chrono::seconds;

// Whole milliseconds, so that ages taken from ULID names compare exactly.
const Clock::time_point cleanup_now =
    std::chrono::floor<std::chrono::milliseconds>(Clock::now());

// A ULID begins with its creation time in milliseconds, so a trash folder named this way carries
// its age whatever its write time says.
std::string ulid_at(Clock::time_point when) { return codec::Ulid::generate_at(when).to_string(); }

TEST(ClearStaging, RemovesEverythingButTheChunksFolder) {
  TempVault vault;
  write_file(vault.at(".nimbrel/tmp/01ABC.part"), "staged");
  write_file(vault.at(".nimbrel/tmp/left/over/x"), "x");
  write_file(vault.at(".nimbrel/tmp/chunks/aaaa"), "chunk");
  fs::create_symlink(vault.outside, vault.at(".nimbrel/tmp/out"));
  write_file(vault.outside / "keep.md", "keep");
  auto cleared = clear_staging(vault.root, "V");
  ASSERT_TRUE(cleared) << cleared.error().message();
  // Counts the items directly under tmp, not the files in them: 01ABC.part, the tree left and the
  // link out make three.
  EXPECT_EQ(*cleared, 3u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(vault.at(".nimbrel/tmp"))) {
    left.push_back(e.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{"chunks"});
  EXPECT_TRUE(fs::exists(vault.at(".nimbrel/tmp/chunks/aaaa")));
  EXPECT_EQ(read_file(vault.outside / "keep.md"), "keep");

  // A vault where nothing was ever staged is no error, just a count of zero.
  TempVault empty;
  EXPECT_EQ(clear_staging(empty.root, "V"), 0u);
}

TEST(ClearStaleStagedChunks, RemovesOldAndPartialChunksOnly) {
  TempVault vault;
  struct Case {
    std::string name;
    Clock::time_point written;
    bool removed;
  };
  // A .part name goes at any age, even with a time in the future. Other chunks go only when more
  // than a day old: 86400 seconds stays, 86401 goes, and a future time counts as fresh.
  const Case cases[] = {
      {"two-days-old", cleanup_now - days(2), true},
      {"fresh.part", cleanup_now, true},
      {"fresh", cleanup_now, false},
      {"exactly-a-day", cleanup_now - seconds(86400), false},
      {"a-day-and-a-second", cleanup_now - seconds(86401), true},
      {"future", cleanup_now + hours(5), false},
      {"future.part", cleanup_now + hours(5), true},
  };
  for (const auto& c : cases) {
    write_file(vault.at(".nimbrel/tmp/chunks/" + c.name), "c");
    set_mtime(vault.at(".nimbrel/tmp/chunks/" + c.name), c.written);
  }
  auto cleared = clear_stale_staged_chunks(vault.root, cleanup_now, "V");
  ASSERT_TRUE(cleared) << cleared.error().message();
  std::size_t expected = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(!fs::exists(vault.at(".nimbrel/tmp/chunks/" + c.name)), c.removed) << c.name;
    expected += c.removed;
  }
  EXPECT_EQ(*cleared, expected);
}

TEST(PurgeTrash, JudgesAgeByTheUlidNameElseByTheLastWrite) {
  TempVault vault;
  struct Case {
    std::string name;
    Clock::time_point written;
    bool removed;
  };
  // The time in a ULID name outranks the write time: the second folder was last written 90 days
  // ago but stays, as its name says exactly 30. The limit is passed only beyond 30 days, so one
  // second more is enough. Names that are no ULID fall back on the write time.
  const Case cases[] = {
      {ulid_at(cleanup_now - days(31)), cleanup_now, true},
      {ulid_at(cleanup_now - days(30)), cleanup_now - days(90), false},
      {ulid_at(cleanup_now - days(30) - seconds(1)), cleanup_now, true},
      {"not-a-ulid-old", cleanup_now - days(31), true},
      {"not-a-ulid-new", cleanup_now - days(29), false},
  };
  for (const auto& c : cases) {
    write_file(vault.at(".trash/" + c.name + "/notes/a.md"), "deleted");
    // Comes after the file is written, because creating notes inside the folder sets the folder's
    // own time to now.
    set_mtime(vault.at(".trash/" + c.name), c.written);
  }
  write_file(vault.outside / "keep.md", "keep");
  fs::create_symlink(vault.outside, vault.at(".trash/old-link"));
  set_mtime(vault.at(".trash/old-link"), cleanup_now - days(40));

  auto purged = purge_trash(vault.root, cleanup_now, "V");
  ASSERT_TRUE(purged) << purged.error().message();
  std::size_t expected = 1;  // the link
  for (const auto& c : cases) {
    EXPECT_EQ(!fs::exists(vault.at(".trash/" + c.name)), c.removed) << c.name;
    expected += c.removed;
  }
  EXPECT_EQ(*purged, expected);
  // Looks at the link itself; a plain exists follows it and would take a dangling link for a
  // removed one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(vault.at(".trash/old-link"))));
  EXPECT_EQ(read_file(vault.outside / "keep.md"), "keep");
}

TEST(PurgeTrash, ATrashFolderThatIsALinkIsNeverFollowed) {
  TempVault vault;
  // By its name this folder is old enough to purge, so it would be lost if the pass went through
  // the link.
  write_file(vault.outside / (ulid_at(cleanup_now - days(60)) + "/a.md"), "keep");
  fs::create_symlink(vault.outside, vault.at(".trash"));
  auto purged = purge_trash(vault.root, cleanup_now, "V");
  ASSERT_FALSE(purged);
  EXPECT_EQ(std::distance(fs::directory_iterator(vault.outside), fs::directory_iterator()), 1);
}

TEST(Cleanup, ALeftoverThatCannotBeRemovedIsSkippedAndTheRestGoes) {
  TempVault vault;
  const std::string stuck_trash = ulid_at(cleanup_now - days(45));
  const std::string old_trash = ulid_at(cleanup_now - days(50));
  write_file(vault.at(".nimbrel/tmp/stuck/locked/x.part"), "x");
  write_file(vault.at(".nimbrel/tmp/loose.part"), "y");
  write_file(vault.at(".trash/" + stuck_trash + "/locked/a.md"), "a");
  write_file(vault.at(".trash/" + old_trash + "/b.md"), "b");
  write_file(vault.at(".nimbrel/tmp/chunks/locked/old"), "c");
  write_file(vault.at(".nimbrel/tmp/chunks/gone.part"), "d");
  const std::string locked_folders[] = {".nimbrel/tmp/stuck/locked",
                                        ".trash/" + stuck_trash + "/locked",
                                        ".nimbrel/tmp/chunks/locked"};
  for (const auto& locked : locked_folders) {
    // Without write permission on the folder, the file in it cannot be unlinked, and so none of
    // the folders above it can be removed either.
    fs::permissions(vault.at(locked), fs::perms::owner_read | fs::perms::owner_exec);
  }
  // Makes the folder old enough to be tried; a fresh one would be kept for its age and the failing
  // removal never reached.
  set_mtime(vault.at(".nimbrel/tmp/chunks/locked"), cleanup_now - days(3));

  ObeyPermissions obey;
  if (!obey.ok()) GTEST_SKIP() << "cannot give up the right to ignore permissions";
  auto staging = clear_staging(vault.root, "V");
  auto trash = purge_trash(vault.root, cleanup_now, "V");
  auto chunks = clear_stale_staged_chunks(vault.root, cleanup_now, "V");
  ASSERT_TRUE(staging) << staging.error().message();
  ASSERT_TRUE(trash) << trash.error().message();
  ASSERT_TRUE(chunks) << chunks.error().message();
  // Each pass counts only what is fully gone: loose.part, the 50-day trash folder and gone.part.
  EXPECT_EQ(*staging, 1u);
  EXPECT_EQ(*trash, 1u);
  EXPECT_EQ(*chunks, 1u);
  EXPECT_TRUE(fs::exists(vault.at(".nimbrel/tmp/stuck/locked/x.part")));
  EXPECT_FALSE(fs::exists(vault.at(".nimbrel/tmp/loose.part")));
  EXPECT_TRUE(fs::exists(vault.at(".trash/" + stuck_trash + "/locked/a.md")));
  EXPECT_FALSE(fs::exists(vault.at(".trash/" + old_trash)));
  EXPECT_FALSE(fs::exists(vault.at(".nimbrel/tmp/chunks/gone.part")));
}

}  // namespace
}  // namespace nimbrel::vaultstore
