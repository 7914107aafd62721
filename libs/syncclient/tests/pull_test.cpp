#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "libs/syncclient/client/pull.h"
#include "libs/syncclient/tests/copy_fixture.h"
#include "libs/syncclient/transfer/download.h"
#include "libs/syncclient/transfer/fetch_ahead.h"
#include "testing/log_capture.h"

namespace nimbrel::syncclient {
namespace {

using namespace testing;
using contracts::ChangeOrigin;


std::uint64_t applied_rev(DeviceCopy& copy) { return *run(copy.client().sync_state.load_applied_rev()); }

TEST(Pull, SmallPagesAllArriveAndThePositionFollows) {
  World world;
  Other other{world};
  world.server.with_model([](fakeserver::Model& m) { m.page_size = 2; });
  for (int i = 0; i < 7; ++i) other.put("n" + std::to_string(i) + ".md", "text " + std::to_string(i));
  other.rename("n0.md", "moved/n0.md");
  other.remove("n1.md");
  DeviceCopy a(world, "alpha");
  auto r = a.cycle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(a.read("moved/n0.md"), "text 0");
  EXPECT_FALSE(a.exists("n0.md"));
  EXPECT_FALSE(a.exists("n1.md"));
  EXPECT_EQ(a.read("n6.md"), "text 6");
  EXPECT_EQ(applied_rev(a), other.latest());
  auto base = run(a.client().sync_state.file_records());
  ASSERT_TRUE(base);
  EXPECT_EQ(base->size(), 6u);

  // Later changes: a rename of a file held unchanged here is a local move, no download.
  other.rename("n2.md", "n2-renamed.md");
  auto again = a.cycle();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->downloads, 0u);
  EXPECT_EQ(again->applied, 1u);
  EXPECT_EQ(a.read("n2-renamed.md"), "text 2");
  EXPECT_TRUE(run(a.client().sync_state.file_record("n2-renamed.md"))->has_value());
  EXPECT_FALSE(run(a.client().sync_state.file_record("n2.md"))->has_value());
}

TEST(Pull, FilesAreFetchedAheadWhileChangesApplyInOrder) {
  World world;
  Other other{world};
  for (int i = 0; i < 24; ++i) other.put("n" + std::to_string(i) + ".md", "text " + std::to_string(i));
  other.rename("n3.md", "n3b.md");
  other.put("n5.md", "text 5, again");
  other.remove("n7.md");
  // Each entry takes a while to come, so that fetches ahead meet on the server.
  world.inject("GET", "files/.*", fakeserver::Fault::sleep(std::chrono::milliseconds(30)), 0);
  DeviceCopy a(world, "alpha");
  auto r = a.cycle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->downloads, 23u);
  EXPECT_EQ(a.read("n3b.md"), "text 3");
  EXPECT_EQ(a.read("n5.md"), "text 5, again");
  EXPECT_FALSE(a.exists("n7.md"));
  EXPECT_EQ(a.read("n23.md"), "text 23");
  EXPECT_EQ(applied_rev(a), other.latest());
  const auto files = world.server.stats("GET", fakeserver::FILE_ROUTE);
  EXPECT_GE(files.most_in_flight, 2);
  EXPECT_LE(files.most_in_flight, static_cast<int>(AHEAD_FILES) + 1);
  // Chunks fetched ahead are not asked for again.
  EXPECT_EQ(world.server.stats("GET", fakeserver::CHUNK_ROUTE).requests, 23u);
  EXPECT_FALSE(a.client().ahead_api);
}

// Fetches the apply went past hold their places until they end: never more than AHEAD_FILES
// run at once, however many files the apply passes.
TEST(Pull, PassedFetchesAheadHoldTheirPlacesUntilTheyEnd) {
  World world;
  const auto name = [](int i) { return "f" + std::to_string(i) + ".md"; };
  for (int i = 0; i < 20; ++i) world.put(name(i), "text " + std::to_string(i));
  world.inject("GET", "files/.*", fakeserver::Fault::sleep(std::chrono::milliseconds(1000)), 0);
  auto ahead = std::make_shared<FetchAhead>(world.api);
  run([&]() -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    for (int i = 0; i < 20; ++i) {
      ahead->want(executor, name(i));
      ahead->pass(name(i));
    }
    EXPECT_EQ(ahead->waiting(), AHEAD_FILES);
    co_await ahead->settle();
    EXPECT_EQ(ahead->waiting(), 0u);
  }());
  const auto files = world.server.stats("GET", fakeserver::FILE_ROUTE);
  EXPECT_EQ(files.requests, AHEAD_FILES);
  EXPECT_LE(files.most_in_flight, static_cast<int>(AHEAD_FILES));
}

