/*
 * Runs a wipe against a synced device copy that also holds one unsynced file, and looks at what is
 * left on disk and in the client's status. Each test builds its own copy, prepares the folder or
 * the trash path, orders the wipe and then checks the outcome. Two of them order it again to show
 * that a second order succeeds without moving anything.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "libs/syncclient/client/held_deletes.h"
#include "libs/syncclient/client/wipe.h"
#include "libs/syncclient/tests/copy_fixture.h"
#include "testing/temp_dir.h"

namespace nimbrel::syncclient {
namespace wipe_tests {
namespace {

namespace stdfs = std::filesystem;

// Members are destroyed in reverse order, so the copy goes before the world it was built on.
struct WipedCopy {
  testing::World world;
  std::optional<testing::DeviceCopy> copy;
  nimbrel::testing::TempDir app_data;

  // The cycle runs before unsynced.md is written, so that file exists on this device alone. EXPECT
  // is used because the ASSERT macros return and cannot stand in a constructor.
  WipedCopy() {
    world.put("a.md", "synced");
    copy.emplace(world, "beta");
    auto first = copy->cycle();
    EXPECT_TRUE(first) << first.error();
    copy->write("unsynced.md", "an edit the server never saw");
  }
  SyncClient& client() { return copy->client(); }
  stdfs::path trash() const { return app_data / "trash"; }
  Result<void, SyncError> wipe() { return testing::run(wipe_local_copy(client(), trash())); }
  // The folders in the trash.
  std::vector<stdfs::path> trashed() const {
    std::vector<stdfs::path> out;
    std::error_code ec;
    // With the error code, a trash folder that does not exist gives an empty range instead of an
    // exception.
    for (const auto& e : stdfs::directory_iterator(trash(), ec)) out.push_back(e.path());
    return out;
  }
};

TEST(Wipe, TheFolderMovesToTheTrashAndTheSyncStateGoes) {
  WipedCopy w;
  // Taken before the wipe, so the later checks look at the path the state had while it was in use.
  const stdfs::path db = w.client().state_path;
  ASSERT_TRUE(stdfs::exists(db));
  auto wiped = w.wipe();
  ASSERT_TRUE(wiped) << wiped.error();

  EXPECT_FALSE(stdfs::exists(w.copy->root()));
  const auto trashed = w.trashed();
  // ASSERT, because the next lines index the first entry.
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_TRUE(trashed[0].filename().string().starts_with(w.world.vault_text + "-"));
  std::ifstream kept(trashed[0] / "unsynced.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "an edit the server never saw");
  // SQLite keeps its write-ahead log and shared memory beside the database under these suffixes,
  // so all three must go.
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(stdfs::exists(db.string() + suffix)) << suffix;

  const auto status = w.client().status();
  EXPECT_TRUE(status.wipe);
  EXPECT_EQ(status.state, CopyState::offline);
  EXPECT_EQ(status.last_error, "wiped");
  auto cycle = w.copy->cycle();
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error(), SyncError::wiped());
  // A second order does nothing; an answer finds no tables in the detached state.
  EXPECT_TRUE(w.wipe());
  EXPECT_EQ(w.trashed().size(), 1u);
  auto answer = testing::run(answer_held_deletes(w.client(), true));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, SyncError::Kind::local_state);
}

TEST(Wipe, AFolderThatCannotMoveFailsTheWipeAndNothingIsDeleted) {
  WipedCopy w;
  // A regular file at this path keeps a folder from being created there; the temporary stream
  // closes at the end of the statement.
  std::ofstream(w.trash()) << "a file where the trash folder goes";
  auto wiped = w.wipe();
  ASSERT_FALSE(wiped);
  EXPECT_EQ(wiped.error().kind, SyncError::Kind::io);
  EXPECT_TRUE(stdfs::exists(w.copy->root() / "unsynced.md"));
  EXPECT_TRUE(stdfs::exists(w.client().state_path));
  EXPECT_TRUE(w.client().status().wipe);
  // The copy stays cut off, and a later order does not try again.
  auto cycle = w.copy->cycle();
  ASSERT_FALSE(cycle);
  EXPECT_EQ(cycle.error(), SyncError::wiped());
  // Success here means only that the order was already taken: the folder is still in place.
  EXPECT_TRUE(w.wipe());
  EXPECT_TRUE(stdfs::exists(w.copy->root() / "unsynced.md"));
}

TEST(Wipe, AFolderAlreadyGoneStillLosesItsSyncState) {
  WipedCopy w;
  stdfs::remove_all(w.copy->root());
  auto wiped = w.wipe();
  ASSERT_TRUE(wiped) << wiped.error();
  // Holds whether the trash folder is empty or was never made.
  EXPECT_TRUE(w.trashed().empty());
  EXPECT_FALSE(stdfs::exists(w.client().state_path));
}

}  // namespace
}  // namespace wipe_tests
}  // namespace nimbrel::syncclient
