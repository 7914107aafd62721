/*
 * Checks how conflict copies are named and what a device's folder, status and sync state hold once
 * its files meet changes from the server. The name tests call conflict_copy_name directly with a
 * fixed time. The others share one pattern: Other puts a file into the server's model, a first
 * cycle makes it the synced base, one or both sides change, and a pull or cycle has to settle the
 * difference.
 */
#include <gtest/gtest.h>

#include "libs/contracts/vault_path.h"
#include "libs/syncclient/client/conflict_copy.h"
#include "libs/syncclient/client/dismiss_conflicts.h"
#include "libs/syncclient/tests/copy_fixture.h"

namespace nimbrel::syncclient {
namespace {

using namespace testing;

// The 42 seconds do not show in a name, which stops at the minute (0915); copies made within one
// minute are told apart by the attempt number.
const LocalDateTime march7{2025, 3, 7, 9, 15, 42};

TEST(ConflictName, ShapeOfTheName) {
  struct Case {
    const char* path;
    const char* source;
    // 0 and 1 both give a name without a number; from 2 on the number follows the time.
    std::uint32_t attempt;
    const char* want;
  };
  // Only the last extension stays behind the bracket, so a.tar.gz splits into a.tar and .gz. In
  // the device name each refused character turns into one dash: the six after "here" give six
  // dashes. Dots and spaces at its end are cut, and a name left empty by that falls back to a
  // fixed word.
  for (const auto& k : std::vector<Case>{
           {"Photos/cat.png", "laptop", 1, "Photos/cat (conflict from laptop 2025-03-07 0915).png"},
           {"Photos/cat.png", "laptop", 0, "Photos/cat (conflict from laptop 2025-03-07 0915).png"},
           {"Photos/cat.png", "laptop", 2, "Photos/cat (conflict from laptop 2025-03-07 0915 2).png"},
           {"Makefile", "laptop", 1, "Makefile (conflict from laptop 2025-03-07 0915)"},
           {"a.tar.gz", "laptop", 3, "a.tar (conflict from laptop 2025-03-07 0915 3).gz"},
           // Names the path rules would refuse are made safe, so that no pull fails on them.
           {"a.md", "my:pc/home?", 1, "a (conflict from my-pc-home- 2025-03-07 0915).md"},
           {"a.md", "tab\there*<>|\"\\", 1, "a (conflict from tab-here------ 2025-03-07 0915).md"},
           {"a.md", "desk. . ", 1, "a (conflict from desk 2025-03-07 0915).md"},
           {"a.md", " ..", 1, "a (conflict from nimbrel 2025-03-07 0915).md"},
           {"a.md", "", 1, "a (conflict from nimbrel 2025-03-07 0915).md"},
       }) {
    auto name = conflict_copy_name(k.path, k.source, march7, k.attempt);
    ASSERT_TRUE(name) << k.path << " " << k.source << ": " << name.error().message();
    EXPECT_EQ(*name, k.want);
  }
}

TEST(ConflictName, LongNamesAreShortenedAtACharacterBoundary) {
  // A device name of 40 two-byte characters keeps 32 of them (64 bytes).
  std::string accents;
  for (int i = 0; i < 40; ++i) accents += "é";
  auto named = conflict_copy_name("a.md", accents, march7, 1);
  ASSERT_TRUE(named);
  EXPECT_NE(named->find(" " + accents.substr(0, 64) + " 2025"), std::string::npos);

  // A stem that fills its segment gives way, ending on a whole character.
  std::string stem;
  for (int i = 0; i < 120; ++i) stem += "ü";  // 240 bytes
  auto cut = conflict_copy_name("dir/" + stem + ".png", std::string(100, 'x'), march7, 12);
  ASSERT_TRUE(cut) << cut.error().message();
  const auto segment = cut->substr(4);
  // With the device name cut to 64 bytes, what follows the stem takes 104 bytes. That is even, and
  // so is a run of two-byte characters, so an odd limit cannot be met exactly.
  EXPECT_EQ(segment.size(), contracts::MAX_SEGMENT_BYTES - 1);  // one byte short of a whole "ü"
  EXPECT_TRUE(segment.ends_with(" 12).png"));
  EXPECT_TRUE(contracts::normalize_path(*cut));

  // The whole path stays within 1024 bytes.
  std::string folder;
  for (int i = 0; i < 4; ++i) folder += std::string(240, 'd') + "/";
  auto deep = conflict_copy_name(folder + std::string(200, 'f') + ".md", "laptop", march7, 1);
  ASSERT_TRUE(deep) << deep.error().message();
  // The folder takes 4 * 241 = 964 bytes, which leaves 60 for the file name. The ending from "
  // (conflict" to ".md" needs 42 of them, so 18 of the 200 letters stay; being single bytes, they
  // fill the limit exactly.
  EXPECT_EQ(deep->size(), contracts::MAX_PATH_BYTES);
  EXPECT_TRUE(deep->starts_with(folder + "fff"));
}

// The world comes first because the other two members are built from it, and members are
// initialised in order of declaration. The clock stands still at 09:15 UTC, so two copies of one
// file made in a test compete for the same name.
struct Edited {
  World world;
  Other other{world};
  DeviceCopy a{world, "alpha", CopyOptions{.now = codec::UtcTime(std::chrono::sys_days(std::chrono::year(2025) /
                                                                                       3 / 7) +
                                                             std::chrono::hours(9) + std::chrono::minutes(15))}};
  // Takes the time from the client itself, so the expected name fits whatever time zone
  // local_now() gives.
  std::string copy_of(const std::string& path, std::uint32_t attempt = 1) {
    return *conflict_copy_name(path, "alpha", a.client().local_now(), attempt);
  }
};

TEST(Conflict, FileEditedOnBothSidesKeepsTheLocalVersionBeside) {
  Edited e;
  e.other.put("img/cat.png", "v1");
  e.other.put("notes/plan.md", "line\n");
  e.other.put("big.md", "small");
  ASSERT_TRUE(e.a.cycle());

  e.a.write("img/cat.png", "mine");
  e.a.write("notes/plan.md", "line\nmine\n");
  // One byte over the merge limit: a text page like plan.md, yet its size earns it a conflict
  // copy.
  e.a.write("big.md", std::string(MAX_MERGE_BYTES + 1, 'b'));
  e.other.put("img/cat.png", "theirs");
  e.other.put("notes/plan.md", "theirs\nline\n");
  e.other.put("big.md", "theirs");
  auto r = e.a.pull();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->conflicts, 2u);
  EXPECT_EQ(e.a.read("img/cat.png"), "theirs");
  EXPECT_EQ(e.a.read(e.copy_of("img/cat.png")), "mine");
  EXPECT_EQ(e.a.read("big.md"), "theirs");
  EXPECT_EQ(e.a.read(e.copy_of("big.md")), std::string(MAX_MERGE_BYTES + 1, 'b'));

