/*
 * Runs whole sync cycles of one or two device copies against a fake server and checks three things
 * after each: the returned report or error, the copy's status and the files on disk. A test seeds
 * the server through its World, builds a DeviceCopy on it, and injects faults before the cycle
 * that should meet them. The status outlives a cycle, so several tests run a second or third one
 * to see what a failure leaves in place and what a success clears. The path table at the top and
 * the marker check at the end run no cycle.
 */
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <map>

#include "libs/syncclient/client/local_entry.h"
#include "libs/syncclient/client/sync_client.h"
#include "libs/syncclient/tests/copy_fixture.h"

namespace nimbrel::syncclient {
namespace {

using namespace testing;

// The false rows mark the edges of the rule. A name that goes on after index.db still counts
// (index.dbx), a shorter one does not (index). Case matters, and only a .nimbrel at the root of
// the copy is meant, not one under notes.
TEST(LocalOnly, PathsThatNeverSync) {
  struct Case {
    const char* path;
    bool local;
  };
  for (const auto& k : std::vector<Case>{{".nimbrel/index.db", true},
                                         {".nimbrel/index.db-wal", true},
                                         {".nimbrel/index.dbx", true},
                                         {".nimbrel/local.db-shm", true},
                                         {".nimbrel/tmp", true},
                                         {".nimbrel/tmp/a/b", true},
                                         {".nimbrel/versions/x.md", true},
                                         {".nimbrel/ignore.local", true},
                                         {".nimbrel", false},
                                         {".nimbrel/vault.yaml", false},
                                         {".nimbrel/agent/x", false},
                                         {".nimbrel/index", false},
                                         {".Nimbrel/tmp", false},
                                         {".nimbrel/TMP", false},
                                         {"notes/.nimbrel/tmp/x", false},
                                         {"a.md", false}}) {
    EXPECT_EQ(is_local_only(k.path), k.local) << k.path;
  }
}

TEST(Cycle, WipedCopyFailsAtOnceAndLeavesTheStatus) {
  World world;
  DeviceCopy a(world, "alpha");
  a.client().wiped = true;
  // The whole status is kept for comparison, so a change to any compared field shows, not just a
  // new error text.
  const SyncStatus before = a.client().status();
  // Even while someone else holds the lock.
  auto held = a.client().cycle_lock.try_lock();
  // The test keeps this lock while the cycle runs, so a cycle that took the lock before looking at
  // the wiped flag would wait here instead of answering with wiped.
  ASSERT_TRUE(held);
  auto r = a.cycle();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SyncError::Kind::wiped);
  EXPECT_EQ(a.client().status(), before);
}

TEST(Cycle, SuccessAndFailureWriteTheStatus) {
  World world;
  world.put("a.md", "one");
  DeviceCopy a(world, "alpha");
  auto r = a.cycle();
  ASSERT_TRUE(r) << r.error();
  // One file was put once, so the server is at revision 1: one download, one change applied, and
  // applied_rev 1 below.
  EXPECT_EQ(r->downloads, 1u);
  EXPECT_EQ(r->applied, 1u);
  auto ok = a.client().status();
  EXPECT_EQ(ok.state, CopyState::synced);
  EXPECT_TRUE(ok.last_ok);
  EXPECT_FALSE(ok.last_error);
  EXPECT_EQ(ok.applied_rev, 1u);
  EXPECT_EQ(a.read("a.md"), "one");

  // The server cannot be reached: offline, the text kept, pending and lastOk unchanged.
  world.inject("GET", "manifest", fakeserver::Fault::close_before_answer(), 0);
  auto down = a.cycle();
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().kind, SyncError::Kind::offline);
  auto off = a.client().status();
  EXPECT_EQ(off.state, CopyState::offline);
  EXPECT_EQ(off.last_error, down.error().message());
  // Compared with the value saved after the good cycle, so a failed cycle that stamped its own
  // time would be caught.
  EXPECT_EQ(off.last_ok, ok.last_ok);
  EXPECT_EQ(off.applied_rev, 1u);
}

