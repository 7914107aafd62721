/*
 * Writes pages straight into the index with index_page and remove_indexed_page, without a store or
 * journal, and reads the rows back with SQL. Further tests open the same database file again,
 * inspect its schema through the sqlite3 program and try a file that is no database. Page rows,
 * section rows and full-text entries have to change together, so several tests end with the health
 * check.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "libs/search/page_index.h"
#include "libs/search/tests/search_fixture.h"

namespace nimbrel::search {
namespace {

using testing::number;
using testing::texts;

class PageIndex : public testing::SearchFixture {
 protected:
  const std::string vault = testing::vault_a.to_string();

  // A failure is recorded but does not stop the test, so the checks after the call still run.
  void put_page(const std::string& path, const std::string& text) {
    index->with_connection([&](sqlite::Connection& db) {
      auto done = index_page(db, vault, path, text);
      EXPECT_TRUE(done) << done.error().message();
    });
  }
  void remove(const std::string& path) {
    index->with_connection([&](sqlite::Connection& db) {
      auto done = remove_indexed_page(db, vault, path);
      EXPECT_TRUE(done) << done.error().message();
    });
  }
  // A failed query gives -1, which cannot pass for a real count.
  std::int64_t count(const std::string& table) { return number(*index, "SELECT count(*) FROM " + table); }

};

const std::string garden =
    "---\ntype: note\ntags: [plants]\n---\nIntro words.\n# Tomatoes\nSun and water.\n## Compost\nFeeds the soil.\n";

TEST_F(PageIndex, PageRowAndSectionRows) {
  // The title comes from the path, since the front matter has none. fm_area is wrapped in coalesce
  // because in SQL joining anything with NULL gives NULL, which would hide the whole row.
  put_page("Notes/Garden.md", garden);
  EXPECT_EQ(texts(*index, "SELECT vault || '|' || title || '|' || kind || '|' || fm_type || '|' || fm_tags || '|' ||"
                           " coalesce(fm_area, 'NULL') FROM search_pages"),
            std::vector<std::string>{vault + "|Garden|note|note|[\"plants\"]|NULL"});
  EXPECT_EQ(texts(*index, "SELECT coalesce(heading, 'NULL') || '|' || level || '|' || part || '|' || start_line ||"
                           " '|' || end_line || '|' || words || '|' || body || '|' || title FROM search_sections"
                           " ORDER BY id"),
            (std::vector<std::string>{"NULL|0|0|5|5|2|Intro words.|Garden", "Tomatoes|1|0|6|7|3|Sun and water.|Garden",
                                      "Compost|2|0|8|9|3|Feeds the soil.|Garden"}));
  testing::expect_healthy(*index);
}

TEST_F(PageIndex, IndexingAgainReplacesAndRemovingIsQuiet) {
  put_page("a.md", garden);
  // The same text a second time must not add rows: still one page with its three sections.
  put_page("a.md", garden);
  EXPECT_EQ(count("search_pages"), 1);
  EXPECT_EQ(count("search_sections"), 3);
  // The shorter text has one section, so the other two rows and their full-text entries, "soil"
  // among them, have to go.
  put_page("a.md", "# Only\nshorter now\n");
  EXPECT_EQ(count("search_sections"), 1);
  EXPECT_EQ(number(*index, "SELECT count(*) FROM search_fts WHERE search_fts MATCH 'soil'"), 0);
  EXPECT_EQ(number(*index, "SELECT count(*) FROM search_fts WHERE search_fts MATCH 'shorter'"), 1);

  // Removing a page that was not indexed must succeed; the helper reports any error.
  remove("never.md");
  remove("a.md");
  EXPECT_EQ(count("search_pages"), 0);
  EXPECT_EQ(count("search_sections"), 0);
  EXPECT_EQ(number(*index, "SELECT count(*) FROM search_fts WHERE search_fts MATCH 'shorter'"), 0);
  testing::expect_healthy(*index);
}

TEST_F(PageIndex, PathsThatAreNoPagesLeaveNoRows) {
  // index_page applies the page rule itself and reports success for a path it skips, so a caller
  // need not filter first.
  put_page("image.png", "# Not a page\nwords\n");
  put_page(".nimbrel/x.md", "# Hidden\nwords\n");
  EXPECT_EQ(count("search_pages"), 0);
  EXPECT_EQ(count("search_sections"), 0);
}

// The body is one blank line. A preamble without words makes no section, but the page row is still
// written.
TEST_F(PageIndex, FrontMatterOnlyPageHasAPageRowAndNoSections) {
  put_page("empty.md", "---\ntitle: x\n---\n\n");
  EXPECT_EQ(count("search_pages"), 1);
  EXPECT_EQ(count("search_sections"), 0);
}

TEST_F(PageIndex, SchemaIsCreatedOnceAndKept) {
  put_page("a.md", garden);
  EXPECT_EQ(texts(*index, "SELECT v FROM search_fts_config WHERE k = 'automerge'"),
            std::vector<std::string>{std::to_string(search_fts_automerge)});
  // The index is closed first, so that opening it below is a true reopening and not a second
  // handle beside the first.
  index.reset();
  // Another connection's data_version moves when anyone else commits: opening
  // the existing file again must write nothing.
  auto watcher = sqlite::Connection::open(file, sqlite::bare_options());
  ASSERT_TRUE(watcher);
  // SQLite does not count a connection's own commits in its data_version, so the watcher has to be
  // a connection that the index does not use.
  auto data_version = [&] {
    auto s = watcher->prepare("PRAGMA data_version");
    EXPECT_TRUE(s && s->step());
    return s ? s->column_int64(0).value_or(-1) : -1;
  };
  const std::int64_t before = data_version();
  index = open_index(file);  // the script runs again on the existing file
  EXPECT_EQ(data_version(), before);
  EXPECT_EQ(count("search_pages"), 1);
  EXPECT_EQ(texts(*index, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // The synchronous setting belongs to the connection and is not stored in the file, so it must be
  // set at each opening; WAL mode and user_version persist in the file.
  EXPECT_EQ(texts(*index, "PRAGMA synchronous"), std::vector<std::string>{"1"});  // NORMAL
  EXPECT_EQ(texts(*index, "PRAGMA user_version"), std::vector<std::string>{std::to_string(search_schema_level)});

  // A database from before the level was kept: the script and the setting run once more.
  index.reset();
  // A user_version of 0 is what a database reports when none was set. Removing the automerge row
  // as well shows below that the setting is written again and not merely left over.
  ASSERT_TRUE(watcher->exec("PRAGMA user_version = 0; DELETE FROM search_fts_config WHERE k = 'automerge'"));
  index = open_index(file);
  EXPECT_EQ(texts(*index, "SELECT v FROM search_fts_config WHERE k = 'automerge'"),
            std::vector<std::string>{std::to_string(search_fts_automerge)});
  EXPECT_EQ(texts(*index, "PRAGMA user_version"), std::vector<std::string>{std::to_string(search_schema_level)});
  // Running the script over a filled database must keep its rows.
  EXPECT_EQ(count("search_pages"), 1);
}

TEST_F(PageIndex, SchemaAsSqliteReadsIt) {
  if (!testing::have_sqlite3()) GTEST_SKIP() << "sqlite3 is not installed";
  // Column name, declared type, NOT NULL, default, position in the primary key.
  auto columns = [&](const std::string& table) {
    std::vector<std::string> out;
    for (const auto& row : testing::sqlite3_json(
             file, "SELECT name, type, \"notnull\", coalesce(dflt_value, '-') AS dflt, pk FROM pragma_table_info('" +
                       table + "')")) {
      // For example, "rev INTEGER 1 - 0" is a NOT NULL column without a default that is not part
      // of the primary key.
      out.push_back(row["name"].get<std::string>() + " " + row["type"].get<std::string>() + " " +
                    std::to_string(row["notnull"].get<int>()) + " " + row["dflt"].get<std::string>() + " " +
                    std::to_string(row["pk"].get<int>()));
    }
    return out;
  };
  // The vault column shows 0 for NOT NULL because in an ordinary SQLite table a primary key other
  // than INTEGER does not imply it.
  EXPECT_EQ(columns("search_state"), (std::vector<std::string>{"vault TEXT 0 - 1", "rev INTEGER 1 - 0"}));
  EXPECT_EQ(columns("search_pages"),
            (std::vector<std::string>{"vault TEXT 1 - 1", "path TEXT 1 - 2", "title TEXT 1 - 0", "kind TEXT 1 - 0",
                                      "fm_type TEXT 0 - 0", "fm_area TEXT 0 - 0", "fm_tags TEXT 1 '[]' 0",
                                      "fm_updated TEXT 0 - 0"}));
  EXPECT_EQ(columns("search_sections"),
            (std::vector<std::string>{"id INTEGER 0 - 1", "vault TEXT 1 - 0", "path TEXT 1 - 0", "title TEXT 1 - 0",
                                      "heading TEXT 0 - 0", "level INTEGER 1 - 0", "part INTEGER 1 - 0",
                                      "start_line INTEGER 1 - 0", "end_line INTEGER 1 - 0", "words INTEGER 1 - 0",
                                      "body TEXT 1 - 0"}));
  // FTS5 columns have no declared type, which leaves two spaces after the name.
  EXPECT_EQ(columns("search_fts"), (std::vector<std::string>{"title  0 - 0", "heading  0 - 0", "body  0 - 0"}));

  auto index_columns = testing::sqlite3_json(file, "SELECT name FROM pragma_index_info('search_sections_page')");
  // The array compares in order: vault has to come before path for lookups by vault alone to use
  // the index.
  EXPECT_EQ(index_columns, nlohmann::json::parse(R"([{"name":"vault"},{"name":"path"}])"));
  auto fts = testing::sqlite3_json(file, "SELECT sql FROM sqlite_schema WHERE name = 'search_fts'");
  ASSERT_EQ(fts.size(), 1u);
  const std::string sql = fts[0]["sql"];
  // sqlite_schema keeps the text of the CREATE statement, so a change of spacing in the script
  // fails these searches too.
  EXPECT_NE(sql.find("content='search_sections', content_rowid='id'"), std::string::npos) << sql;
  EXPECT_NE(sql.find("tokenize='unicode61 remove_diacritics 2'"), std::string::npos) << sql;
}

TEST_F(PageIndex, SchemaFailureIsAnIndexError) {
  const auto junk = folder.path() / "junk.db";
  // The stream is a temporary that closes at the end of this statement, so all 4096 bytes are in
  // the file before SQLite opens it.
  std::ofstream(junk) << std::string(4096, 'x');
  auto connection = sqlite::Connection::open(junk, sqlite::bare_options());
  // Opening succeeds because SQLite does not read the header until the first statement needs it;
  // the error appears when the schema is set up.
  ASSERT_TRUE(connection);
  auto handle = init_search_schema(std::move(*connection));
  ASSERT_FALSE(handle);
  EXPECT_TRUE(handle.error().is<SearchError::Index>());
  EXPECT_EQ(handle.error().message(), "index: file is not a database");
}

}  // namespace
}  // namespace nimbrel::search