// A pull cut short leaves part of its page placed: the resumed pull fetches only what is not
// here with the change's content, and never more than the bound at once.
TEST(Pull, AResumedPullFetchesOnlyWhatIsMissingWithinTheBound) {
  World world;
  Other other{world};
  const auto name = [](int i) { return "p" + std::to_string(i) + ".md"; };
  const auto text = [](int i) { return "page " + std::to_string(i); };
  constexpr int pages = 64;
  for (int i = 0; i < pages; ++i) other.put(name(i), text(i));
  DeviceCopy a(world, "alpha");
  // What the pull that was killed placed: every other page, unrecorded.
  for (int i = 0; i < pages; i += 2) a.write(name(i), text(i));
  world.inject("GET", "files/.*", fakeserver::Fault::sleep(std::chrono::milliseconds(20)), 0);
  auto r = a.cycle();
  ASSERT_TRUE(r) << r.error();
  for (int i = 0; i < pages; ++i) EXPECT_EQ(a.read(name(i)), text(i)) << i;
  EXPECT_EQ(r->downloads, pages / 2u);
  EXPECT_EQ(run(a.client().sync_state.file_records())->size(), static_cast<std::size_t>(pages));
  const auto files = world.server.stats("GET", fakeserver::FILE_ROUTE);
  EXPECT_EQ(files.requests, pages / 2u);
  EXPECT_LE(files.most_in_flight, static_cast<int>(AHEAD_FILES) + 1);
}

// The page's downloads wait and are committed together: the store's journal names them in
// the server's order, a conflict copy made on the way between the ones before and after.
TEST(Pull, APageOfDownloadsLandsInTheServersOrderAroundAConflictCopy) {
  World world;
  Other other{world};
  for (int i = 0; i < 12; ++i) other.put("n" + std::to_string(i) + ".bin", "server " + std::to_string(i));
  DeviceCopy a(world, "alpha");
  a.write("n6.bin", "mine, never synced");
  auto r = a.cycle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->downloads, 12u);
  EXPECT_EQ(r->conflicts, 1u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(a.read("n" + std::to_string(i) + ".bin"), "server " + std::to_string(i));

  auto journal = run(a.registry().changes(world.vault, 0, 1000));
  ASSERT_TRUE(journal) << journal.error().message();
  std::vector<std::string> pulled;
  std::set<std::int64_t> times;
  for (const auto& change : journal->changes) {
    if (change.origin == ChangeOrigin::replica()) {
      pulled.push_back(change.path);
      times.insert(std::chrono::duration_cast<std::chrono::milliseconds>(change.at.time_since_epoch()).count());
    } else if (change.path.find("(conflict from") != std::string::npos) {
      pulled.push_back("copy");
    }
  }
  const std::vector<std::string> expected{"n0.bin", "n1.bin", "n2.bin", "n3.bin", "n4.bin",  "n5.bin", "copy",
                                          "n6.bin", "n7.bin", "n8.bin", "n9.bin", "n10.bin", "n11.bin"};
  EXPECT_EQ(pulled, expected);
  // One transaction before the copy, one after it: each gives its changes one time.
  EXPECT_LE(times.size(), 2u);
  EXPECT_TRUE(run(a.client().sync_state.file_record("n11.bin"))->has_value());
  EXPECT_FALSE(a.client().page_commit);
  // Nothing the page staged is left behind.
  EXPECT_TRUE(!std::filesystem::exists(a.root() / ".nimbrel/tmp") ||
              std::filesystem::is_empty(a.root() / ".nimbrel/tmp") ||
              std::filesystem::is_directory(a.root() / ".nimbrel/tmp/chunks"));
}