TEST(Cycle, AServerThatDoesNotAnswerEndsTheCycleAtItsDeadline) {
  World world;
  world.put("a.md", "one");
  DeviceCopy a(world, "alpha");
  a.client().cycle_limit = std::chrono::milliseconds(400);
  // The answer comes after 4 s, the limit is 400 ms, and the test allows 3 s. A cycle that sat out
  // the answer would overshoot the bound, while a slow machine still has room.
  world.inject("GET", "manifest", fakeserver::Fault::sleep(std::chrono::seconds(4)), 1);
  const auto started = std::chrono::steady_clock::now();
  auto r = a.cycle();
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(r.error().message(), "offline: the sync cycle ran out of time");
  EXPECT_EQ(a.client().status().last_error, r.error().message());
  // The next cycle has a deadline of its own.
  a.client().cycle_limit = std::chrono::seconds(30);
  auto next = a.cycle();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(a.read("a.md"), "one");
}

TEST(Cycle, MissingFolderOrMarkerPausesTheCopy) {
  World world;
  world.put(".nimbrel/vault.yaml", "id: x\n");
  world.put("a.md", "one");
  DeviceCopy a(world, "alpha");
  ASSERT_TRUE(a.cycle());

  // The marker gone (or a folder in its place): nothing is pushed as deleted.
  std::filesystem::remove(a.root() / ".nimbrel/vault.yaml");
  // A check that only asks whether the path exists would take this folder for the marker.
  std::filesystem::create_directory(a.root() / ".nimbrel/vault.yaml");
  auto r = a.cycle();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SyncError::Kind::folder_missing);
  EXPECT_EQ(r.error().message(),
            "folder missing: " + a.root().string() + " has no .nimbrel/vault.yaml (moved, or a drive not mounted?)");
  EXPECT_TRUE(a.client().status().folder_missing);
  // The folder has to go first, since a file cannot be written at a path that a directory holds.
  std::filesystem::remove(a.root() / ".nimbrel/vault.yaml");
  a.write(".nimbrel/vault.yaml", "id: x\n");
  ASSERT_TRUE(a.cycle());
  EXPECT_FALSE(a.client().status().folder_missing);
  EXPECT_FALSE(a.client().status().last_error);

  // The folder itself gone.
  const auto away = a.root().parent_path() / (a.root().filename().string() + "-away");
  std::filesystem::rename(a.root(), away);
  auto gone = a.cycle();
  // The folder goes back before the first ASSERT, because a failed ASSERT leaves the test at once
  // and the copy would be torn down without its root.
  std::filesystem::rename(away, a.root());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "folder missing: " + a.root().string() + " is missing");
  EXPECT_EQ(a.client().status().state, CopyState::offline);
}

TEST(Cycle, ViewOnlyCopyBringsBackWhatTheDriftListed) {
  World world;
  world.put("a.md", "one");
  world.put("b.md", "two");
  DeviceCopy a(world, "alpha", CopyOptions{.view_only = true, .now = std::nullopt});
  ASSERT_TRUE(a.cycle());
  std::filesystem::remove(a.root() / "a.md");
  std::filesystem::remove(a.root() / "b.md");
  a.write("c.md", "never synced");
  {
    // The inner block ends the lock before the cycle runs, as the cycle needs the same list.
    auto restore = a.client().restore_paths.lock();
    ASSERT_TRUE(restore);
    **restore = {"a.md", "c.md", "elsewhere.md"};
  }
  auto r = a.cycle();
  ASSERT_TRUE(r) << r.error();
  // Three paths were listed but one is applied: a.md is on the server and missing here. The server
  // has neither c.md nor elsewhere.md, and listing them does not fail the cycle.
  EXPECT_EQ(r->applied, 1u);
  EXPECT_EQ(a.read("a.md"), "one");
  EXPECT_FALSE(a.exists("b.md"));  // not listed
  EXPECT_TRUE(a.client().status().read_only);
}

