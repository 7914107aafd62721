/*
 * Tests the sending half of a sync, from pairing deletes with puts to what a device copy sends to
 * a fake server and records afterwards. The push tests build their own World, write files straight
 * to a DeviceCopy's folder, and run either a whole cycle or push_now, which does just a rescan and
 * a push. Results are checked from both ends: the server's model and request log, and the copy's
 * files, base records and stored local_rev. The request log adds up within a test, so it is
 * cleared before a step whose requests are counted.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "libs/syncclient/client/push.h"
#include "libs/syncclient/client/upload_commit.h"
#include "libs/syncclient/tests/copy_fixture.h"
#include "testing/log_capture.h"

namespace nimbrel::syncclient {
namespace {

using namespace testing;
using contracts::ContentHash;

ContentHash content_of(std::string_view bytes) { return contracts::hash_bytes(bytes); }

TEST(PushPlan, RenamesPairByContentAndDeletesAreGuarded) {
  const auto x = content_of("x"), y = content_of("y");
  PushPlan plan;
  plan.deletes = {{"a.md", x, 3}, {"b.md", x, 4}, {"c.md", y, 5}};
  // a.md holds x, so it passes over n1.md and takes n2.md; b.md gets the next x, n3.md, and c.md
  // is left with n1.md. The number in each delete travels into its rename.
  plan.puts = {{"n1.md", y}, {"n2.md", x}, {"n3.md", x}};
  plan.changes = {{"e.md", x, y, 7}};
  pair_renames(plan);
  // The delete earlier in path order takes the first put of its content; changes never pair.
  EXPECT_EQ(plan.renames, (std::vector<PlannedRename>{{"a.md", "n2.md", x, 3}, {"b.md", "n3.md", x, 4},
                                                      {"c.md", "n1.md", y, 5}}));
  EXPECT_TRUE(plan.deletes.empty());
  EXPECT_TRUE(plan.puts.empty());
  EXPECT_EQ(plan.changes.size(), 1u);

  PushPlan more;
  // Two deletes compete for one put of x: a.md comes first and wins, b.md stays a delete, and d.md
  // stays a put because no delete has y.
  more.deletes = {{"a.md", x, 1}, {"b.md", x, 2}};
  more.puts = {{"c.md", x}, {"d.md", y}};
  pair_renames(more);
  EXPECT_EQ(more.renames, (std::vector<PlannedRename>{{"a.md", "c.md", x, 1}}));
  EXPECT_EQ(more.deletes, (std::vector<PlannedDelete>{{"b.md", x, 2}}));
  EXPECT_EQ(more.puts, (std::vector<PlannedPut>{{"d.md", y}}));

  // The store's own renames pair whatever the content became on the way, through a chain of
  // them (a to b to c) and before any pairing by content; a rename back where it came from
  // pairs nothing.
  PushPlan moved;
  // z.md and c.md share y, so pairing by content first would join them. The chain from a.md claims
  // c.md before that, and z.md stays a delete.
  moved.deletes = {{"a.md", x, 1}, {"k.md", x, 2}, {"z.md", y, 3}};
  moved.puts = {{"c.md", y}, {"m.md", x}};
  pair_renames(moved, StoreMoves{{"a.md", "b.md"}, {"b.md", "c.md"}, {"k.md", "l.md"}, {"l.md", "k.md"}});
  // The fifth value is the content at the new path, set for a.md because x became y on the way.
  // k.md went to l.md and back, so it pairs by content instead and leaves that value unset.
  EXPECT_EQ(moved.renames, (std::vector<PlannedRename>{{"a.md", "c.md", x, 1, y}, {"k.md", "m.md", x, 2}}));
  EXPECT_EQ(moved.deletes, (std::vector<PlannedDelete>{{"z.md", y, 3}}));
  EXPECT_TRUE(moved.puts.empty());

  struct Guard {
    std::uint64_t deletes, synced;
    bool held_before, holds;
  };
  // 20 of 80 is exactly a quarter and passes, while 20 of 79 is more than a quarter and is held.
  // 19 of 19 passes although it is everything, so a small count is not held for its share alone.
  // Once deletes are held, even 1 of 1000 is held too, but zero deletes hold nothing.
  for (const auto& g : std::vector<Guard>{{20, 80, false, false},
                                          {20, 79, false, true},
                                          {25, 100, false, false},
                                          {25, 99, false, true},
                                          {19, 19, false, false},
                                          {1, 1000, true, true},
                                          {0, 0, true, false}}) {
    EXPECT_EQ(holds_local_deletes(g.deletes, g.synced, g.held_before), g.holds)
        << g.deletes << " of " << g.synced << (g.held_before ? " (held before)" : "");
  }
}

// Reads the server's model directly instead of sending a request; an empty result means the server
// has no file at that path.
std::optional<std::string> on_server(World& world, const std::string& path) {
  return world.server.with_model([&](fakeserver::Model& m) { return m.file_bytes(world.vault_text, path); });
}

// Counts the requests logged since the last clear_log. The method must match exactly, the path
// only has to contain the piece, so "/files/" covers the requests for all file paths.
int requests(World& world, std::string_view method, std::string_view path_piece) {
  int n = 0;
  for (const auto& r : world.server.requests())
    if (r.method == method && r.path.find(path_piece) != std::string::npos) ++n;
  return n;
}

// A rescan, then the push alone: lets a test change the server between the two.
struct Pushed {
  // An error here means the push as a whole broke off. A single file that could not go leaves this
  // a success and is counted in report.failed.
  Result<void, SyncError> result;
  CycleReport report;
};
// With rescan false the push works from what the index last recorded, even if the disk has changed
// since.
Pushed push_now(DeviceCopy& copy, bool rescan = true) {
  if (rescan) {
    auto scanned = run(copy.registry().rescan(copy.client().vault));
    EXPECT_TRUE(scanned) << (scanned ? "" : scanned.error().message());
  }
  CycleReport report;
  auto result = run(push_changes(copy.client(), report, {}));
  return {std::move(result), report};
}

// Reads the stored position in the local journal, not the client's atomic of the same name. It
// stays where it was when a push leaves files behind, so they are planned again.
std::uint64_t local_rev_stored(DeviceCopy& copy) { return *run(copy.client().sync_state.meta_number("local_rev")); }

// Gives the version the copy last agreed on with the server; empty for a path never synced or
// whose delete is done.
std::optional<SyncedFile> base_of(DeviceCopy& copy, const std::string& path) {
  return *run(copy.client().sync_state.file_record(path));
}

TEST(Push, FirstPushSendsEveryFileThenNothingTwice) {
  World world;
  DeviceCopy a(world, "alpha");
  a.write("notes/a.md", "alpha");
  a.write("b.txt", "bravo");
  a.write(".nimbrelignore", "*.tmp\n");
  a.write("scratch.tmp", "ignored");
  auto first = a.cycle();
  ASSERT_TRUE(first) << first.error();
  // Three of the four files: the ignore file is itself pushed, and scratch.tmp matches its *.tmp.
  EXPECT_EQ(first->pushed, 3u);
  EXPECT_EQ(first->failed, 0u);
  EXPECT_EQ(on_server(world, "notes/a.md"), "alpha");
  EXPECT_EQ(on_server(world, ".nimbrelignore"), "*.tmp\n");
  EXPECT_FALSE(on_server(world, "scratch.tmp"));
  EXPECT_FALSE(on_server(world, ".nimbrel/index.db"));
  EXPECT_EQ(base_of(a, "b.txt")->hash, content_of("bravo"));
  // One change is enough to ask for, since only latest_rev is read from the answer.
  auto head = run(a.registry().changes(world.vault, 0, 1));
  ASSERT_TRUE(head);
  EXPECT_EQ(local_rev_stored(a), head->latest_rev);
  EXPECT_EQ(a.client().local_rev.load(), head->latest_rev);
  EXPECT_EQ(*run(a.client().sync_state.get_meta("local_journal_id")), *run(a.registry().journal_id(world.vault)));

  // Touched and put back, created and removed again, or a journal read again from 0 after
  // the index was rebuilt: nothing goes twice.
  world.server.clear_log();
  a.write("b.txt", "changed");
  // Rescanning while the file is changed puts the edit into the journal. Without it the content
  // would be back before anything noticed, and the push would have nothing to see through.
  ASSERT_TRUE(run(a.registry().rescan(world.vault)));
  a.write("b.txt", "bravo");
  a.write("brief.md", "gone soon");
  ASSERT_TRUE(run(a.registry().rescan(world.vault)));
  std::filesystem::remove(a.root() / "brief.md");
  ASSERT_TRUE(run(a.client().sync_state.set_meta("local_journal_id", "01ARZ3NDEKTSV4RRFFQ69G5FAV")));
  auto again = a.cycle();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->pushed, 0u);
  EXPECT_EQ(requests(world, "PUT", "/files/") + requests(world, "DELETE", "/files/") +
                requests(world, "POST", "/rename"),
            0);
  // The push stores the real journal id again in place of the foreign one, so the stored position
  // belongs to this journal once more.
  EXPECT_EQ(*run(a.client().sync_state.get_meta("local_journal_id")), *run(a.registry().journal_id(world.vault)));
}

// A long list of paths reads the synced base in one query and the ignore rules once: what it
// counts as unpushed is what the journal's few paths give.
TEST(Push, ALongListCountsWhatAShortOneDoes) {
  World world;
  DeviceCopy a(world, "alpha");
  a.write(".nimbrelignore", "*.tmp\n");
  for (int i = 0; i < 300; ++i) a.write("p/" + std::to_string(i) + ".md", "page " + std::to_string(i));
  ASSERT_TRUE(a.cycle());
  a.write("p/1.md", "edited");
  std::filesystem::remove(a.root() / "p/2.md");
  a.write("new.md", "new");
  a.write("x.tmp", "ignored");
  ASSERT_TRUE(run(a.registry().rescan(world.vault)));
  // The three are the edited p/1.md, the removed p/2.md and new.md; x.tmp is ignored and must not
  // count.
  const auto from_journal = run(count_unpushed(a.client()));
  ASSERT_TRUE(from_journal) << from_journal.error();
  EXPECT_EQ(*from_journal, 3u);
  // Another journal: every file is looked at again.
  ASSERT_TRUE(run(a.client().sync_state.set_meta("local_journal_id", "01ARZ3NDEKTSV4RRFFQ69G5FAV")));
  const auto every_file = run(count_unpushed(a.client()));
  ASSERT_TRUE(every_file) << every_file.error();
  EXPECT_EQ(*every_file, *from_journal);
}

TEST(Push, MovesDeletesAndEditsGoAsSuchAndAnotherCopyFollows) {
  World world;
  DeviceCopy a(world, "alpha");
  const std::string picture = random_bytes(300000, 7);
  a.write("a.md", "one");
  a.write("c.md", "three");
  a.write("sub/img.bin", picture);
  ASSERT_TRUE(a.cycle());

  world.server.clear_log();
  std::filesystem::create_directories(a.root() / "pics");
  // On disk this is one path missing and another with the same bytes. It must go as a single
  // rename, with no chunk sent again.
  std::filesystem::rename(a.root() / "sub/img.bin", a.root() / "pics/img.bin");
  a.write("a.md", "one, edited");
  std::filesystem::remove(a.root() / "c.md");
  auto r = a.cycle();
  ASSERT_TRUE(r) << r.error();
  // One each for the rename, the edit and the delete.
  EXPECT_EQ(r->pushed, 3u);
  EXPECT_EQ(requests(world, "POST", "/rename"), 1);
  EXPECT_EQ(requests(world, "DELETE", "/files/"), 1);
  EXPECT_EQ(requests(world, "PUT", "/files/"), 1);
  EXPECT_EQ(requests(world, "PUT", "/chunks/"), 1);  // the edit's one chunk; the move sends none
  EXPECT_EQ(on_server(world, "pics/img.bin"), picture);
  EXPECT_FALSE(on_server(world, "sub/img.bin"));
  EXPECT_FALSE(on_server(world, "c.md"));
  // The base moves along with the rename: the old path has none left, and the new one has its
  // chunk list although no chunk was uploaded for it.
  EXPECT_FALSE(base_of(a, "sub/img.bin"));
  EXPECT_FALSE(run(a.client().sync_state.file_chunks("pics/img.bin"))->empty());

  DeviceCopy b(world, "beta");
  ASSERT_TRUE(b.cycle());
  EXPECT_EQ(b.read("pics/img.bin"), picture);
  EXPECT_EQ(b.read("a.md"), "one, edited");
  EXPECT_FALSE(b.exists("c.md"));
}

TEST(Push, StaleCommitsKeepBothVersionsOrTakeTheServersMerge) {
  World world;
  DeviceCopy a(world, "alpha");
  a.write("img/cat.png", "A0");
  a.write("notes/plan.md", "l1\nl2\nl3\n");
  a.write("same.bin", "S0");
  ASSERT_TRUE(a.cycle());

  // Three kinds of collision: an image changed on both sides, which ends as two files; a text with
  // lines added at different ends, which can be merged; and a file given the same new bytes on
  // both sides.
  a.write("img/cat.png", "A's cat");
  a.write("notes/plan.md", "l0\nl1\nl2\nl3\n");
  a.write("same.bin", "S1");
  // These writes land after the copy's last cycle, so its commits below still name the older
  // versions as their base.
  world.server.with_model([&](fakeserver::Model& m) {
    auto other = contracts::ChangeOrigin::device(codec::Ulid::generate());
    m.put_bytes(world.vault_text, "img/cat.png", "B's cat", other);
    m.put_bytes(world.vault_text, "notes/plan.md", "l1\nl2\nl3\nl4\n", other);
    m.put_bytes(world.vault_text, "same.bin", "S1", other);
  });
  (**a.client().pending_merges.lock())["notes/plan.md"] = "device 01ARZ3NDEKTSV4RRFFQ69G5FAV";
  nimbrel::testing::LogCapture log({{log::Level::info, client_log}});

  auto [result, report] = push_now(a);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(report.conflicts, 1u);
  EXPECT_EQ(report.merged, 1u);
  EXPECT_EQ(report.pushed, 2u);  // the merged page and the conflict copy
  EXPECT_EQ(report.failed, 0u);

  EXPECT_EQ(a.read("img/cat.png"), "B's cat");
  std::string copy;
  // The name goes on after this prefix with text the test does not know, so the conflict copy is
  // looked up in the folder.
  for (const auto& e : std::filesystem::directory_iterator(a.root() / "img"))
    if (e.path().filename().string().starts_with("cat (conflict from alpha ")) copy = "img/" + e.path().filename().string();
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(a.read(copy), "A's cat");
  EXPECT_EQ(on_server(world, copy), "A's cat");

  // From the base l1 to l3, this copy added l0 at the top and the server gained l4 at the end; the
  // merge keeps both.
  EXPECT_EQ(on_server(world, "notes/plan.md"), "l0\nl1\nl2\nl3\nl4\n");
  EXPECT_EQ(a.read("notes/plan.md"), "l0\nl1\nl2\nl3\nl4\n");
  // The entry set before the push gave the merge line in the log the other side's name, and the
  // merge uses it up.
  EXPECT_TRUE((**a.client().pending_merges.lock()).empty());
  // The merge is told in the copy's status, the merged page alone and at its merged version.
  const auto merged = a.client().status().merged;
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].path, "notes/plan.md");
  EXPECT_EQ(merged[0].rev, base_of(a, "notes/plan.md")->rev);
  // The log is checked only if the capture worked; the other checks do not depend on it.
  if (log.ok()) {
    EXPECT_TRUE(log.holds("merged notes/plan.md (alpha + device 01ARZ3NDEKTSV4RRFFQ69G5FAV)"));
  }

  // The server already had this content: only its base is taken.
  EXPECT_EQ(base_of(a, "same.bin")->hash, content_of("S1"));
}

TEST(Push, ChunksGoAheadWhileFilesAreCommittedInOrder) {
  World world;
  DeviceCopy a(world, "alpha");
  for (int i = 0; i < 20; ++i) a.write("n" + std::to_string(i) + ".md", "page " + std::to_string(i));
  // Each upload takes a while, so that uploads sent ahead meet on the server.
  world.inject("PUT", "chunks/.*", fakeserver::Fault::sleep(std::chrono::milliseconds(30)), 0);
  auto r = a.cycle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->pushed, 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(on_server(world, "n" + std::to_string(i) + ".md"), "page " + std::to_string(i));
  const auto chunks = world.server.stats("PUT", fakeserver::CHUNK_ROUTE);
  // A lower bound, because how many uploads overlap depends on scheduling; two at once already
  // prove that chunks are sent ahead.
  EXPECT_GE(chunks.most_in_flight, 2);
  EXPECT_EQ(chunks.requests, 20u);  // none sent twice
  EXPECT_FALSE(a.client().ahead_api);
}

TEST(Push, RefusalsStopPushingOnlyOutsideTheOwnersFolder) {
  World world;
  world.server.with_model([&](fakeserver::Model& m) { m.set_member(world.vault_text, world.user, fakeserver::Role::edit); });
  DeviceCopy a(world, "alpha");
  a.write(".nimbrel/spaces.yaml", "spaces: []\n");
  a.write("a.md", "mine");
  auto first = a.cycle();
  ASSERT_TRUE(first) << first.error();
  // The role allows edits but not writes to the owner's .nimbrel folder. That refusal is neither a
  // failure nor a reason to go view-only, or one such file would stop a.md as well.
  EXPECT_EQ(first->failed, 0u);
  EXPECT_FALSE(a.client().view_only);
  EXPECT_EQ(on_server(world, "a.md"), "mine");
  EXPECT_FALSE(on_server(world, ".nimbrel/spaces.yaml"));
  const std::uint64_t rev = local_rev_stored(a);
  EXPECT_GT(rev, 0u);

  world.server.with_model([&](fakeserver::Model& m) { m.set_member(world.vault_text, world.user, fakeserver::Role::view); });
  a.write("b.md", "b");
  a.write("c.md", "c");
  world.server.clear_log();
  auto refused = push_now(a);
  ASSERT_TRUE(refused.result) << refused.result.error();
  // Two files were waiting but one counts: the first refusal ends the pushing, and the file not
  // tried is not a failure.
  EXPECT_EQ(refused.report.failed, 1u);
  EXPECT_TRUE(a.client().view_only);
  EXPECT_EQ(requests(world, "PUT", "/chunks/"), 1);  // c.md's, refused; b.md is not tried
  // The position stays, so both files are still ahead of it for a later push.
  EXPECT_EQ(local_rev_stored(a), rev);
  EXPECT_FALSE(on_server(world, "b.md"));
}

TEST(Push, FilesThatCannotGoNowCountAsFailedAndGoNextCycle) {
  World world;
  DeviceCopy a(world, "alpha");
  ASSERT_TRUE(a.cycle());
  const std::uint64_t rev = local_rev_stored(a);

  // Every commit answered 409 without an entry, then staged chunks lost every time.
  a.write("a.md", "a");
  // The last argument 0 keeps the fault in place for every matching request until clear_faults.
  world.inject("PUT", "files/.*", fakeserver::Fault::answer(409, R"({"error":{"code":"conflict","message":"no","details":{}}})"), 0);
  auto r = a.cycle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->failed, 1u);
  EXPECT_EQ(a.client().status().pending, 1u);
  EXPECT_EQ(local_rev_stored(a), rev);

  world.server.clear_faults();
  world.inject("PUT", "files/.*",
               fakeserver::Fault::answer(422, R"({"error":{"code":"missing_chunks","message":"lost","details":{"missing":[")" +
                                                  content_of("a").as_str() + R"("]}}})"),
               0);
  nimbrel::testing::LogCapture log({{log::Level::warn, client_log}});
  r = a.cycle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->failed, 1u);
  if (log.ok()) {
    // The warning comes once for the whole cycle, not once for each attempt.
    EXPECT_EQ(log.count({"the server kept losing chunks; the push goes again next cycle", "missing"}), 1);
  }

  // A file that grew past 2 GiB after it was recorded (no rescan hashes it here): counted,
  // and the files after it still go.
  world.server.clear_faults();
  a.write("zz-big.bin", "small at first");
  ASSERT_TRUE(run(a.registry().rescan(world.vault)));
  // Grows the file to 2147483649 bytes, one over the limit, while the index still has the small
  // version.
  ASSERT_EQ(::truncate((a.root() / "zz-big.bin").c_str(), (std::int64_t{2} << 30) + 1), 0);
  auto big = push_now(a, false);
  ASSERT_TRUE(big.result) << big.result.error();
  EXPECT_EQ(big.report.failed, 1u);
  EXPECT_EQ(on_server(world, "a.md"), "a");
  if (log.ok()) {
    EXPECT_TRUE(log.holds("zz-big.bin is over the 2 GiB limit per file"));
  }
  // a.md has gone by now, yet the position waits for the big file. Moving it on would lose that
  // file's journal entry from the next plan.
  EXPECT_EQ(local_rev_stored(a), rev);

  std::filesystem::remove(a.root() / "zz-big.bin");
  r = a.cycle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->failed, 0u);
  EXPECT_GT(local_rev_stored(a), rev);
}

TEST(Push, DeletesAreHeldOrSentSafely) {
  World world;
  world.put(".nimbrel/vault.yaml", "id: x\n");
  DeviceCopy a(world, "alpha");
  for (int i = 0; i < 78; ++i) a.write("f/" + std::to_string(100 + i) + ".md", "page " + std::to_string(i));
  ASSERT_TRUE(a.cycle());
  // The 78 pages and the vault.yaml pulled from the server. With 79 synced, 20 deletes are just
  // over a quarter.
  ASSERT_EQ(*run(a.client().sync_state.count_files()), 79u);

  // 20 of 79: held; what else was planned still goes.
  for (int i = 0; i < 20; ++i) std::filesystem::remove(a.root() / ("f/" + std::to_string(100 + i) + ".md"));
  a.write("new.md", "new");
  auto held = a.cycle();
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(run(a.client().sync_state.held_rows(HeldDirection::push))->size(), 20u);
  EXPECT_TRUE(on_server(world, "f/100.md"));
  EXPECT_EQ(on_server(world, "new.md"), "new");
  // While deletes wait, one more is held too.
  std::filesystem::remove(a.root() / "f/150.md");
  ASSERT_TRUE(a.cycle());
  // The 20 from before are still waiting, and f/150.md joins them.
  EXPECT_EQ(run(a.client().sync_state.held_rows(HeldDirection::push))->size(), 21u);
  EXPECT_TRUE(on_server(world, "f/150.md"));
}

TEST(Push, ADeleteMeetsWhatTheServerDidMeanwhile) {
  World world;
  world.put(".nimbrel/vault.yaml", "id: x\n");
  DeviceCopy a(world, "alpha");
  a.write("gone.md", "g");
  a.write("changed.md", "c0");
  a.write("kept.md", "k");
  ASSERT_TRUE(a.cycle());

  // The marker gone with the deletes: nothing is sent.
  std::filesystem::remove(a.root() / "kept.md");
  std::filesystem::remove(a.root() / ".nimbrel/vault.yaml");
  world.server.clear_log();
  auto paused = push_now(a);
  ASSERT_FALSE(paused.result);
  // Without vault.yaml the whole folder is taken to be missing, so the push fails before its first
  // delete request and kept.md stays on the server.
  EXPECT_EQ(paused.result.error().kind, SyncError::Kind::folder_missing);
  EXPECT_EQ(requests(world, "DELETE", "/files/"), 0);
  a.write(".nimbrel/vault.yaml", "id: x\n");
  a.write("kept.md", "k");

  // Already gone on the server: counted as done. Changed there: the server's version returns.
  std::filesystem::remove(a.root() / "gone.md");
  std::filesystem::remove(a.root() / "changed.md");
  world.server.with_model([&](fakeserver::Model& m) {
    auto other = contracts::ChangeOrigin::device(codec::Ulid::generate());
    m.remove_file(world.vault_text, "gone.md", other);
    m.put_bytes(world.vault_text, "changed.md", "c1", other);
  });
  auto r = push_now(a);
  ASSERT_TRUE(r.result) << r.result.error();
  // Counts gone.md alone. The delete of changed.md met a newer version, so it is dropped and c1 is
  // written back here.
  EXPECT_EQ(r.report.pushed, 1u);
  EXPECT_FALSE(base_of(a, "gone.md"));
  EXPECT_EQ(a.read("changed.md"), "c1");
  EXPECT_EQ(base_of(a, "changed.md")->hash, content_of("c1"));
}

}  // namespace
}  // namespace nimbrel::syncclient
