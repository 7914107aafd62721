// The catch-up against a real vault store: a mixed run of writes, renames and
// deletes, and a store whose index is rebuilt under a new journal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "libs/search/catch_up.h"
#include "libs/search/tests/search_fixture.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/sqlite/database_files.h"

namespace nimbrel::search {
namespace {

using testing::number;
using testing::texts;
namespace fs = std::filesystem;

// Changes made through the registry reach the store's journal, which the catch-up follows.
// Deleting a file straight from root leaves the journal naming a page the disk no longer has, and
// the tests use that on purpose.
class StoreCatchUp : public testing::SearchFixture {
 protected:
  void SetUp() override {
    fs::create_directories(root);
    open_store();
  }

  // Also called after registry.close, to attach a fresh store over the same folder. A failed
  // ASSERT ends only this helper, but when it happens under SetUp gtest does not run the test
  // body.
  void open_store() {
    auto opened = vaultstore::open_store(root, testing::vault_a);
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(registry.insert(testing::vault_a, opened->store));
  }

  void write(const std::string& path, const std::string& text) {
    auto done = run(registry.write(testing::vault_a, path, vaultstore::bytes_stream(text), {}));
    ASSERT_TRUE(done) << path << ": " << done.error().message();
  }
  void rename(const std::string& from, const std::string& to) {
    auto done = run(registry.rename(testing::vault_a, from, to, {}));
    ASSERT_TRUE(done) << from << ": " << done.error().message();
  }
  void remove(const std::string& path) {
    auto done = run(registry.remove(testing::vault_a, path, {}));
    ASSERT_TRUE(done) << path << ": " << done.error().message();
  }
  // Demands success, so a test that expects the catch-up to fail calls catch_up_search_index
  // itself.
  void catch_up() {
    auto reached = run(catch_up_search_index(pool, index, registry, testing::vault_a));
    ASSERT_TRUE(reached) << reached.error().message();
  }