// A file edited here after its download was decided, before the page's commit: the store
// refuses the waiting file, and the change is judged again, so the edit is kept.
TEST(Pull, AnEditWhileItsDownloadWaitsIsKept) {
  World world;
  Other other{world};
  other.put("n0.bin", "first");
  DeviceCopy a(world, "alpha");
  ASSERT_TRUE(a.cycle());
  other.put("n0.bin", "second");
  for (int i = 1; i < 4; ++i) other.put("n" + std::to_string(i) + ".bin", "more " + std::to_string(i));
  // The last file takes long to come: the page's commit waits for it.
  world.inject("GET", "files/n3\\.bin", fakeserver::Fault::sleep(std::chrono::milliseconds(1500)), 1);
  nimbrel::testing::LogCapture log({{log::Level::info, client_log}});
  std::thread editor([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    a.write("n0.bin", "edited here meanwhile");
  });
  auto r = a.cycle();
  editor.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(a.read("n0.bin"), "second");
  EXPECT_EQ(a.read("n3.bin"), "more 3");
  EXPECT_EQ(r->conflicts, 1u);
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(a.root()))
    kept = kept || (entry.path().filename().string().find("n0 (conflict from") == 0 &&
                    a.read(entry.path().filename().string()) == "edited here meanwhile");
  EXPECT_TRUE(kept) << "the local edit is lost";
  if (log.ok()) {
    EXPECT_EQ(log.count({"download not committed; applied again", "n0.bin"}), 1);
  }
}

// A long page into a copy with few files reads the store's entries in one listing: a file
// here of the server's content is only recorded, one of other content kept as a conflict
// copy, and one written here after the listing (while the page waits on the server) is kept
// too, its download refused at the commit.
TEST(Pull, ALongPageIntoAFewFilesKeepsEveryLocalOne) {
  World world;
  Other other{world};
  constexpr int files = 300;
  for (int i = 0; i < files; ++i) other.put("n" + std::to_string(i) + ".md", "server " + std::to_string(i));
  DeviceCopy a(world, "alpha");
  a.write("n3.md", "server 3");
  a.write("n7.md", "mine, never synced");
  world.inject("GET", "files/n290\\.md", fakeserver::Fault::sleep(std::chrono::milliseconds(1500)), 1);
  std::thread editor([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    a.write("n295.md", "written here meanwhile");
  });
  auto r = a.pull();
  editor.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->downloads, static_cast<std::uint64_t>(files - 1));
  EXPECT_EQ(r->conflicts, 2u);
  for (int i = 0; i < files; ++i) EXPECT_EQ(a.read("n" + std::to_string(i) + ".md"), "server " + std::to_string(i));
  std::multiset<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(a.root()))
    if (entry.path().filename().string().find(" (conflict from") != std::string::npos)
      kept.insert(*a.read(entry.path().filename().string()));
  EXPECT_EQ(kept, (std::multiset<std::string>{"mine, never synced", "written here meanwhile"}));
  EXPECT_EQ(run(a.client().sync_state.count_files()).value(), static_cast<std::uint64_t>(files));
  EXPECT_FALSE(a.client().page_commit);
}

TEST(Pull, CutMidPageStoresNoPositionPastUnappliedChanges) {
  World world;
  Other other{world};
  world.server.with_model([](fakeserver::Model& m) { m.page_size = 3; });
  DeviceCopy a(world, "alpha");
  ASSERT_TRUE(a.cycle());  // a first pull is a resync, which stores its position only at the end
  for (int i = 0; i < 9; ++i) other.put("p" + std::to_string(i) + ".bin", random_bytes(1000 + i, i));
  // The fifth file's chunk cannot be fetched: page two stops after its first change.
  const auto hash = world.server.with_model(
      [&](fakeserver::Model& m) { return m.vault(world.vault_text).files.at("p4.bin").current.entry.hash.as_str(); });
  world.inject("GET", "chunks/" + hash, fakeserver::Fault::answer(500, R"({"error":"internal","message":"x"})"), 0);
  auto cut = a.cycle();
  ASSERT_FALSE(cut);
  EXPECT_EQ(applied_rev(a), 3u);  // the first page, nothing of the second
  EXPECT_EQ(a.read("p3.bin"), random_bytes(1003, 3));  // applied and recorded before the cut
  EXPECT_TRUE(run(a.client().sync_state.file_record("p3.bin"))->has_value());

  world.server.clear_faults();
  auto next = a.cycle();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->downloads, 5u);  // p3 already matches: only recorded
  EXPECT_EQ(applied_rev(a), other.latest());
  for (int i = 0; i < 9; ++i) EXPECT_EQ(a.read("p" + std::to_string(i) + ".bin"), random_bytes(1000 + i, i));
}