  // The small text page waits for the server's merge, naming the other device.
  EXPECT_EQ(e.a.read("notes/plan.md"), "line\nmine\n");
  {
    auto merges = e.a.client().pending_merges.lock();
    ASSERT_TRUE(merges);
    EXPECT_EQ((**merges).at("notes/plan.md"), "device " + e.other.origin.id()->to_string());
    EXPECT_EQ((**merges).size(), 1u);
  }

  // Both copies are still on disk with their bytes, so nothing is pruned and the result counts the
  // records that remain.
  EXPECT_EQ(*run(prune_conflicts(e.a.client())), 2u);
}

TEST(Conflict, SecondCopyInTheSameMinuteIsNumberedAndGoneCopiesAreForgotten) {
  Edited e;
  e.other.put("cat.png", "v1");
  ASSERT_TRUE(e.a.cycle());
  for (const char* round : {"one", "two"}) {
    e.a.write("cat.png", std::string("mine ") + round);
    e.other.put("cat.png", std::string("theirs ") + round);
    // The cycle brings in the server's bytes, so the second round edits "theirs one" and conflicts
    // anew; attempt 1 is taken by then.
    ASSERT_TRUE(e.a.cycle());
  }
  EXPECT_EQ(e.a.read(e.copy_of("cat.png", 1)), "mine one");
  EXPECT_EQ(e.a.read(e.copy_of("cat.png", 2)), "mine two");
  EXPECT_EQ(e.a.client().status().conflicts, 2u);

  std::filesystem::remove(e.a.root() / e.copy_of("cat.png", 1));
  std::filesystem::remove(e.a.root() / e.copy_of("cat.png", 2));
  ASSERT_TRUE(e.a.cycle());
  EXPECT_EQ(e.a.client().status().state, CopyState::synced);
  EXPECT_EQ(e.a.client().status().conflicts, 0u);
  EXPECT_TRUE(e.a.client().status().conflict_copies.empty());
  EXPECT_TRUE(run(e.a.client().sync_state.list_conflicts())->empty());
}

TEST(Conflict, TheStatusNamesTheCopiesThisCopyMadeAndNotFilesMerelyNamedLikeThem) {
  Edited e;
  e.other.put("cat.png", "v1");
  ASSERT_TRUE(e.a.cycle());
  e.a.write("cat.png", "mine");
  e.other.put("cat.png", "theirs");
  // Another member's file whose name reads as this device's conflict copy of a page.
  const std::string look_alike = "Budget (conflict from alpha 2025-03-07 0915).md";
  e.other.put("Budget.md", "budget");
  e.other.put(look_alike, "someone else's text");
  ASSERT_TRUE(e.a.cycle());
  EXPECT_EQ(e.a.read(look_alike), "someone else's text");
  // Two files in the folder now read like conflict copies, but only the one made from cat.png has
  // a record, and the status goes by records.
  EXPECT_EQ(e.a.client().status().conflicts, 1u);
  EXPECT_EQ(e.a.client().status().conflict_copies, std::vector<std::string>{e.copy_of("cat.png")});

  // Dismissed: the copy stays in the vault but is no longer named.
  ASSERT_TRUE(run(dismiss_conflicts(e.a.client())));
  EXPECT_TRUE(e.a.client().status().conflict_copies.empty());
  EXPECT_EQ(e.a.read(e.copy_of("cat.png")), "mine");
}

// The copy holds this device's version only while it holds the bytes it was made with.
TEST(Conflict, ACopyAnotherMemberRewroteIsNoLongerNamedAsThisDevices) {
  Edited e;
  e.other.put("cat.png", "v1");
  e.other.put("dog.png", "v1");
  ASSERT_TRUE(e.a.cycle());
  for (const char* name : {"cat.png", "dog.png"}) {
    e.a.write(name, "mine");
    e.other.put(name, "theirs");
  }
  ASSERT_TRUE(e.a.cycle());
  ASSERT_TRUE(e.a.cycle());  // the copies reach the server
  ASSERT_EQ(e.a.client().status().conflict_copies,
            (std::vector<std::string>{e.copy_of("cat.png"), e.copy_of("dog.png")}));

  // The copy is by now a synced file without edits here, so the server's bytes replace it and
  // raise no new conflict. They differ from those it was made with, which takes it off the list.
  e.other.put(e.copy_of("cat.png"), "another member's text");
  ASSERT_TRUE(e.a.cycle());
  EXPECT_EQ(e.a.read(e.copy_of("cat.png")), "another member's text");
  EXPECT_EQ(e.a.client().status().conflict_copies, std::vector<std::string>{e.copy_of("dog.png")});
  EXPECT_EQ(e.a.client().status().conflicts, 1u);
}

TEST(Conflict, ServerDeletes) {
  Edited e;
  e.other.put("edited.bin", "v1");
  e.other.put("same.bin", "v1");
  ASSERT_TRUE(e.a.cycle());
  e.a.write("edited.bin", "mine");
  e.other.remove("edited.bin");
  e.other.remove("same.bin");
  auto r = e.a.cycle();
  ASSERT_TRUE(r) << r.error();
  // Both deletes are applied; only edited.bin, which held unsent bytes, is a conflict as well.
  EXPECT_EQ(r->applied, 2u);
  EXPECT_EQ(r->conflicts, 1u);
  EXPECT_FALSE(e.a.exists("edited.bin"));
  EXPECT_FALSE(e.a.exists("same.bin"));
  EXPECT_EQ(e.a.read(e.copy_of("edited.bin")), "mine");
  EXPECT_FALSE(run(e.a.client().sync_state.file_record("edited.bin"))->has_value());
  EXPECT_FALSE(run(e.a.client().sync_state.file_record("same.bin"))->has_value());
}

TEST(Conflict, RenameOntoALocalFileKeepsThatFile) {
  Edited e;
  e.other.put("a.md", "server a");
  ASSERT_TRUE(e.a.cycle());
  e.a.write("b.md", "local b");  // never synced
  // The incoming name is held by a file the server has no version of, so overwriting it would lose
  // its only bytes; it moves aside under a copy name.
  e.other.rename("a.md", "b.md");
  auto r = e.a.cycle();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(e.a.exists("a.md"));
  EXPECT_EQ(e.a.read("b.md"), "server a");
  EXPECT_EQ(e.a.read(e.copy_of("b.md")), "local b");
  EXPECT_EQ(r->conflicts, 1u);
}

}  // namespace
}  // namespace nimbrel::syncclient