  // The Markdown files the store holds, and the pages the index holds.
  std::vector<std::string> store_pages() {
    std::vector<std::string> out;
    auto entries = run(registry.list(testing::vault_a, "", true));
    // EXPECT, because ASSERT needs a function returning void; a failed listing then counts as an
    // empty one.
    EXPECT_TRUE(entries);
    for (const auto& e : entries.value_or(std::vector<contracts::Entry>{})) {
      // The dot test looks at the start of the whole path, so it leaves out the store's own
      // .nimbrel folder at the root.
      if (!e.is_dir && e.path.ends_with(".md") && !e.path.starts_with(".")) out.push_back(e.path);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> indexed_pages() { return texts(*index, "SELECT path FROM search_pages ORDER BY path"); }
  // Counts matching rows, one for each section, not occurrences. The word is spliced into the SQL
  // as it is, so it must be a single plain word without quotes.
  std::int64_t matches(const std::string& word) {
    return number(*index, "SELECT count(*) FROM search_fts WHERE search_fts MATCH '" + word + "'");
  }

  fs::path root = folder.path() / "vault";
  // Uses the pool of the fixture base, which is built before this member and destroyed after it.
  vaultstore::StoreRegistry registry{pool};
};

// The word stands once in each of three sections: the intro, Part one and Part two. One page
// therefore adds 3 to matches(word).
std::string page(int i, const std::string& word) {
  return "---\ntags: [t" + std::to_string(i) + "]\n---\nIntro " + word + "\n# Part one\n" + word + " body " +
         std::to_string(i) + "\n## Part two\nmore " + word + " text\n";
}

TEST_F(StoreCatchUp, MixedRunKeepsTheFullTextIndexWhole) {
  for (int i = 0; i < 12; ++i) write("notes/n" + std::to_string(i) + ".md", page(i, "apple"));
  write("notes/readme.txt", "plain");
  catch_up();
  // The old rows of n0 to n3 must go with the rewrite, or "apple" would count 12 too many at the
  // end.
  for (int i = 0; i < 4; ++i) write("notes/n" + std::to_string(i) + ".md", page(i, "banana"));
  rename("notes/n4.md", "notes/renamed4.md");
  // Losing the .md ending takes the page out of the index although the file stays in the store.
  rename("notes/n5.md", "notes/n5.txt");
  remove("notes/n6.md");
  catch_up();
  fs::create_directories(root / "box");
  for (int i = 0; i < 3; ++i) write("box/b" + std::to_string(i) + ".md", page(100 + i, "cherry"));
  // The writes before this are journalled under box, where nothing is left by the time the
  // catch-up reads them.
  rename("box", "crate");
  write("crate/b0.md", page(100, "banana"));
  rename("notes/n7.md", "notes/n7b.md");
  // There and back within one run: n7 must end up indexed once, under its first name.
  rename("notes/n7b.md", "notes/n7.md");
  catch_up();
  remove("crate");
  // With crate removed, n8 is the only page left with "cherry", hence the 3 below.
  write("notes/n8.md", page(8, "cherry"));
  remove("notes/n9.md");
  catch_up();

  EXPECT_EQ(indexed_pages(), store_pages());
  EXPECT_EQ(matches("apple"), 3 * 4);  // renamed4, n7, n10 and n11, three sections each
  EXPECT_EQ(matches("banana"), 3 * 4);
  EXPECT_EQ(matches("cherry"), 3);
  testing::expect_healthy(*index);

  if (!testing::have_sqlite3()) GTEST_SKIP() << "sqlite3 is not installed";
  auto checked = nimbrel::testing::program_output(
      {"sqlite3", file.string(), "PRAGMA integrity_check; INSERT INTO search_fts(search_fts, rank) VALUES('integrity-check', 1);"});
  ASSERT_TRUE(checked) << "sqlite3 found the index damaged";
  EXPECT_EQ(*checked, "ok\n");
}

TEST_F(StoreCatchUp, PagesAreReadFromTheFolderAsTheStoreGivesThem) {
  write("a.md", page(1, "apple"));
  write("gone.md", page(2, "apple"));
  // A lone E9 byte is not valid UTF-8; the page is still indexed, with U+FFFD in its place.
  write("odd.md", "caf\xE9 apple");
  write("b.md", page(3, "apple"));
  // Behind the store's back: the journal still names the pages as written.
  fs::remove(root / "gone.md");
  catch_up();
  EXPECT_EQ(indexed_pages(), (std::vector<std::string>{"a.md", "b.md", "odd.md"}));
  EXPECT_EQ(texts(*index, "SELECT body FROM search_sections WHERE path = 'odd.md'"),
            std::vector<std::string>{"caf\uFFFD apple"});

  // A page that became a folder is the store's read error, as it always was.
  write("later.md", page(4, "apple"));
  fs::remove(root / "later.md");
  fs::create_directories(root / "later.md");
  auto reached = run(catch_up_search_index(pool, index, registry, testing::vault_a));
  EXPECT_FALSE(reached);
}

TEST_F(StoreCatchUp, RebuiltStoreIndexIsFollowedAnew) {
  for (int i = 0; i < 8; ++i) write("n" + std::to_string(i) + ".md", page(i, "apple"));
  catch_up();
  ASSERT_EQ(indexed_pages().size(), 8u);

  // The copy closes, its index goes, and the disk changes before it reopens.
  ASSERT_TRUE(registry.close(testing::vault_a));
  ASSERT_TRUE(sqlite::remove_database_files(root / ".nimbrel" / "index.db"));
  fs::remove(root / "n0.md");
  fs::remove(root / "n1.md");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // store opens.
  std::ofstream(root / "n2.md") << page(2, "durian");
  open_store();

  // The search index still holds all eight pages, and the deletions happened while no store was
  // open to journal them. n0 and n1 must go all the same.
  catch_up();
  EXPECT_EQ(indexed_pages(), store_pages());
  EXPECT_EQ(indexed_pages().size(), 6u);
  EXPECT_EQ(matches("durian"), 3);
  // n3 to n7 keep their text, five pages of three sections.
  EXPECT_EQ(matches("apple"), 3 * 5);
  testing::expect_healthy(*index);
}

}  // namespace
}  // namespace nimbrel::search
