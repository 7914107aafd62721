// Debian's SQLite carries FTS5; the search code relies on MATCH, bm25 with
// column weights, snippet and the plain SQLITE_ERROR of a bad query.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/sqlite/connection.h"

namespace nimbrel::sqlite {
namespace {

TEST(Fts5, MatchRanksByBm25AndSnippets) {
  auto conn = Connection::open(":memory:", bare_options());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec(
      "CREATE TABLE docs(id INTEGER PRIMARY KEY, title TEXT NOT NULL, body TEXT NOT NULL);"
      "CREATE VIRTUAL TABLE docs_fts USING fts5(title, body, content='docs', content_rowid='id',"
      "  tokenize='unicode61 remove_diacritics 2');"
      "INSERT INTO docs VALUES"
      "  (1, 'Groceries', 'buy milk and bread at the caf\xC3\xA9 on the corner'),"
      "  (2, 'Caf\xC3\xA9 list', 'places to visit'),"
      "  (3, 'Travel', 'trains, planes and nothing else');"
      "INSERT INTO docs_fts(rowid, title, body) SELECT id, title, body FROM docs;"));

  auto stmt = conn->prepare_cached(
      "SELECT d.id, bm25(docs_fts, ?1, ?2) AS score, snippet(docs_fts, 1, ?3, ?4, '\xE2\x80\xA6', ?5)"
      " FROM docs_fts JOIN docs d ON d.id = docs_fts.rowid"
      " WHERE docs_fts MATCH ?6 ORDER BY score, d.id");
  ASSERT_TRUE(stmt) << stmt.error().message();
  ASSERT_TRUE(stmt->bind_all(10.0, 1.0, "[", "]", 4, "cafe"));

  std::vector<std::int64_t> ids;
  std::vector<std::string> snippets;
  while (true) {
    auto row = stmt->step();
    ASSERT_TRUE(row) << row.error().message();
    if (!*row) break;
    ids.push_back(*stmt->column<std::int64_t>(0));
    EXPECT_LT(*stmt->column<double>(1), 0.0);  // bm25: more relevant is more negative
    snippets.push_back(*stmt->column<std::string>(2));
  }
  // Diacritics folded; the title hit outweighs the body hit.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(snippets[1], "\xE2\x80\xA6the [caf\xC3\xA9] on the\xE2\x80\xA6");
  EXPECT_EQ(snippets[0], "places to visit");  // no match in the body column
}

TEST(Fts5, SyntaxErrorIsPlainSqliteErrorWhileStepping) {
  auto conn = Connection::open(":memory:", bare_options());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("CREATE VIRTUAL TABLE f USING fts5(body); INSERT INTO f VALUES ('x');"));
  auto stmt = conn->prepare("SELECT rowid FROM f WHERE f MATCH ?1");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind(1, "\"unclosed"));
  auto row = stmt->step();
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().code, SQLITE_ERROR);
  EXPECT_EQ(row.error().message(), "unterminated string");
}

}  // namespace
}  // namespace nimbrel::sqlite