TEST(Pull, APageEmptiedByTheGuardStoresNoPositionPastTheNextPage) {
  World world;
  Other other{world};
  for (int i = 0; i < 4; ++i) other.put("f" + std::to_string(i) + ".md", "x");
  DeviceCopy a(world, "alpha");
  ASSERT_TRUE(a.cycle());
  // With a delete already held, every further one is held too.
  ASSERT_TRUE(run(a.client().sync_state.hold_deletes({HeldDelete{"f3.md", HeldDirection::pull, 1, other.origin, {}}})));
  world.server.with_model([](fakeserver::Model& m) { m.page_size = 2; });
  other.remove("f0.md");
  other.remove("f1.md");
  const auto first_page_end = other.latest();
  other.put("n1.bin", random_bytes(1000, 1));
  other.put("n2.bin", random_bytes(1000, 2));
  const auto hash = world.server.with_model(
      [&](fakeserver::Model& m) { return m.vault(world.vault_text).files.at("n2.bin").current.entry.hash.as_str(); });
  world.inject("GET", "chunks/" + hash, fakeserver::Fault::answer(500, R"({"error":"internal","message":"x"})"), 0);
  ASSERT_FALSE(a.cycle());
  EXPECT_EQ(applied_rev(a), first_page_end);
  EXPECT_TRUE(a.exists("f0.md"));  // held, not applied

  world.server.clear_faults();
  ASSERT_TRUE(a.cycle());
  EXPECT_EQ(a.read("n2.bin"), random_bytes(1000, 2));
}

TEST(Pull, NewJournalResyncsWithoutDownloadingAgain) {
  World world;
  Other other{world};
  other.put("keep.md", "keep");
  other.put("gone.md", "gone");
  DeviceCopy a(world, "alpha");
  ASSERT_TRUE(a.cycle());
  world.server.with_model([&](fakeserver::Model& m) {
    // The server lost gone.md and its history: its new journal never names it.
    m.vault(world.vault_text).files.erase("gone.md");
    m.new_journal(world.vault_text);
    m.page_size = 1;
  });
  std::set<std::string> dropped;
  CycleReport report;
  auto pulled = run(pull_changes(a.client(), report, dropped));
  ASSERT_TRUE(pulled) << pulled.error();
  EXPECT_TRUE(report.resynced);
  EXPECT_EQ(report.downloads, 0u);
  EXPECT_EQ(dropped, std::set<std::string>{"gone.md"});
  EXPECT_FALSE(run(a.client().sync_state.file_record("gone.md"))->has_value());
  EXPECT_TRUE(run(a.client().sync_state.file_record("keep.md"))->has_value());
  EXPECT_EQ(a.read("gone.md"), "gone");  // the local file stays; the push sends it as new
  EXPECT_EQ(applied_rev(a), other.latest());
}

TEST(Pull, LocalOnlyAndIgnoredChangesArePassedOver) {
  World world;
  Other other{world};
  DeviceCopy a(world, "alpha");
  a.write(".nimbrelignore", "secret/\n");
  ASSERT_TRUE(a.cycle());
  const auto index_before = a.read(".nimbrel/index.db");
  for (const char* path : {".nimbrel/index.db", ".nimbrel/tmp/x.part", ".nimbrel/ignore.local", "secret/a.md"})
    other.put(path, "from the server");
  other.put("plain.md", "plain");
  auto r = a.cycle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(a.read(".nimbrel/index.db"), index_before);
  EXPECT_FALSE(a.exists(".nimbrel/tmp/x.part"));
  EXPECT_FALSE(a.exists(".nimbrel/ignore.local"));
  EXPECT_FALSE(a.exists("secret/a.md"));
  EXPECT_EQ(a.read("plain.md"), "plain");
  // Only the ignored path waits for the rules to change.
  EXPECT_EQ(*run(a.client().sync_state.skipped_paths()), std::vector<std::string>{"secret/a.md"});

  a.write(".nimbrelignore", "");
  ASSERT_TRUE(a.cycle());
  EXPECT_EQ(a.read("secret/a.md"), "from the server");
  EXPECT_TRUE(run(a.client().sync_state.skipped_paths())->empty());
}

