/*
 * Runs the registry's operations on an opened vault and compares the answered entries with the
 * bytes on disk, the journal and the changes sent to subscribers. Revisions count recorded changes
 * from 1, so an expected number tells how many writes before it were recorded; ignored files stay
 * at 0. write_file and the std::filesystem calls change the disk behind the store's back, which is
 * how tests make the index and the disk disagree. Other tests cover path rules, links, folder
 * listings, batch reads, poisoned locks and the byte stream under reads.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/tests/store_fixture.h"

namespace nimbrel::vaultstore {
namespace {

using testing::parent;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

class Store : public testing::StoreFixture {
 protected:
  // open() asserts, and a fatal failure in SetUp keeps GoogleTest from running the test body on a
  // vault that is not open.
  void SetUp() override { open(); }
  // Folders get a trailing slash, so one comparison of names checks order and kind together.
  std::vector<std::string> paths(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.path + (e.is_dir ? "/" : ""));
    return out;
  }
};

TEST_F(Store, WriteReadAndListRoundTrip) {
  auto written = write("Notes/a.md", "hello");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(written->rev, 1u);
  EXPECT_EQ(written->size, 5u);
  EXPECT_EQ(written->hash, contracts::hash_bytes(std::string_view("hello")));
  // The write has made the missing folder "Notes" as well.
  EXPECT_EQ(read_file(vault.root / "Notes" / "a.md"), "hello");

  auto back = read("Notes/a.md");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->first, *written);
  EXPECT_EQ(back->second, "hello");

  auto listed = run(registry.list(vault_id, "", false));
  ASSERT_TRUE(listed);
  // The listing is one level deep, so the file shows up as its folder alone.
  EXPECT_EQ(paths(*listed), (std::vector<std::string>{"Notes/"}));
  EXPECT_EQ(*run(registry.entry(vault_id, "Notes/a.md")), *written);
}

TEST_F(Store, RevisionsJournalIdAndChanges) {
  auto receiver = registry.subscribe(vault_id);
  const auto journal = read_journal_id(registry, vault_id);
  ASSERT_TRUE(journal);
  EXPECT_TRUE(codec::Ulid::parse(*journal));
  // Both ways of asking must give the same id.
  EXPECT_EQ(*run(registry.journal_id(vault_id)), *journal);

  EXPECT_EQ(write("a.md", "1")->rev, 1u);
  EXPECT_EQ(write("b.md", "2")->rev, 2u);
  EXPECT_EQ(write("a.md", "3", parent(1))->rev, 3u);
  // The starting revision is exclusive: from 1, the page holds revisions 2 and 3, while latest_rev
  // tells the end of the whole journal.
  auto page = run(registry.changes(vault_id, 1, 10));
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->latest_rev, 3u);
  ASSERT_EQ(page->changes.size(), 2u);
  EXPECT_EQ(page->changes[0].path, "b.md");
  EXPECT_EQ(page->changes[1].rev, 3u);
  EXPECT_EQ(page->changes[1].hash, contracts::hash_bytes(std::string_view("3")));
  // The receiver was subscribed before the first write, so it has all three changes, in revision
  // order.
  for (std::uint64_t rev = 1; rev <= 3; ++rev) {
    auto sent = receiver.try_receive();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->rev, rev);
  }
}

TEST_F(Store, ParentRevisionChecks) {
  auto first = write("a.md", "one");
  ASSERT_TRUE(first);
  // A stale parent: the current entry comes back with the conflict.
  auto stale = write("a.md", "two", parent(7));
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), (StoreError{StoreError::Conflict{*first}}));
  // 0 means create only.
  EXPECT_EQ(write("a.md", "two", parent(0)).error(), (StoreError{StoreError::Conflict{*first}}));
  EXPECT_TRUE(write("new.md", "x", parent(0)));
  // A parent other than 0 claims that the file exists, so a missing file is not found rather than
  // a conflict.
  EXPECT_EQ(write("missing.md", "x", parent(5)).error(), not_found());
  EXPECT_EQ(read_file(vault.root / "a.md"), "one");
  EXPECT_FALSE(fs::exists(vault.root / "missing.md"));
  auto next = write("a.md", "two", parent(first->rev));
  ASSERT_TRUE(next);
  // a.md took revision 1 and new.md 2; the refused writes in between used up none, so this one is
  // 3.
  EXPECT_EQ(next->rev, 3u);

  EXPECT_TRUE(check_parent_rev(std::nullopt, std::nullopt));
  EXPECT_TRUE(check_parent_rev(std::nullopt, 0));
}

TEST_F(Store, IdenticalContentAnswersTheUnchangedEntry) {
  auto first = write("a.md", "same");
  ASSERT_TRUE(first);
  auto receiver = registry.subscribe(vault_id);
  // Even with a stale parent revision: unchanged content records nothing.
  auto again = write("a.md", "same", parent(9));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(run(registry.changes(vault_id, 0, 10))->latest_rev, 1u);
  // The channel must be empty, not closed: the subscription is alive and was sent nothing.
  EXPECT_EQ(receiver.try_receive().error().kind, runtime::BroadcastError::Kind::empty);
  // The staged copy of the body is gone too, although it was not moved into place.
  EXPECT_TRUE(fs::is_empty(vault.root / ".nimbrel" / "tmp"));
}

// Each block below is a case of its own: reserved paths, an empty body, an expected hash, a folder
// in the way, and a body that fails midway.
TEST_F(Store, WriteEdgeCases) {
  EXPECT_EQ(io_text(write("", "x").error()), "the vault root is a folder");
  for (const char* internal : {".nimbrel/tmp/a", ".nimbrel/versions/a", ".nimbrel/index.db-wal"}) {
    auto refused = write(internal, "x");
    EXPECT_EQ(refused.error(), io_kind(std::errc::permission_denied,
                                       std::string(internal) + " belongs to the store"));
  }
  // The refusal covers certain names under .nimbrel, not the folder as a whole.
  EXPECT_TRUE(write(".nimbrel/vault.yaml", "x"));

  auto empty = write("Folder/empty.md", "");
  ASSERT_TRUE(empty);
  // An empty body is a valid file, with the hash of zero bytes.
  EXPECT_EQ(empty->hash, contracts::hash_bytes(std::string_view()));

  // The right hash in upper case is refused too: the spelling has to match, not just the value.
  auto upper = std::string(contracts::hash_bytes(std::string_view("x")).as_str());
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  WriteIntent intent;
  intent.expected_hash = upper;
  EXPECT_FALSE(write("h.md", "x", intent));
  // A well-formed hash of other content is the case that answers HashMismatch. The body must be
  // checked before it is placed, since h.md may not appear on disk.
  intent.expected_hash = contracts::hash_bytes(std::string_view("y")).as_str();
  EXPECT_TRUE(write("h.md", "x", intent).error().is<StoreError::HashMismatch>());
  EXPECT_FALSE(fs::exists(vault.root / "h.md"));

  // A folder of the same name is in the way, and the write must not replace it.
  fs::create_directories(vault.root / "dir.md");
  EXPECT_FALSE(write("dir.md", "x"));

  // The body gives one good block and then an error. That error comes back unchanged, and the byte
  // already received stays neither under the final name nor in the staging folder.
  std::deque<StreamItem> failing;
  failing.emplace_back(ByteBlock{'a'});
  failing.emplace_back(std::unexpect, io_other("body broke"));
  auto broken = run(registry.write(vault_id, "b.md", memory_byte_stream(std::move(failing)), {}));
  EXPECT_EQ(broken.error(), io_other("body broke"));
  EXPECT_FALSE(fs::exists(vault.root / "b.md"));
  EXPECT_TRUE(fs::is_empty(vault.root / ".nimbrel" / "tmp"));
}

// A body of several blocks is stored whole and in order, its hash that of all its bytes.
TEST_F(Store, BodyOfSeveralBlocksIsStoredWhole) {
  // The empty block in the middle must not be taken for the end of the body. The whole is 6 + 0 +
  // 7 + 70000 + 4 = 70017 bytes.
  const std::vector<std::string> blocks = {"first ", "", "second ", std::string(70000, 'x'), "last"};
  std::deque<StreamItem> items;
  std::string whole;
  for (const auto& block : blocks) {
    items.emplace_back(ByteBlock(block.begin(), block.end()));
    whole += block;
  }
  auto written = run(registry.write(vault_id, "blocks.md", memory_byte_stream(std::move(items)), {}));
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(written->hash, contracts::hash_bytes(std::string_view(whole)));
  EXPECT_EQ(written->size, whole.size());
  EXPECT_EQ(read_file(vault.root / "blocks.md"), whole);
}

// Whatever the caller did, a path that breaks the shared rules reaches neither
// the disk nor the journal, whose pages would all fail to read from then on.
TEST_F(Store, EveryPathGivenMeetsThePathRules) {
  ASSERT_TRUE(write("a.md", "a"));
  using contracts::PathError;
  const auto invalid = [](PathError error) { return StoreError{StoreError::InvalidPath{std::move(error)}}; };
  // The path with a NUL is built with its length, 5; without it the string would stop at the NUL
  // and become the valid path "b".
  const std::vector<std::pair<std::string, StoreError>> cases = {
      {"/b.md", invalid(PathError{PathError::Absolute{}})},
      {std::string("b\0.md", 5), invalid(PathError{PathError::ControlChar{}})},
      {"x/../b.md", invalid(PathError{PathError::DotSegment{}})},
      {"x//b.md", invalid(PathError{PathError::EmptySegment{}})},
      {"notes/.b.md", invalid(PathError{PathError::HiddenSegment{".b.md"}})},
  };
  for (const auto& [bad, error] : cases) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(write(bad, "x").error(), error);
    EXPECT_EQ(read(bad).error(), error);
    EXPECT_EQ(run(registry.entry(vault_id, bad)).error(), error);
    EXPECT_EQ(run(registry.list(vault_id, bad, false)).error(), error);
    // A rename has two paths to check. The bad one is tried as target with an existing source,
    // then as source with a valid target.
    EXPECT_EQ(run(registry.rename(vault_id, "a.md", bad, {})).error(), error);
    EXPECT_EQ(run(registry.rename(vault_id, bad, "c.md", {})).error(), error);
    EXPECT_EQ(run(registry.remove(vault_id, bad, {})).error(), error);
  }
  auto page = run(registry.changes(vault_id, 0, 10));
  ASSERT_TRUE(page) << page.error().message();
  // Revision 1 is the write of a.md, so none of the attempts above was recorded.
  EXPECT_EQ(page->latest_rev, 1u);
  EXPECT_EQ(read("a.md")->second, "a");
  EXPECT_FALSE(fs::exists(vault.root / "b.md"));
}

// A decomposed name is kept, journaled and answered in its composed form.
TEST_F(Store, PathsAreUsedInTheirNormalForm) {
  // The first name spells é as "e" and the combining accent U+0301 (bytes CC 81), the second as
  // the single character U+00E9 (bytes C3 A9). They look alike but differ as bytes, 9 against 8.
  const std::string decomposed = "Cafe\xCC\x81.md", composed = "Caf\xC3\xA9.md";
  auto written = write(decomposed, "x");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(written->path, composed);
  EXPECT_EQ(read_file(vault.root / composed), "x");
  EXPECT_FALSE(fs::exists(vault.root / decomposed));
  EXPECT_EQ(run(registry.changes(vault_id, 0, 10))->changes.at(0).path, composed);
  // A caller that keeps using the decomposed spelling still reaches the file, because the path is
  // normalised on the way in for reads and renames too.
  EXPECT_EQ(read(decomposed)->first, *written);
  auto moved = run(registry.rename(vault_id, decomposed, "Notes/" + decomposed, {}));
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->path, "Notes/" + composed);
}

TEST_F(Store, IgnoredFilesStayOffTheJournal) {
  ASSERT_TRUE(write(".nimbrelignore", "*.log\n"));
  auto log = write("run.log", "abc");
  ASSERT_TRUE(log);
  // The file is written, but revision 0 says it has no place in the journal.
  EXPECT_EQ(log->rev, 0u);
  auto local = write(".nimbrel/ignore.local", "x\n");
  ASSERT_TRUE(local);
  // No pattern in .nimbrelignore matches this path; it is kept off the journal all the same.
  EXPECT_EQ(local->rev, 0u);
  EXPECT_EQ(run(registry.changes(vault_id, 0, 10))->latest_rev, 1u);
  auto entry = run(registry.entry(vault_id, "run.log"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->rev, 0u);
  // Without an index row the entry is made from the file on disk, hash included.
  EXPECT_EQ(entry->hash, contracts::hash_bytes(std::string_view("abc")));
  auto back = read("run.log");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->second, "abc");
  EXPECT_TRUE(*registry.is_ignored(vault_id, ".nimbrel/ignore.local"));
  // A leading slash makes this another string than the path the store uses, so it does not match.
  EXPECT_FALSE(*registry.is_ignored(vault_id, "/.nimbrel/ignore.local"));

  // Writing the shared rule file rescans: a file no longer ignored is indexed.
  auto rules = write(".nimbrelignore", "");
  ASSERT_TRUE(rules);
  // The rule file takes revision 2 first, and the rescan then records run.log as 3. Both have
  // happened when the write returns.
  EXPECT_EQ(rules->rev, 2u);
  EXPECT_EQ(run(registry.entry(vault_id, "run.log"))->rev, 3u);
}

TEST_F(Store, ReadEdgeCases) {
  ASSERT_TRUE(write("Notes/a.md", "a"));
  EXPECT_EQ(read("Notes").error(), io_kind(std::errc::is_a_directory, "Notes is a folder"));
  // The root's path is empty, so the message starts with the space that follows the name.
  EXPECT_EQ(io_text(read("").error()), " is a folder");
  // The store's own file is reported as missing, where a write to such a path is refused with a
  // message.
  EXPECT_EQ(read(".nimbrel/index.db").error(), not_found());
  write_file(vault.root / "outside-made.md", "new");
  // Being on disk is not enough: the file has no index row until a rescan.
  EXPECT_EQ(read("outside-made.md").error(), not_found());
  write_file(vault.root / "Notes" / "a.md", "changed");
  auto stale = read("Notes/a.md");
  ASSERT_TRUE(stale);
  // The entry comes from the index, which still has the 1 byte of "a", while the content comes
  // from the disk, 7 bytes by now. The two agree again after a rescan.
  EXPECT_EQ(stale->first.size, 1u);
  EXPECT_EQ(stale->second, "changed");
  fs::remove(vault.root / "Notes" / "a.md");
  // The index row is still there, so this not found comes from the missing file.
  EXPECT_EQ(read("Notes/a.md").error(), not_found());
  EXPECT_EQ(run(registry.read(*codec::Ulid::parse("01BX5ZZKBKACTAV9WEVGEMMVRZ"), "a.md")).error(),
            not_found());
}

TEST_F(Store, ReadFilesAnswersEachPathInOrder) {
  const std::string big(40000, 'b');  // several read buffers
  ASSERT_TRUE(write("Notes/a.md", "a"));
  ASSERT_TRUE(write("Notes/big.md", big));
  ASSERT_TRUE(write("Notes/empty.md", ""));
  write_file(vault.outside / "secret.md", "secret");
  fs::create_symlink(vault.outside / "secret.md", vault.root / "Notes" / "link.md");
  // Each path gets its own result at its own position, so a bad one does not fail the batch. The
  // limit holds for each file, not for the sum: "a" and the big file are 40001 bytes together, and
  // both are read under a limit of 40000.
  auto read = run(registry.read_files(
      vault_id, {"Notes/a.md", "Notes/missing.md", "Notes", "../x", ".nimbrel/index.db", "Notes/big.md", "Notes/empty.md",
                 "Notes/link.md"},
      40000));
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), 8u);
  EXPECT_EQ((*read)[0].value(), "a");
  EXPECT_EQ((*read)[1].error(), not_found());
  EXPECT_EQ(io_code_of((*read)[2].error()), std::errc::is_a_directory);
  EXPECT_TRUE((*read)[3].error().is<StoreError::InvalidPath>());
  EXPECT_EQ((*read)[4].error(), not_found());
  EXPECT_EQ((*read)[5].value(), big);
  EXPECT_EQ((*read)[6].value(), "");
  EXPECT_TRUE(is_symlink_refusal((*read)[7].error()));

  // One byte under the big file's size refuses that file alone; at exactly its size it was read.
  auto bounded = run(registry.read_files(vault_id, {"Notes/big.md", "Notes/a.md"}, 39999));
  ASSERT_TRUE(bounded);
  EXPECT_EQ(io_code_of((*bounded)[0].error()), std::errc::file_too_large);
  EXPECT_EQ((*bounded)[1].value(), "a");
  // An unknown vault fails the call as a whole, since there is no store to answer for single
  // paths.
  EXPECT_EQ(run(registry.read_files(*codec::Ulid::parse("01BX5ZZKBKACTAV9WEVGEMMVRZ"), {"Notes/a.md"}, 10)).error(),
            not_found());
}

// What a peer can plant where a batch expects files of one folder: a named pipe (never
// waited on), a link to a file or a folder outside, a folder. Each answers as a single read
// would, and the files around them are read.
TEST_F(Store, ReadFilesTakeOnlyRegularFilesInsideTheVault) {
  // The files are first written through the store so that they have index rows. Without a row a
  // path would be not found by the index, and what replaces it on disk below would not be tested.
  ASSERT_TRUE(write("Cal/a.ics", "a"));
  ASSERT_TRUE(write("Cal/pipe.ics", "p"));
  ASSERT_TRUE(write("Cal/link.ics", "l"));
  ASSERT_TRUE(write("Cal/dir.ics", "d"));
  ASSERT_TRUE(write("top.md", "top"));
  ASSERT_TRUE(write("Linked/b.ics", "b"));
  write_file(vault.outside / "secret.ics", "secret");
  fs::create_directories(vault.outside / "Linked");
  write_file(vault.outside / "Linked" / "b.ics", "secret b");
  fs::remove(vault.root / "Cal" / "pipe.ics");
  // Opening a named pipe for reading normally blocks until a writer comes, and none does here, so
  // a plain open would hang the test.
  ASSERT_EQ(::mkfifo((vault.root / "Cal" / "pipe.ics").c_str(), 0644), 0);
  fs::remove(vault.root / "Cal" / "link.ics");
  fs::create_symlink(vault.outside / "secret.ics", vault.root / "Cal" / "link.ics");
  fs::remove(vault.root / "Cal" / "dir.ics");
  fs::create_directory(vault.root / "Cal" / "dir.ics");
  fs::remove_all(vault.root / "Linked");
  // Here the link is the folder, not the file. Its target holds a b.ics too, so following the link
  // would succeed and give away "secret b".
  fs::create_directory_symlink(vault.outside / "Linked", vault.root / "Linked");
  // Cal/a.ics is asked for twice, with other folders between, and must be answered at both
  // positions.
  auto read = run(registry.read_files(
      vault_id, {"Cal/pipe.ics", "Cal/a.ics", "Cal/link.ics", "Cal/dir.ics", "top.md", "Linked/b.ics", "Cal/a.ics"}, 100));
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->size(), 7u);
  EXPECT_EQ((*read)[0].error(), not_found());
  EXPECT_EQ((*read)[1].value(), "a");
  EXPECT_TRUE(is_symlink_refusal((*read)[2].error()));
  EXPECT_EQ(io_code_of((*read)[3].error()), std::errc::is_a_directory);
  EXPECT_EQ((*read)[4].value(), "top");
  EXPECT_TRUE(is_symlink_refusal((*read)[5].error()));
  EXPECT_EQ((*read)[6].value(), "a");
}

// Patterns are values: quotes and GLOB's own characters in them match as GLOB reads them.
TEST_F(Store, FilesMatchingGivesPathsAndSizesInByteOrder) {
  // Each file's content is its own path, so its size is the length of the path: 9 for "Cal/a.ics",
  // 20 for "X/shared/Cal/T/c.ics".
  for (const char* path : {"Cal/b.ics", "Cal/a.ics", "X/shared/Cal/T/c.ics", "Calx/d.ics", "cal/e.ics", "it's/f.md"})
    ASSERT_TRUE(write(path, path));
  using Files = std::vector<PathAndSize>;
  // GLOB's star also matches slashes, so "Cal*" reaches into the folder Cal, and its letters are
  // case-sensitive, which leaves out cal/e.ics. "/" sorts before "x", so Cal/b.ics precedes
  // Calx/d.ics. An empty pattern list matches nothing rather than everything.
  const struct {
    std::vector<std::string> patterns;
    Files files;
  } cases[] = {
      {{"Cal/*", "*/shared/Cal/*"}, {{"Cal/a.ics", 9}, {"Cal/b.ics", 9}, {"X/shared/Cal/T/c.ics", 20}}},
      {{"Cal*"}, {{"Cal/a.ics", 9}, {"Cal/b.ics", 9}, {"Calx/d.ics", 10}}},
      {{"it's/*"}, {{"it's/f.md", 9}}},
      {{"' OR 1=1 --"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    auto files = run(registry.files_matching(vault_id, c.patterns));
    ASSERT_TRUE(files) << files.error().message();
    EXPECT_EQ(*files, c.files) << (c.patterns.empty() ? "" : c.patterns[0]);
  }
}

TEST_F(Store, ALinkInsideTheVaultNeverLeadsOutOfIt) {
  write_file(vault.outside / "secret.md", "secret");
  fs::create_directory_symlink(vault.outside, vault.root / "link");
  EXPECT_FALSE(write("link/new.md", "x"));
  EXPECT_FALSE(fs::exists(vault.outside / "new.md"));
  // An ignored file has no index row and is looked up on disk directly, so the refusal of links
  // has to hold on that way as well.
  fs::create_symlink(vault.outside / "secret.md", vault.root / "ignored.log");
  ASSERT_TRUE(write(".nimbrelignore", "*.log\n"));
  EXPECT_FALSE(run(registry.entry(vault_id, "ignored.log")));
  EXPECT_FALSE(read("ignored.log"));
  EXPECT_FALSE(read("link/secret.md"));
}

TEST_F(Store, FolderEntriesAreMadeUpFromTheFilesBelow) {
  ASSERT_TRUE(write("A/x.md", "x"));       // rev 1
  ASSERT_TRUE(write("A/B/C/z.md", "z"));   // rev 2
  ASSERT_TRUE(write("A/B/y.md", "y"));     // rev 3
  ASSERT_TRUE(write("A-old.md", "o"));     // rev 4
  auto flat = run(registry.list(vault_id, "A", false));
  ASSERT_TRUE(flat);
  EXPECT_EQ(paths(*flat), (std::vector<std::string>{"A/B/", "A/x.md"}));
  // A folder's revision is the highest below it: A/B holds 2 and 3 and gets 3, while A/B/C gets 2.
  EXPECT_EQ((*flat)[0].rev, 3u);
  auto deep = run(registry.list(vault_id, "A", true));
  ASSERT_TRUE(deep);
  EXPECT_EQ(paths(*deep), (std::vector<std::string>{"A/B/", "A/B/C/", "A/B/C/z.md", "A/B/y.md", "A/x.md"}));
  EXPECT_EQ((*deep)[1].rev, 2u);
  auto root = run(registry.list(vault_id, "", false));
  // By bytes alone "A-old.md" would precede the paths under "A/", since "-" is below "/". The
  // folder sorts by its name "A", without the slash, and comes first.
  EXPECT_EQ(paths(*root), (std::vector<std::string>{"A/", "A-old.md"}));
  // A file cannot be listed; it answers like a name that does not exist.
  EXPECT_EQ(run(registry.list(vault_id, "A/x.md", false)).error(), not_found());
  EXPECT_EQ(run(registry.list(vault_id, "Nope", false)).error(), not_found());
  auto folder = run(registry.entry(vault_id, "A/B"));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->is_dir);
  EXPECT_EQ(folder->rev, 3u);
  // One level equals the recursive list's direct children, entries and all, also for names
  // whose bytes differ from their characters.
  ASSERT_TRUE(write("\u00c4 b/\u00e9t\u00e9/n.md", "n"));
  ASSERT_TRUE(write("\u00c4 b/z.md", "z"));
  // "0" is the byte right after "/", so A0/w.md is the closest neighbour above the paths under
  // "A/" and must not slip into that folder.
  ASSERT_TRUE(write("A0/w.md", "w"));
  for (const std::string top : {"", "A", "A/B", "\u00c4 b"}) {
    auto one = run(registry.list(vault_id, top, false));
    auto all = run(registry.list(vault_id, top, true));
    ASSERT_TRUE(one && all) << top;
    std::vector<Entry> direct;
    // Skips the folder's name and its slash. For "A/B" the cut is 4: "A/B/y.md" has no slash from
    // there on and is a direct child, "A/B/C/z.md" has one and is not. The size is in bytes, so "Ä
    // b" counts 4 and cuts at 5.
    const std::size_t cut = top.empty() ? 0 : top.size() + 1;
    for (const Entry& e : *all) {
      if (e.path.find('/', cut) == std::string::npos) direct.push_back(e);
    }
    EXPECT_EQ(*one, direct) << top;
  }
  // Entries go by their names' bytes: the folder "A/B" before "A/B-x" and "A/B.md", its
  // files after theirs.
  ASSERT_TRUE(write("A/B.md", "b"));       // rev 8
  ASSERT_TRUE(write("A/B-x/q.md", "q"));   // rev 9
  auto mixed = run(registry.list(vault_id, "A", true));
  ASSERT_TRUE(mixed);
  // The bytes "-", "." and "/" follow one another in that order, so A/B-x and A/B.md come between
  // the folder A/B and the files below it. A folder's contents therefore need not stand next to
  // it.
  EXPECT_EQ(paths(*mixed), (std::vector<std::string>{"A/B/", "A/B-x/", "A/B-x/q.md", "A/B.md", "A/B/C/", "A/B/C/z.md",
                                                     "A/B/y.md", "A/x.md"}));
  // A/B.md, at revision 8, is a sibling and does not raise the folder's revision.
  EXPECT_EQ((*mixed)[0].rev, 3u);
  EXPECT_EQ((*mixed)[1].rev, 9u);
}

TEST_F(Store, RegistryBookkeeping) {
  const auto other = *codec::Ulid::parse("01BX5ZZKBKACTAV9WEVGEMMVRZ");
  EXPECT_EQ(registry.get(other).error(), not_found());
  EXPECT_EQ(registry.close(other).error(), not_found());
  EXPECT_EQ(registry.open_ids(), std::vector<codec::Ulid>{vault_id});
  EXPECT_EQ(*registry.root(vault_id), vault.root);
  ASSERT_TRUE(registry.close(vault_id));
  EXPECT_EQ(registry.get(vault_id).error(), not_found());
  auto closed = registry.subscribe(vault_id);
  // Subscribing to a vault that is not open gives a receiver that is closed from the start, not an
  // error.
  EXPECT_EQ(closed.try_receive().error().kind, runtime::BroadcastError::Kind::closed);
}

TEST_F(Store, APoisonedRegistryLock) {
  // The exception leaves the scope while the write lock is held, and that marks the lock as
  // poisoned for later users.
  EXPECT_THROW(
      {
        auto lock = registry.stores_for_test().write();
        throw std::runtime_error("boom");
      },
      std::runtime_error);
  EXPECT_EQ(registry.get(vault_id).error(), io_other("store lock poisoned"));
  EXPECT_EQ(write("a.md", "x").error(), io_other("store lock poisoned"));
  // The list of ids has no way to carry an error, so it comes back empty although the vault was
  // not closed.
  EXPECT_TRUE(registry.open_ids().empty());
}

TEST_F(Store, APoisonedIndexLock) {
  auto store = *registry.get(vault_id);
  // The callback runs under the index lock, so its exception poisons the lock of this one store;
  // the registry still finds the store.
  EXPECT_THROW(store->index->with_connection([](sqlite::Connection&) { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(write("a.md", "x").error(), io_other("index.db lock poisoned"));
  // Even the entry of the root needs the index, because folders are made up from its rows.
  EXPECT_EQ(run(registry.entry(vault_id, "")).error(), io_other("index.db lock poisoned"));
}

TEST_F(Store, TheByteStreamEndsOnlyAtAnEmptyRead) {
  // The sizes sit around the block limit: nothing, exactly one block, and one byte more. They must
  // give 0, 1 and 2 blocks.
  for (std::size_t size : {std::size_t{0}, file_block_size, file_block_size + 1}) {
    write_file(vault.root / "f.bin", std::string(size, 'q'));
    // The folder's descriptor belongs to a temporary that lives to the end of this statement, long
    // enough for the file to be opened beneath it.
    auto fd = open_file_beneath(open_vault_folder(vault.root)->get(), "f.bin", O_RDONLY);
    ASSERT_TRUE(fd);
    auto stream = file_byte_stream(std::move(*fd), pool);
    std::vector<std::size_t> blocks;
    for (;;) {
      auto item = run(stream->next());
      // No item means the end of the stream; a read error would be an item holding an error and
      // fails the assertion below.
      if (!item) break;
      ASSERT_TRUE(*item);
      blocks.push_back((*item)->size());
    }
    std::size_t total = 0;
    for (auto b : blocks) total += b;
    EXPECT_EQ(total, size);
    // For a file of exactly one block the next read finds nothing and ends the stream; it must not
    // come out as an extra empty block.
    EXPECT_EQ(blocks.size(), size == 0 ? 0u : size == file_block_size ? 1u : 2u) << size;
  }
}

}  // namespace
}  // namespace nimbrel::vaultstore
