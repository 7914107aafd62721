#include <gtest/gtest.h>

#include "libs/syncclient/client/pull.h"
#include "libs/syncclient/tests/copy_fixture.h"

namespace nimbrel::syncclient {
namespace {

using namespace testing;
using contracts::ChangeOrigin;

// Another device of the same account, writing on the server's side.
struct Other {
  World& world;
  ChangeOrigin origin = ChangeOrigin::device(codec::Ulid::generate());
  void put(const std::string& path, std::string_view bytes) {
    world.server.with_model([&](fakeserver::Model& m) { m.put_bytes(world.vault_text, path, bytes, origin); });
  }
  void remove(const std::string& path, ChangeOrigin as) {
    world.server.with_model([&](fakeserver::Model& m) { m.remove_file(world.vault_text, path, as); });
  }
  void remove(const std::string& path) { remove(path, origin); }
  void rename(const std::string& from, const std::string& to) {
    world.server.with_model([&](fakeserver::Model& m) { m.rename_file(world.vault_text, from, to, origin); });
  }
  std::uint64_t latest() {
    return world.server.with_model([&](fakeserver::Model& m) { return m.vault(world.vault_text).latest_rev; });
  }
};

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
  std::filesystem::create_directories(a.root() / "clash.md" / "inner");
  a.write("clash.md/inner/x.md", "mine");
  other.put("clash.md", "server");
  other.put("after.md", "after");
  const auto pulled = other.latest();  // the same cycle's push then adds the local page
  auto r = a.cycle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(a.read("after.md"), "after");
  EXPECT_EQ(a.read("clash.md/inner/x.md"), "mine");
  EXPECT_EQ(*run(a.client().sync_state.skipped_paths()), std::vector<std::string>{"clash.md"});
  EXPECT_EQ(applied_rev(a), pulled);
  ASSERT_TRUE(a.cycle());  // the retry leaves it skipped, the cycle goes on

  std::filesystem::remove_all(a.root() / "clash.md");
  ASSERT_TRUE(a.cycle());
  EXPECT_EQ(a.read("clash.md"), "server");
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

}  // namespace
}  // namespace nimbrel::syncclient