TEST(Pull, OnePathTheStoreRefusesNeverStallsThePull) {
  World world;
  Other other{world};
  DeviceCopy a(world, "alpha");
  // A folder where the server's file goes, and a file where its folder must be.
  a.write("clash.md/inner/x.md", "mine");
  a.write("plain", "a file");
  other.put("clash.md", "server");
  other.put("plain/inner.md", "inner");
  other.put("after.md", "after");
  const auto pulled = other.latest();  // the same cycle's push then adds the local page
  auto r = a.cycle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(a.read("after.md"), "after");
  EXPECT_EQ(a.read("clash.md/inner/x.md"), "mine");
  EXPECT_EQ(a.read("plain"), "a file");
  const std::vector<std::string> both{"clash.md", "plain/inner.md"};
  EXPECT_EQ(*run(a.client().sync_state.skipped_paths()), both);
  EXPECT_EQ(applied_rev(a), pulled);
  ASSERT_TRUE(a.cycle());  // the retry leaves them skipped, the cycle goes on
  EXPECT_EQ(*run(a.client().sync_state.skipped_paths()), both);

  std::filesystem::remove_all(a.root() / "clash.md");
  std::filesystem::remove(a.root() / "plain");
  ASSERT_TRUE(a.cycle());
  EXPECT_EQ(a.read("clash.md"), "server");
  EXPECT_EQ(a.read("plain/inner.md"), "inner");
  EXPECT_TRUE(run(a.client().sync_state.skipped_paths())->empty());
}

TEST(Pull, MassDeletesFromElsewhereWait) {
  World world;
  Other other{world};
  for (int i = 0; i < 79; ++i) other.put("f" + std::to_string(i) + ".md", "x" + std::to_string(i));
  DeviceCopy a(world, "alpha");
  ASSERT_TRUE(a.cycle());
  // Deletes stamped access never count and are applied at once.
  other.remove("f78.md", ChangeOrigin::access());
  for (int i = 0; i < 20; ++i) other.remove("f" + std::to_string(i) + ".md");
  auto r = a.cycle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(a.exists("f78.md"));
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(a.exists("f" + std::to_string(i) + ".md")) << i;
  auto held = run(a.client().sync_state.held_rows(HeldDirection::pull));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->size(), 20u);
  EXPECT_EQ(held->front().origin, other.origin);
  EXPECT_EQ(applied_rev(a), other.latest());

  // With deletes held, even one more is held.
  other.remove("f30.md");
  ASSERT_TRUE(a.cycle());
  EXPECT_TRUE(a.exists("f30.md"));
  EXPECT_EQ(run(a.client().sync_state.held_rows(HeldDirection::pull))->size(), 21u);
}

TEST(Pull, NineteenDeletesOrAQuarterOrLessAreApplied) {
  struct Case {
    int files, deletes;
    bool held;
  };
  for (const auto& k : std::vector<Case>{{79, 19, false}, {80, 20, false}, {79, 20, true}}) {
    SCOPED_TRACE(::testing::Message() << k.files << " files, " << k.deletes << " deletes");
    World world;
    Other other{world};
    for (int i = 0; i < k.files; ++i) other.put("f" + std::to_string(i) + ".md", "x");
    DeviceCopy a(world, "alpha");
    ASSERT_TRUE(a.cycle());
    for (int i = 0; i < k.deletes; ++i) other.remove("f" + std::to_string(i) + ".md");
    ASSERT_TRUE(a.cycle());
    EXPECT_EQ(a.exists("f0.md"), k.held);
  }
}


// A server that always answers "more pages follow" (each page two deletes of files nobody
// has): one pull fetches up to its bound, applies what it fetched and fails; the stored
// position lets the next cycle go on from there, a first pull (a resync) included.
TEST(Pull, AJournalWithoutEndIsTakenABoundedPartEachCycle) {
  World world;
  auto served = std::make_shared<std::atomic<int>>(0);
  world.inject("GET", "manifest", fakeserver::Fault::rewrite([served](std::string) {
                 const int page = (*served)++;
                 std::string changes;
                 for (int rev = 2 * page + 1; rev <= 2 * page + 2; ++rev) {
                   if (!changes.empty()) changes += ",";
                   changes += R"({"rev":)" + std::to_string(rev) + R"(,"op":"delete","path":"gone/)" +
                              std::to_string(rev) + R"(.md","size":0,"at":"2024-01-02T10:00:00Z","origin":{"local":null}})";
                 }
                 return R"({"journalId":"endless","latestRev":)" + std::to_string(2 * page + 2) + R"(,"changes":[)" +
                        changes + R"(],"truncated":true})";
               }),
               0);
  DeviceCopy a(world, "alpha");
  a.client().pull_bound = PullBound{5, 1000};
  auto first = a.cycle();
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().message().find("the next cycle goes on"), std::string::npos) << first.error();
  EXPECT_EQ(*served, 5);
  EXPECT_EQ(applied_rev(a), 10u);
  EXPECT_EQ(*run(a.client().sync_state.load_journal_id()), "endless");

  a.client().pull_bound = PullBound{1000, 6};  // the count of changes bounds it as well
  ASSERT_FALSE(a.cycle());
  EXPECT_EQ(*served, 8);
  EXPECT_EQ(applied_rev(a), 16u);
  EXPECT_EQ(a.client().status().state, CopyState::offline);
}

