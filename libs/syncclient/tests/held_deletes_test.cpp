/*
 * Checks how deletes that were held back are answered and settled. Push rows are files deleted
 * here whose deletes wait to go to the server; pull rows are files deleted on the server that
 * still lie here. HeldCopy syncs one copy with numbered files, then a test either lets a real
 * cycle hold deletes or writes the rows straight into the sync state. An answer acts on the rows,
 * updates the synced base and releases what it handled, while settle_held only drops rows that no
 * longer apply. Files kept on this device leave the base and get a line in .nimbrel/ignore.local.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "libs/syncclient/client/held_deletes.h"
#include "libs/syncclient/client/keep_local.h"
#include "libs/syncclient/tests/copy_fixture.h"
#include "libs/vaultstore/ignore_rules.h"
#include "testing/temp_dir.h"

namespace nimbrel::syncclient {
namespace held_tests {
namespace {

namespace stdfs = std::filesystem;

// The stream is not checked, so a missing file reads as an empty string. Binary mode keeps line
// ends and odd bytes as they are.
std::string held_read(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void held_write(const stdfs::path& p, std::string_view bytes) {
  stdfs::create_directories(p.parent_path());
  // Replaces what the file held. The stream is a temporary, so it is closed at the end of this
  // statement and the next read sees all the bytes.
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(KeepOnThisDevice, AppendsLinesTheIgnoreRulesReadAsExactlyTheKeptFiles) {
  nimbrel::testing::TempDir root;
  held_write(root / ".nimbrel/ignore.local", "build/");  // no line end
  const std::vector<std::string> kept = {"notes/a b#1.md", "x[1]*.md", "caf\xC3\xA9/\xC3\xBC.md", "back\\slash!?.md"};
  ASSERT_TRUE(keep_on_this_device(root.path(), kept));
  // A line end is added after build/ first, or the heading would run on in the same line and spoil
  // that rule. Each path then gets a leading slash, which ties it to the root, and a backslash
  // before each character with a meaning in a pattern, so x[1]*.md becomes /x\[1\]\*.md.
  EXPECT_EQ(held_read(root / ".nimbrel/ignore.local"),
            "build/\n# Deleted elsewhere, kept on this device only\n/notes/a\\ b\\#1.md\n/x\\[1\\]\\*.md\n"
            "/caf\xC3\xA9/\xC3\xBC.md\n/back\\\\slash\\!\\?.md\n");
  // The store's own reader takes each line for exactly its file.
  auto [stamp, rules] = vaultstore::IgnoreRules::load(root.path());
  for (const auto& path : kept) EXPECT_TRUE(rules->matches(path, false)) << path;
  // Near misses, each for one way to get a line wrong. Unescaped, x[1]*.md would match x1a.md,
  // since [1] is a class and * takes the a; a line not tied to the root could match the copy under
  // sub.
  for (const char* other : {"notes/a b#2.md", "notes/a", "x1a.md", "caf\xC3\xA9/u.md", "sub/notes/a b#1.md"}) {
    EXPECT_FALSE(rules->matches(other, false)) << other;
  }
  // A second answer appends a second block; nothing is left in the staging folder.
  ASSERT_TRUE(keep_on_this_device(root.path(), {"x[1]*.md"}));
  EXPECT_TRUE(held_read(root / ".nimbrel/ignore.local")
                  .ends_with("\n# Deleted elsewhere, kept on this device only\n/x\\[1\\]\\*.md\n"));
  EXPECT_TRUE(stdfs::is_empty(root / ".nimbrel/tmp"));
}

TEST(KeepOnThisDevice, MissingFileAndFolderAreMadeAndBadTextIsRefused) {
  nimbrel::testing::TempDir root;
  ASSERT_TRUE(keep_on_this_device(root.path(), {"a.md"}));
  EXPECT_EQ(held_read(root / ".nimbrel/ignore.local"), "# Deleted elsewhere, kept on this device only\n/a.md\n");

  // The bytes FF and FE cannot occur in UTF-8. The call must refuse the file before it writes, so
  // that the rules already in it stay byte for byte.
  held_write(root / ".nimbrel/ignore.local", "ok\n\xFF\xFE\n");
  auto refused = keep_on_this_device(root.path(), {"b.md"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SyncError::Kind::io);
  EXPECT_EQ(held_read(root / ".nimbrel/ignore.local"), "ok\n\xFF\xFE\n");

  // A root that cannot hold the file fails with io as well.
  auto missing = keep_on_this_device(root / "gone", {"c.md"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, SyncError::Kind::io);
}

// A copy whose synced base holds `count` files "f/NN.md" that came from the server.
struct HeldCopy {
  testing::World world;
  // Optional, so that the constructor can fill the server before the copy is built. It stands
  // after world and is therefore destroyed before the world it was built on.
  std::optional<testing::DeviceCopy> copy;
  std::vector<std::string> paths;

  explicit HeldCopy(int count, testing::CopyOptions options = {}) {
    for (int i = 0; i < count; ++i) {
      char name[16];
      // Two digits keep text order and number order the same up to f/99.md, so parts of paths can
      // be compared directly with the lists that come back.
      std::snprintf(name, sizeof name, "f/%02d.md", i);
      paths.emplace_back(name);
      world.put(name, "page " + std::to_string(i) + "\n");
    }
    copy.emplace(world, "beta", options);
    auto first = copy->cycle();
    // EXPECT and not ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(first) << first.error();
  }
  SyncClient& client() { return copy->client(); }
  // Gives 0 both when the base has no record of the path and when the read fails. Tests use 0 to
  // say that a file has left the synced base.
  std::uint64_t rev_of(const std::string& path) {
    auto base = testing::run(client().sync_state.file_record(path));
    return base && *base ? (*base)->rev : 0;
  }
  // Holds the paths as deletes in one direction, at their synced revisions.
  void hold(const std::vector<std::string>& held, HeldDirection dir, std::optional<contracts::ChangeOrigin> origin = {}) {
    std::vector<HeldDelete> rows;
    // The revision is looked up now, so the paths must still be in the base when hold is called;
    // one already removed would be held at revision 0.
    for (const auto& path : held) rows.push_back(HeldDelete{path, dir, rev_of(path), origin, std::nullopt});
    // A failed ASSERT here leaves only hold, not the test that called it.
    ASSERT_TRUE(testing::run(client().sync_state.hold_deletes(std::move(rows))));
  }
  std::vector<std::string> held(HeldDirection dir) {
    std::vector<std::string> out;
    auto rows = testing::run(client().sync_state.held_rows(dir));
    // A failed read is reported here, since the empty list returned for it would satisfy a test
    // that expects no rows.
    EXPECT_TRUE(rows) << rows.error();
    if (rows) {
      for (auto& row : *rows) out.push_back(row.path);
    }
    return out;
  }
  bool on_server(const std::string& path) {
    // Looks into the server's own model, so the result does not depend on what any copy believes
    // or has synced.
    return world.server.with_model([&](fakeserver::Model& m) { return m.file_bytes(world.vault_text, path).has_value(); });
  }
  // Deleted here and recorded by a rescan, as the cycle would.
  void remove_here(const std::string& path) {
    std::filesystem::remove(copy->root() / path);
    ASSERT_TRUE(testing::run(copy->registry().rescan(world.vault)));
  }
  // Answers the push rows: true sends the deletes to the server, false brings the files back here.
  // The overload below answers the pull rows.
  Result<std::uint64_t, SyncError> answer(bool everywhere) { return testing::run(answer_held_deletes(client(), everywhere)); }
  Result<std::uint64_t, SyncError> answer(IncomingChoice choice) {
    return testing::run(answer_held_incoming_deletes(client(), choice));
  }
};

// Takes from up to but not including to: slice(paths, 4, 29) gives the 25 paths f/04.md to
// f/28.md.
std::vector<std::string> slice(const std::vector<std::string>& all, std::size_t from, std::size_t to) {
  return {all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to)};
}

TEST(HeldDeletes, AStormFromAnotherDeviceIsHeldWhileAccessAndOwnDeletesAreNot) {
  HeldCopy c(40);
  const codec::Ulid other = codec::Ulid::generate();
  // This must be the copy's own id; with any other, files 2 and 3 would count as deleted by
  // another device.
  const codec::Ulid own = *codec::Ulid::parse(c.copy->device_id());
  c.world.server.with_model([&](fakeserver::Model& m) {
    for (int i = 0; i < 2; ++i) m.remove_file(c.world.vault_text, c.paths[i], contracts::ChangeOrigin::access());
    for (int i = 2; i < 4; ++i) m.remove_file(c.world.vault_text, c.paths[i], contracts::ChangeOrigin::device(own));
    for (int i = 4; i < 29; ++i) m.remove_file(c.world.vault_text, c.paths[i], contracts::ChangeOrigin::device(other));
  });
  auto cycle = c.copy->cycle();
  ASSERT_TRUE(cycle) << cycle.error();
  const auto status = c.client().status();
  ASSERT_TRUE(status.incoming_deletes_held);
  // 29 of the 40 files were deleted on the server, but only 25 are held: the two deletes from
  // access and the two from this device stay out of the count and the list.
  EXPECT_EQ(status.incoming_deletes_held->count, 25u);
  EXPECT_EQ(status.incoming_deletes_held->paths, slice(c.paths, 4, 29));
  ASSERT_EQ(status.incoming_deletes_held->by.size(), 1u);
  EXPECT_EQ(status.incoming_deletes_held->by[0].origin, contracts::ChangeOrigin::device(other));
  for (int i = 4; i < 29; ++i) EXPECT_TRUE(c.copy->exists(c.paths[i])) << c.paths[i];
  EXPECT_FALSE(c.copy->exists(c.paths[0]));
  EXPECT_TRUE(c.held(HeldDirection::push).empty());
}

TEST(HeldDeletes, DeleteHereDeletesEveryHeldFileAndReleasesTheRows) {
  HeldCopy c(6);
  c.world.server.with_model([&](fakeserver::Model& m) {
    for (int i = 0; i < 3; ++i) m.remove_file(c.world.vault_text, c.paths[i], contracts::ChangeOrigin::local());
  });
  // No cycle has run since the server lost the files, so they are still on disk and in the base,
  // and the rows get their real revisions.
  c.hold(slice(c.paths, 0, 3), HeldDirection::pull, contracts::ChangeOrigin::local());
  // A push row stays as it is.
  c.remove_here(c.paths[5]);
  c.hold({c.paths[5]}, HeldDirection::push);

  auto files = c.answer(IncomingChoice::delete_here);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(*files, 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(c.copy->exists(c.paths[i]));
    EXPECT_EQ(c.rev_of(c.paths[i]), 0u);
  }
  EXPECT_TRUE(c.held(HeldDirection::pull).empty());
  EXPECT_EQ(c.held(HeldDirection::push), std::vector<std::string>{c.paths[5]});
  const auto status = c.client().status();
  EXPECT_FALSE(status.incoming_deletes_held);
  // No cycle runs between the answer and this reading, so the answer itself has to leave both held
  // summaries up to date.
  ASSERT_TRUE(status.deletes_held);
  EXPECT_EQ(status.deletes_held->count, 1u);

  // The rows are gone, so a second answer is refused instead of succeeding with zero files.
  auto again = c.answer(IncomingChoice::keep_here);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), SyncError::refused("no incoming deletes are held"));
}

TEST(HeldDeletes, KeepHereKeepsTheFilesOutOfSyncUntilTheyAreDeleted) {
  HeldCopy c(4);
  const auto kept = slice(c.paths, 0, 2);
  c.hold(kept, HeldDirection::pull);
  auto files = c.answer(IncomingChoice::keep_here);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(*files, 2u);
  for (const auto& path : kept) {
    EXPECT_TRUE(c.copy->exists(path));
    EXPECT_EQ(c.rev_of(path), 0u);
  }
  // The base no longer knows these files, so they would look like new local files to a cycle.
  // These lines are what keeps them out of it.
  EXPECT_EQ(*c.copy->read(".nimbrel/ignore.local"),
            "# Deleted elsewhere, kept on this device only\n/" + kept[0] + "\n/" + kept[1] + "\n");
  EXPECT_EQ(*testing::run(c.client().sync_state.kept_paths()), kept);
  EXPECT_EQ(c.client().status().kept_local, 2u);
  EXPECT_FALSE(c.client().status().incoming_deletes_held);

  // The next cycle leaves them alone; deleted here, one leaves the kept list.
  ASSERT_TRUE(c.copy->cycle());
  EXPECT_EQ(c.client().status().kept_local, 2u);
  c.remove_here(kept[0]);
  ASSERT_TRUE(c.copy->cycle());
  EXPECT_EQ(*testing::run(c.client().sync_state.kept_paths()), std::vector<std::string>{kept[1]});
  EXPECT_EQ(c.client().status().kept_local, 1u);
  // Files that were not held stay in sync as before.
  EXPECT_TRUE(c.on_server(c.paths[2]));
}

TEST(HeldDeletes, DeleteEverywhereSendsTheDeletesTheServerStillTakes) {
  HeldCopy c(5);
  // 0: back here before the answer; 1: deleted; 2: already gone from the server (404);
  // 3: changed on the server since (409 with its entry): its new version comes here.
  for (int i = 1; i < 4; ++i) c.remove_here(c.paths[i]);
  // File 0 is held although it was never removed here, which is how a file that came back before
  // the answer looks.
  c.hold(slice(c.paths, 0, 4), HeldDirection::push);
  c.world.server.with_model([&](fakeserver::Model& m) {
    m.remove_file(c.world.vault_text, c.paths[2], contracts::ChangeOrigin::local());
  });
  // This has to come after hold: the row keeps the older revision of file 3, so the server now has
  // a version that the delete was not meant for.
  c.world.put(c.paths[3], "changed on the server\n");

  auto files = c.answer(true);
  ASSERT_TRUE(files) << files.error();
  // Four rows were held and all four are released, yet the count is 2, so it is not the number of
  // rows let go. File 0 stays on both sides and file 3 comes back with its new text.
  EXPECT_EQ(*files, 2u);
  EXPECT_TRUE(c.copy->exists(c.paths[0]));
  EXPECT_TRUE(c.on_server(c.paths[0]));
  EXPECT_FALSE(c.on_server(c.paths[1]));
  EXPECT_EQ(c.rev_of(c.paths[1]), 0u);
  EXPECT_EQ(c.rev_of(c.paths[2]), 0u);
  EXPECT_EQ(c.copy->read(c.paths[3]), "changed on the server\n");
  EXPECT_TRUE(c.held(HeldDirection::push).empty());
  EXPECT_FALSE(c.client().status().deletes_held);

  auto again = c.answer(false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), SyncError::refused("no deletes are held"));
}

TEST(HeldDeletes, ARefusedDeleteStopsTheAnswerAndLeavesTheRestHeld) {
  HeldCopy c(4);
  for (int i = 0; i < 4; ++i) c.remove_here(c.paths[i]);
  c.hold(slice(c.paths, 0, 4), HeldDirection::push);
  // The route is a pattern, hence the escaped dot. Only the delete of f/01.md meets the 403; the
  // one for f/00.md goes through before it.
  c.world.inject("DELETE", "files/f/01\\.md", fakeserver::Fault::answer(403, R"({"error":{"code":"forbidden","message":"view only","details":null}})"));

  auto files = c.answer(true);
  // A 403 ends the answer early but is not an error: the result carries the one delete that was
  // done, and the copy now knows that it has view access.
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(*files, 1u);
  EXPECT_FALSE(c.on_server(c.paths[0]));
  EXPECT_EQ(c.held(HeldDirection::push), slice(c.paths, 1, 4));
  EXPECT_TRUE(c.client().view_only.load());
  // The text differs from the server's "view only": the flag set by the first answer lets this one
  // be refused by the copy itself.
  auto refused = c.answer(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), SyncError::refused("this copy has view access; its deletes cannot sync"));

  // Brought back instead: the server still has them; one it no longer has leaves the base.
  c.world.server.with_model([&](fakeserver::Model& m) {
    m.remove_file(c.world.vault_text, c.paths[3], contracts::ChangeOrigin::local());
  });
  // Bringing files back only reads from the server, so view access does not stand in its way.
  auto back = c.answer(false);
  ASSERT_TRUE(back) << back.error();
  // Three rows were left and two files return. File 3 has no bytes on the server any more, so it
  // is dropped from the base and its row goes too.
  EXPECT_EQ(*back, 2u);
  EXPECT_EQ(c.copy->read(c.paths[1]), "page 1\n");
  EXPECT_EQ(c.copy->read(c.paths[2]), "page 2\n");
  EXPECT_FALSE(c.copy->exists(c.paths[3]));
  EXPECT_EQ(c.rev_of(c.paths[3]), 0u);
  EXPECT_TRUE(c.held(HeldDirection::push).empty());
}

TEST(HeldDeletes, AFailedAnswerWritesItsRecordsAndReleasesNoRow) {
  HeldCopy c(3);
  for (int i = 0; i < 3; ++i) c.remove_here(c.paths[i]);
  c.hold(c.paths, HeldDirection::push);
  // The failing file is the last of the three, so two deletes are already done on the server when
  // the answer breaks off.
  c.world.inject("DELETE", "files/f/02\\.md", fakeserver::Fault::answer(500, R"({"error":{"code":"internal","message":"boom","details":null}})"));

  auto failed = c.answer(true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, SyncError::Kind::server);
  // The two deletes the server took are in the synced base although the answer failed...
  EXPECT_EQ(c.rev_of(c.paths[0]), 0u);
  EXPECT_EQ(c.rev_of(c.paths[1]), 0u);
  EXPECT_NE(c.rev_of(c.paths[2]), 0u);
  // Unlike the 403 case, no row is released here, so files 0 and 1 are out of the base but still
  // listed as held until something settles them.
  EXPECT_EQ(c.held(HeldDirection::push), c.paths);
  // ...so the next settling lets go of their rows, and only the failed one stays.
  ASSERT_TRUE(testing::run(settle_held(c.client())));
  EXPECT_EQ(c.held(HeldDirection::push), std::vector<std::string>{c.paths[2]});
}

TEST(HeldDeletes, SettlingReleasesWhatNoLongerApplies) {
  HeldCopy c(6);
  // push: 0 is back here, 1 left the synced base, 2 still stands.
  c.remove_here(c.paths[1]);
  c.remove_here(c.paths[2]);
  c.hold(slice(c.paths, 0, 3), HeldDirection::push);
  // Takes the record out of the base but leaves the row, so the row now asks for the delete of a
  // file that is no longer synced.
  ASSERT_TRUE(testing::run(c.client().sync_state.record_files({base_record::Removed{c.paths[1]}})));
  // pull: 3 left the synced base, 4 has another revision there, 5 still stands.
  c.hold(slice(c.paths, 3, 6), HeldDirection::pull);
  // Both rows were held at the synced revisions. Afterwards file 3 loses its record and file 4
  // moves to revision 999, so its row speaks of a version that the base no longer has.
  ASSERT_TRUE(testing::run(c.client().sync_state.record_files(
      {base_record::Removed{c.paths[3]}, base_record::File{c.paths[4], contracts::ContentHash(), 999}})));
  // kept: one file here, one gone.
  ASSERT_TRUE(testing::run(c.client().sync_state.keep_paths({c.paths[0], "gone.md"})));

  // One call settles all three lists. A push row stands while the file is missing here and still
  // in the base, a pull row while the base has the held revision, a kept path while the file is
  // here.
  ASSERT_TRUE(testing::run(settle_held(c.client())));
  EXPECT_EQ(c.held(HeldDirection::push), std::vector<std::string>{c.paths[2]});
  EXPECT_EQ(c.held(HeldDirection::pull), std::vector<std::string>{c.paths[5]});
  EXPECT_EQ(*testing::run(c.client().sync_state.kept_paths()), std::vector<std::string>{c.paths[0]});
}

TEST(HeldDeletes, PutBackUploadsTheFilesStillHere) {
  HeldCopy c(3);
  c.world.server.with_model([&](fakeserver::Model& m) {
    for (const auto& path : c.paths) m.remove_file(c.world.vault_text, path, contracts::ChangeOrigin::local());
  });
  c.hold(c.paths, HeldDirection::pull);
  c.remove_here(c.paths[1]);
  ASSERT_TRUE(testing::run(c.copy->registry().rescan(c.world.vault)));

  auto files = c.answer(IncomingChoice::put_back);
  ASSERT_TRUE(files) << files.error();
  // Files 0 and 2 go up again and get new records. File 1 is gone here as well, so there is
  // nothing to send: it only leaves the base, and its row is released with the others.
  EXPECT_EQ(*files, 2u);
  EXPECT_TRUE(c.on_server(c.paths[0]));
  EXPECT_FALSE(c.on_server(c.paths[1]));
  EXPECT_TRUE(c.on_server(c.paths[2]));
  EXPECT_EQ(c.rev_of(c.paths[1]), 0u);
  EXPECT_NE(c.rev_of(c.paths[2]), 0u);
  EXPECT_TRUE(c.held(HeldDirection::pull).empty());
}


TEST(HeldDeletes, APutBackRefusedForViewAccessKeepsTheRowsItDidNotHandle) {
  HeldCopy c(3);
  c.world.server.with_model([&](fakeserver::Model& m) {
    for (const auto& path : c.paths) m.remove_file(c.world.vault_text, path, contracts::ChangeOrigin::local());
  });
  c.hold(c.paths, HeldDirection::pull);
  c.world.inject("PUT", "files/f/01\\.md", fakeserver::Fault::answer(403, R"({"error":{"code":"forbidden","message":"view only","details":null}})"));

  auto files = c.answer(IncomingChoice::put_back);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(*files, 1u);
  EXPECT_TRUE(c.client().view_only.load());
  // File 0 was uploaded before the refusal and its row is released. File 1, which was refused, and
  // file 2, which comes after it, stay held and still wait for an answer.
  EXPECT_EQ(c.held(HeldDirection::pull), slice(c.paths, 1, 3));
  auto refused = c.answer(IncomingChoice::put_back);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), SyncError::refused("putting files back on the server needs edit access"));
}


TEST(HeldDeletes, ThirtyOfAHundredDeletedHereWaitForTheAnswer) {
  HeldCopy c(100);
  // The second device syncs all 100 files before any are deleted, so it can show whether a delete
  // gets past the first one.
  testing::DeviceCopy other(c.world, "gamma");
  ASSERT_TRUE(other.cycle());
  // Removed from the disk only, with no rescan by the test: the cycle has to find the deletes and
  // hold them by itself.
  for (int i = 0; i < 30; ++i) std::filesystem::remove(c.copy->root() / c.paths[i]);
  auto cycle = c.copy->cycle();
  ASSERT_TRUE(cycle) << cycle.error();
  auto status = c.client().status();
  ASSERT_TRUE(status.deletes_held);
  EXPECT_EQ(status.deletes_held->count, 30u);
  EXPECT_EQ(status.deletes_held->paths, slice(c.paths, 0, 30));
  // The other device runs a cycle too, since a delete that had slipped through would only show
  // there after it syncs.
  ASSERT_TRUE(other.cycle());
  for (const auto& path : c.paths) {
    EXPECT_TRUE(c.on_server(path)) << path;
    EXPECT_TRUE(other.exists(path)) << path;
  }

  // Sent everywhere, they reach the other device as a storm from this one, held there too.
  auto files = c.answer(true);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(*files, 30u);
  EXPECT_FALSE(c.on_server(c.paths[0]));
  ASSERT_TRUE(other.cycle());
  const auto there = other.client().status();
  ASSERT_TRUE(there.incoming_deletes_held);
  // The deletes now carry the first device's origin, which is foreign to this one, so the answer
  // given there does not count here and the 30 files wait again.
  EXPECT_EQ(there.incoming_deletes_held->count, 30u);
  EXPECT_TRUE(other.exists(c.paths[0]));
}

}  // namespace
}  // namespace held_tests
}  // namespace nimbrel::syncclient