// The files of a copy's folder (its private area aside) with their bytes.
std::map<std::string, std::string> tree(const DeviceCopy& copy) {
  std::map<std::string, std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(copy.root()); it != decltype(it)(); ++it) {
    const auto rel = std::filesystem::relative(it->path(), copy.root()).generic_string();
    if (rel == ".nimbrel" || rel == ".trash") {
      // Skipping the entry alone would not be enough: the walk would still go down into the
      // folder, and names such as .nimbrel/index.db pass the test above.
      it.disable_recursion_pending();
      continue;
    }
    // Only regular files are kept, so two trees that differ just in empty folders compare equal.
    if (it->is_regular_file()) out[rel] = *copy.read(rel);
  }
  return out;
}

TEST(Cycle, TwoCopiesConverge) {
  World world;
  DeviceCopy a(world, "alpha"), b(world, "beta");
  a.write("notes/plan.md", "plan\n");
  a.write("notes/old.md", "old\n");
  a.write("gone.md", "soon gone\n");
  a.write("img/cat.png", random_bytes(300000, 7));
  ASSERT_TRUE(a.cycle());
  ASSERT_TRUE(b.cycle());
  EXPECT_EQ(tree(b), tree(a));

  std::filesystem::rename(a.root() / "notes/old.md", a.root() / "notes/new.md");
  std::filesystem::remove(a.root() / "gone.md");
  a.write("notes/plan.md", "plan\nmore\n");
  // From here the request counts cover only the second round; the first round's uploads would
  // otherwise be in them.
  world.server.clear_log();
  auto pushed = a.cycle();
  ASSERT_TRUE(pushed) << pushed.error();
  auto pulled = b.cycle();
  ASSERT_TRUE(pulled) << pulled.error();
  EXPECT_EQ(pulled->downloads, 1u);  // plan.md; the rename moves the file here
  EXPECT_EQ(tree(b), tree(a));
  EXPECT_FALSE(b.exists("gone.md"));
  EXPECT_EQ(world.server.stats("POST", fakeserver::RENAME_ROUTE).requests, 1u);
  EXPECT_EQ(world.server.stats("PUT", fakeserver::CHUNK_ROUTE).requests, 1u);  // plan.md's one chunk
  // A's next cycle takes in its own changes' revisions as echoes: nothing moves.
  auto echo = a.cycle();
  ASSERT_TRUE(echo) << echo.error();
  // The counts are unsigned, so a sum of zero means that each of them is zero.
  EXPECT_EQ(echo->applied + echo->downloads + echo->pushed, 0u);
  EXPECT_EQ(a.client().status().applied_rev, b.client().status().applied_rev);
  EXPECT_EQ(b.client().status().state, CopyState::synced);
}

TEST(Cycle, CallersAtOnceEachRunAWholeCycleInTurn) {
  World world;
  world.put("big.bin", random_bytes(3000000, 3));
  DeviceCopy a(world, "alpha");
  auto both = [&]() -> asio::awaitable<std::tuple<Result<CycleReport, SyncError>, Result<CycleReport, SyncError>>> {
    using namespace boost::asio::experimental::awaitable_operators;
    // The operator waits for both cycles. An error comes back as a value in its Result, not as an
    // exception, so one failing cycle does not cancel the other.
    co_return co_await (run_sync_cycle(a.client()) && run_sync_cycle(a.client()));
  };
  auto [first, second] = run(both());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  // Without the cycle lock both would fetch the file.
  EXPECT_EQ(first->downloads + second->downloads, 1u);
  EXPECT_EQ(a.read("big.bin"), random_bytes(3000000, 3));
}

TEST(Cycle, EmptyBaseNeedsNoFolder) {
  World world;
  DeviceCopy a(world, "alpha");
  auto why = run(check_copy_marker(a.client()));
  ASSERT_TRUE(why);
  // Two layers: the outer result says that the check itself ran, the inner value would hold the
  // reason to pause. With nothing synced yet there is nothing to lose, so no reason is given.
  EXPECT_FALSE(*why);
}

}  // namespace
}  // namespace nimbrel::syncclient