// A path the rules refuse costs its own change, not the page: the rest arrives, the WARN
// names it and the position moves past it.
TEST(Pull, AChangeWithARefusedPathIsLeftOutAndNamed) {
  World world;
  Other other{world};
  for (const char* name : {"a.md", "b.md", "c.md"}) other.put(name, name);
  world.inject("GET", "manifest", fakeserver::Fault::replace_text(R"("path":"b.md")", R"("path":"b?.md")"), 0);
  DeviceCopy a(world, "alpha");
  nimbrel::testing::LogCapture log({{log::Level::warn, client_log}});
  auto r = a.cycle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(a.read("a.md"), "a.md");
  EXPECT_EQ(a.read("c.md"), "c.md");
  EXPECT_EQ(applied_rev(a), other.latest());
  if (log.ok()) {
    EXPECT_EQ(log.count({"server change left out", "b?.md"}), 1);
  }
  ASSERT_TRUE(a.cycle());  // and no later cycle stumbles on it
}

TEST(Pull, RemoteEntriesMustAddUpAndStayUnderTheLimit) {
  const auto hash = contracts::hash_bytes(std::string_view("x"));
  const auto chunk = [&](std::uint64_t size) { return contracts::ChunkRef{hash, size}; };
  struct Case {
    std::uint64_t size;
    std::vector<contracts::ChunkRef> chunks;
    bool refused;
  };
  const std::uint64_t limit = std::uint64_t{2} << 30;
  for (const auto& k : std::vector<Case>{
           {10, {chunk(4), chunk(6)}, false},
           {0, {}, false},
           {10, {chunk(4)}, true},
           {4, {chunk(4), chunk(6)}, true},
           // One chunk named many times is a real file only when the size says so.
           {std::uint64_t{1} << 20, std::vector<contracts::ChunkRef>(16, chunk(std::uint64_t{1} << 16)), false},
           {std::uint64_t{1} << 16, std::vector<contracts::ChunkRef>(16, chunk(std::uint64_t{1} << 16)), true},
           {limit + 1, std::vector<contracts::ChunkRef>(513, chunk(std::uint64_t{4} << 20)), true},
           {limit, std::vector<contracts::ChunkRef>(512, chunk(std::uint64_t{4} << 20)), false},
           {1, {chunk(~std::uint64_t{0}), chunk(2)}, true},
       }) {
    const auto refused = refuse_remote("f.bin", Remote{1, hash, k.size, k.chunks});
    EXPECT_EQ(refused.has_value(), k.refused) << k.size << " in " << k.chunks.size();
    if (refused) {
      EXPECT_EQ(refused->kind, SyncError::Kind::refused);
    }
  }
}

// A refused server entry is skipped like any path the copy cannot take; the rest syncs.
TEST(Pull, ARefusedServerEntrySkipsItsPathOnly) {
  World world;
  Other other{world};
  other.put("big.bin", std::string(1000, 'b'));
  other.put("ok.md", "fine");
  world.inject("GET", "files/big.bin", fakeserver::Fault::rewrite([](std::string body) {
                 const auto at = body.find(R"("size":1000)");
                 if (at != std::string::npos) body.replace(at, 11, R"("size":9000)");
                 return body;
               }),
               0);
  DeviceCopy a(world, "alpha");
  auto r = a.cycle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(a.read("ok.md"), "fine");
  EXPECT_FALSE(a.exists("big.bin"));
  EXPECT_EQ(*run(a.client().sync_state.skipped_paths()), std::vector<std::string>{"big.bin"});
  const auto skipped = a.client().status().skipped;
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->count, 1u);
  EXPECT_EQ(skipped->paths.at(0).path, "big.bin");
}

}  // namespace
}  // namespace nimbrel::syncclient
