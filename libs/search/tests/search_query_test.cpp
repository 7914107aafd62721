/*
 * Checks keyword search over SQLite FTS5 indexes at two levels: through search_indexes, which
 * takes index handles, a vault filter and an access check, and through run_search_query, which
 * ranks one page of rows on a single connection. SetUp fills one index with five small pages, and
 * tests that need other contents open further database files in the same folder. Expected values
 * come from the page texts, from the sqlite3 tool, from FTS5's own bm25 or from a second run by
 * another route. One ordering rule runs through the tests: higher score first, then handle order
 * between indexes, then section id within an index.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "libs/search/match_expression.h"
#include "libs/search/page_index.h"
#include "libs/search/rank_function.h"
#include "libs/search/search_indexes.h"
#include "libs/search/tests/search_fixture.h"

namespace nimbrel::search {
namespace {

using testing::exec;

// Lets every path through except those it names; counts the questions.
class Access final : public AccessCheck {
 public:
  bool allows(const codec::Ulid&, std::string_view path, bool write) const override {
    ++asked;
    // Searching only reads, so a question about write access is itself a failure.
    EXPECT_FALSE(write);
    return !refused(path);
  }
  std::function<bool(std::string_view)> refused = [](std::string_view) { return false; };
  // Mutable because allows() is const, and atomic so that questions from several threads would all
  // be counted.
  mutable std::atomic<int> asked{0};
};

// The words are placed with care: "water", "onion" and "salad" each occur in one section only, and
// Tomatoes.md has its word in the file name but not in the body. The body of Long.md runs to 32
// words, more than the 24 tokens a snippet may hold, so its snippet has to be cut. Changing a text
// can change hit counts and ranks in many tests below.
const std::vector<std::pair<std::string, std::string>> fixture_pages = {
    {"Notes/Garden.md",
     "---\ntype: plan\narea: home\ntags: [plants, outdoor]\nupdated: 2024-05-01\n---\n"
     "# Tomatoes\nTomatoes need sun and water every day.\n\n"
     "## Compost\nCompost feeds the soil; tomatoes love it.\n"},
    {"Sources/Paper.md", "# Soil science\nA study of soil and compost in gardens.\n"},
    {"Recipes.md", "Tomato soup: tomatoes, onion, garlic.\n# Garden salad\nLettuce from the garden.\n"},
    {"Tomatoes.md", "Nothing about that here.\n"},
    {"Long.md", "# Essay\nThe tomatoes grew slowly while the long summer went on and on, day after day,\n"
                "with rain and wind and sun, until at last, late in August, the first red ones appeared.\n"},
};

class SearchQueries : public testing::SearchFixture {
 protected:
  // One transaction around the inserts makes SQLite commit once instead of once for each page. The
  // commit must come before any test that reads the file through another connection or process,
  // which would not see uncommitted rows.
  void SetUp() override {
    exec(*index, "BEGIN");
    for (const auto& [path, text] : fixture_pages) add(*index, testing::vault_a, path, text);
    exec(*index, "COMMIT");
  }

  static void add(SearchIndex& target, const codec::Ulid& vault, const std::string& path, const std::string& text) {
    target.with_connection([&](sqlite::Connection& db) {
      auto done = index_page(db, vault.to_string(), path, text);
      EXPECT_TRUE(done) << done.error().message();
    });
  }

  // An empty vault list means no vault filter, not "no vaults". The shared access object goes
  // along with the query, so a test can steer and count the checks from outside.
  Result<std::vector<SearchHit>, SearchError> search(std::vector<SearchIndexHandle> handles, SearchQuery query,
                                                     std::vector<codec::Ulid> vaults = {}) {
    return run(search_indexes(pool, std::move(handles), std::move(vaults), access, std::move(query)));
  }
  // A failed search is recorded as a test failure and becomes an empty list, so callers can go on
  // without testing for an error.
  std::vector<SearchHit> hits(const std::string& q, std::uint64_t limit = 50, SearchKind kind = SearchKind::any) {
    auto found = search({index}, {q, limit, kind, SearchMode::keyword});
    EXPECT_TRUE(found) << found.error().message();
    return found.value_or(std::vector<SearchHit>{});
  }
  // Joins path and heading as in "Notes/Garden.md#Compost". A hit in the text before the first
  // heading has no heading and gives the bare path.
  static std::vector<std::string> paths(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.path + (h.heading ? "#" + *h.heading : ""));
    return out;
  }

  std::shared_ptr<Access> access = std::make_shared<Access>();
};

TEST(Snippets, FirstMarkedCandidateMadePlain) {
  const std::string s = std::string(snippet_start), e = std::string(snippet_end);
  // The candidates are body, heading and title, in that order. The body holds a start mark, so it
  // wins; the marks go, and the runs "\n\n\t" and U+3000 plus space each shrink to one space,
  // while the ellipsis stays.
  EXPECT_EQ(choose_snippet("\u2026 the " + s + "red" + e + "\n\n\ttomato\u3000 grew", "Heading", "Title"),
            "\u2026 the red tomato grew");
  // Without a mark in the body the marked heading is taken, and its trailing space is trimmed.
  EXPECT_EQ(choose_snippet("  no match here ", "the " + s + "Head" + e + "ing ", "Title"), "the Heading");
  // With no mark anywhere the title is the last resort, and it comes back untouched: both spaces
  // in "Plan  B" remain.
  EXPECT_EQ(choose_snippet("no match", "", "Plan  B"), "Plan  B");
  // The mark alone decides, not the text around it: a marked body that is blank once cleaned gives
  // an empty snippet and does not fall back to the title.
  EXPECT_EQ(choose_snippet(" " + s + e + " ", "", "Title"), "");
}

TEST_F(SearchQueries, HitsCarryThePageAndSection) {
  const auto found = hits("water");
  ASSERT_EQ(found.size(), 1u);
  const SearchHit& hit = found[0];
  EXPECT_EQ(hit.vault, testing::vault_a);
  EXPECT_EQ(hit.path, "Notes/Garden.md");
  EXPECT_EQ(hit.heading, "Tomatoes");
  EXPECT_EQ(hit.anchor, "Tomatoes");
  // The front matter names no title, and the result is the file name without its folder and
  // extension, not the first heading "Tomatoes".
  EXPECT_EQ(hit.title, "Garden");
  EXPECT_EQ(hit.snippet, "Tomatoes need sun and water every day.");
  // FTS5's bm25 gives lower, negative numbers to better matches; hits carry the opposite sign, so
  // higher is better.
  EXPECT_GT(hit.score, 0);
  EXPECT_EQ(hit.frontmatter, (HitFrontmatter{"plan", "home", {"plants", "outdoor"}, "2024-05-01"}));
}

TEST_F(SearchQueries, RankingAndSnippetsAgreeWithSqlite) {
  if (!testing::have_sqlite3()) GTEST_SKIP() << "sqlite3 is not installed";
  // sqlite3 builds a plain FTS5 table of its own from the section rows and ranks
  // and snippets there; the snippet rule is written out in SQL.
  const std::string rule =
      "CASE WHEN instr(b, char(57344)) > 0 THEN b WHEN instr(h, char(57344)) > 0 THEN h ELSE title END";
  for (const std::string q : {"tomatoes", "soil OR garden", "tomatoes NOT soup", "garden*", "\"sun and water\""}) {
    const std::string expression = build_match_expression(q);
    std::string quoted;
    // The expression goes into the SQL as a literal, where a single quote has to be doubled.
    for (char c : expression) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    // Matches are bracketed by char(57344) and char(57345), so finding the first of them in a
    // snippet tells whether that column matched. The score is printed with 17 significant digits,
    // enough to carry a double through text. The weights 10, 5 and 1 belong to title, heading and
    // body, and s.id breaks ties just as the search is expected to.
    const auto rows = testing::sqlite3_json(
        file,
        "CREATE VIRTUAL TABLE temp.bare USING fts5(title, heading, body, tokenize='unicode61 remove_diacritics 2');"
        "INSERT INTO temp.bare(rowid, title, heading, body) SELECT id, title, heading, body FROM search_sections;"
        "SELECT path, score, trim(replace(replace(replace(replace(replace(" + rule + ", char(57344), ''),"
        " char(57345), ''), char(10), ' '), '  ', ' '), '  ', ' ')) AS snippet FROM ("
        "  SELECT s.path, s.title, printf('%!.17g', -bm25(bare, 10.0, 5.0, 1.0)) AS score, s.id,"
        "    snippet(bare, 2, char(57344), char(57345), '…', 24) AS b,"
        "    snippet(bare, 1, char(57344), char(57345), '…', 24) AS h"
        "  FROM bare JOIN search_sections s ON s.id = bare.rowid WHERE bare MATCH '" + quoted + "'"
        "  ORDER BY -bm25(bare, 10.0, 5.0, 1.0) DESC, s.id)");
    const auto found = hits(q);
    ASSERT_EQ(found.size(), rows.size()) << q;
    // Two empty results would agree without proving anything, so each query must find something.
    ASSERT_FALSE(found.empty()) << q;
    for (std::size_t i = 0; i < found.size(); ++i) {
      // Decimal text both ways may differ in the last digit.
      const double score = std::stod(rows[i]["score"].get<std::string>());
      EXPECT_EQ(found[i].path, rows[i]["path"]) << q << " #" << i;
      // The tolerance is relative to the score, as a fixed one would be too loose for tiny scores
      // and too tight for large ones.
      EXPECT_NEAR(found[i].score, score, std::abs(score) * 1e-14) << q << " #" << i;
      EXPECT_EQ(found[i].snippet, rows[i]["snippet"].get<std::string>()) << q << " #" << i;
    }
  }
}

// The cheaper ranking function answers FTS5's own bm25, to the last bit, for
// every form of query and with weights given or not.
TEST_F(SearchQueries, TheRankFunctionIsBm25BitForBit) {
  for (const std::string q : {"tomatoes", "soil OR garden", "tomatoes NOT soup", "garden*", "\"sun and water\"",
                              "the day", "compost soil tomatoes", "essay OR tomato*"}) {
    // The argument lists cover all weights, none, only the first, and zeros that leave just the
    // body to count. FTS5 takes 1.0 for a weight that is not given, so ", 2.0" means 2, 1, 1, and
    // search_rank has to do the same.
    for (const std::string arguments : {", 10.0, 5.0, 1.0", "", ", 2.0", ", 0.0, 0.0, 3.0"}) {
      // The expression is put between single quotes as it stands, so the queries in this list must
      // not contain one.
      const std::string match = " FROM search_fts WHERE search_fts MATCH '" + build_match_expression(q) + "'";
      const std::string rank = "search_rank(search_fts" + arguments + ")", bm25 = "bm25(search_fts" + arguments + ")";
      // Shows that the query matches at all; otherwise the zero expected next would hold for an
      // empty set.
      EXPECT_GT(testing::number(*index, "SELECT count(*)" + match), 0) << q;
      // Counts the rows where the two functions differ. IS NOT also compares NULL with a number,
      // where != would give NULL and let the row slip through uncounted.
      EXPECT_EQ(testing::number(*index, "SELECT count(*)" + match + " AND " + rank + " IS NOT " + bm25), 0)
          << q << arguments;
    }
  }
}

TEST_F(SearchQueries, TitleOnlyMatchesShowTheTitle) {
  const auto found = hits("nothing");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].snippet, "Nothing about that here.");
  // "Tomatoes.md" matches "tomatoes" in its title only.
  bool title_hit = false;
  // The query finds other pages too, so the loop picks out the one of interest, and title_hit
  // makes the test fail if that page is missing from the hits.
  for (const auto& hit : hits("tomatoes")) {
    if (hit.path != "Tomatoes.md") continue;
    title_hit = true;
    EXPECT_EQ(hit.snippet, "Tomatoes");
  }
  EXPECT_TRUE(title_hit);
  // "salad" stands in a heading whose body, "Lettuce from the garden.", lacks it, so the snippet
  // falls to the heading.
  const auto heading = hits("salad");
  ASSERT_EQ(heading.size(), 1u);
  EXPECT_EQ(heading[0].snippet, "Garden salad");
}

TEST_F(SearchQueries, KindAndVaultFilters) {
  // Paper.md has no front matter and still counts as a source, while Garden.md, of type plan,
  // counts as a note. Each filter must therefore drop exactly one of the two "soil" sections.
  EXPECT_EQ(paths(hits("soil", 50, SearchKind::source)), std::vector<std::string>{"Sources/Paper.md#Soil science"});
  EXPECT_EQ(paths(hits("soil", 50, SearchKind::note)), std::vector<std::string>{"Notes/Garden.md#Compost"});
  EXPECT_EQ(hits("soil", 50, SearchKind::any).size(), 2u);

  // The index holds pages of vault_a only. Asking for another vault is no error, just an empty
  // result.
  auto other_vault = search({index}, {"soil", 50, SearchKind::any, SearchMode::keyword}, {testing::vault_b});
  ASSERT_TRUE(other_vault);
  EXPECT_TRUE(other_vault->empty());
  auto both = search({index}, {"soil", 50, SearchKind::any, SearchMode::keyword}, {testing::vault_b, testing::vault_a});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->size(), 2u);
}

TEST_F(SearchQueries, VaultFilterHoldsInADatabaseSharedByVaults) {
  add(*index, testing::vault_b, "Other.md", "# Beds\nsoil and more soil\n");
  const auto in = [&](std::vector<codec::Ulid> vaults, SearchKind kind) {
    auto found = search({index}, {"soil", 50, kind, SearchMode::keyword}, std::move(vaults));
    EXPECT_TRUE(found);
    return found ? paths(*found) : std::vector<std::string>{};
  };
  EXPECT_EQ(in({testing::vault_a}, SearchKind::any).size(), 2u);
  EXPECT_EQ(in({testing::vault_b}, SearchKind::any), std::vector<std::string>{"Other.md#Beds"});
  // Both filters have to hold together: the "Compost" section of vault_a is a note about soil as
  // well and must not come in.
  EXPECT_EQ(in({testing::vault_b}, SearchKind::note), std::vector<std::string>{"Other.md#Beds"});
  EXPECT_EQ(in({testing::vault_a, testing::vault_b}, SearchKind::any).size(), 3u);
  // With no vault named, the two sections of vault_a and the one of vault_b all count.
  EXPECT_EQ(in({}, SearchKind::any).size(), 3u);
}

TEST_F(SearchQueries, NothingToFindTouchesNoDatabase) {
  exec(*index, "DROP TABLE search_fts");  // any query would now fail
  // Three ways to have nothing to look for: empty text, text that is only query syntax without a
  // word, and a limit of zero. As the table is gone, success shows that no full-text query was run
  // for them.
  for (const SearchQuery& query : std::vector<SearchQuery>{{"", 10, SearchKind::any, SearchMode::keyword},
                                                           {" ()* \"\" OR ", 10, SearchKind::any, SearchMode::keyword},
                                                           {"tomatoes", 0, SearchKind::any, SearchMode::keyword}}) {
    auto found = search({index}, query);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_TRUE(found->empty());
  }
  // The counter-check: a real word with a real limit does reach the missing table and fails.
  auto broken = search({index}, {"tomatoes", 10, SearchKind::any, SearchMode::keyword});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is<SearchError::Index>()) << broken.error().message();
}

TEST_F(SearchQueries, OtherModesAreRefusedWhenThereIsAnIndex) {
  for (auto [mode, text] : {std::pair{SearchMode::semantic, "semantic search is not available"},
                            std::pair{SearchMode::hybrid, "hybrid search is not available"}}) {
    auto refused = search({index}, {"tomatoes", 10, SearchKind::any, mode});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), text);
    // With no handles the answer is empty before the mode matters, so even an unsupported mode
    // succeeds here.
    auto no_index = search({}, {"tomatoes", 10, SearchKind::any, mode});
    ASSERT_TRUE(no_index);
    EXPECT_TRUE(no_index->empty());
  }
}

TEST_F(SearchQueries, EqualScoresKeepHandleOrderThenSectionOrder) {
  auto second = open_index(folder.path() / "second.db");
  add(*second, testing::vault_b, "x.md", "# Same\nzebra crossing\n");
  add(*second, testing::vault_b, "y.md", "# Same\nzebra crossing\n");
  exec(*index, "DELETE FROM search_sections");  // start the first index afresh
  // FTS5's 'delete-all' command empties the full-text index itself. The scores depend on the
  // number of rows and their average length, so entries left from the fixture pages would distort
  // them.
  exec(*index, "INSERT INTO search_fts(search_fts) VALUES('delete-all')");
  exec(*index, "DELETE FROM search_pages");
  // y.md goes in before x.md, against the alphabet, so the expected order y, x can come from
  // section ids but not from sorting paths. The second index has them the other way round.
  add(*index, testing::vault_a, "y.md", "# Same\nzebra crossing\n");
  add(*index, testing::vault_a, "x.md", "# Same\nzebra crossing\n");
  add(*index, testing::vault_a, "z.md", "# Other\nzebra zebra zebra\n");

  auto found = search({second, index}, {"zebra", 10, SearchKind::any, SearchMode::keyword});
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 5u);
  EXPECT_EQ((*found)[0].path, "z.md");  // more matches, higher score
  std::vector<std::pair<codec::Ulid, std::string>> rest;
  for (std::size_t i = 1; i < found->size(); ++i) rest.emplace_back((*found)[i].vault, (*found)[i].path);
  // Each index alone scores its two equal pages alike; across indexes the
  // statistics differ, so only the order within each index is fixed.
  std::vector<std::string> a_order, b_order;
  // Parts the merged list by vault while keeping its order, which leaves the order inside each
  // index to compare.
  for (const auto& [vault, path] : rest) (vault == testing::vault_a ? a_order : b_order).push_back(path);
  EXPECT_EQ(a_order, (std::vector<std::string>{"y.md", "x.md"}));
  EXPECT_EQ(b_order, (std::vector<std::string>{"x.md", "y.md"}));

  // "crossing" matches two pages in each index, four in all, so a limit of 3 has to cut the merged
  // list and not each index alone.
  auto cut = search({second, index}, {"crossing", 3, SearchKind::any, SearchMode::keyword});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 3u);
}

TEST_F(SearchQueries, EqualScoresAcrossIndexesFollowHandleOrder) {
  auto first = open_index(folder.path() / "first.db");
  auto second = open_index(folder.path() / "second.db");
  // Each index holds one page of the same shape, so the bm25 statistics agree and the scores come
  // out exactly equal, which the tie rule needs.
  add(*first, testing::vault_a, "a.md", "# Same\nzebra crossing\n");
  add(*second, testing::vault_b, "b.md", "# Same\nzebra crossing\n");
  // Running both handle orders rules out that path, vault or file name decides the tie.
  for (const auto& order : {std::vector<SearchIndexHandle>{first, second}, std::vector<SearchIndexHandle>{second, first}}) {
    auto found = search(order, {"zebra", 10, SearchKind::any, SearchMode::keyword});
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0].score, (*found)[1].score);
    EXPECT_EQ((*found)[0].path, order[0] == first ? "a.md" : "b.md");
  }
}

TEST_F(SearchQueries, RefusedHitsMakeFurtherPagesBeRead) {
  auto many = open_index(folder.path() / "many.db");
  exec(*many, "BEGIN");
  // Numbers from 1000 to 1149 all have four digits, so comparing paths as strings agrees with
  // insertion order. The equal texts give equal scores, which leaves the section id to rank them.
  for (int i = 0; i < 150; ++i) add(*many, testing::vault_a, "p" + std::to_string(1000 + i) + ".md", "common word\n");
  exec(*many, "COMMIT");
  // Only the last pages in rank order (equal scores: by section id) get through.
  access->refused = [](std::string_view path) { return path < "p1140.md"; };
  auto found = search({many}, {"common", 2, SearchKind::any, SearchMode::keyword});
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(paths(*found), (std::vector<std::string>{"p1140.md", "p1141.md"}));
  // A limit of 2 gives pages of 64 rows. The first 140 paths are refused, and p1140.md and
  // p1141.md are rows 141 and 142. Two pages cover 128 rows, and 142 - 128 = 14 questions remain
  // for the third before the limit is met.
  EXPECT_EQ(access->asked.load(), 64 + 64 + 14);  // two full pages, then what the third needed

  access->asked = 0;
  access->refused = [](std::string_view) { return false; };
  auto limited = search({many}, {"common", 3, SearchKind::any, SearchMode::keyword});
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), 3u);
  // With nothing refused, asking stops at the limit and not at the end of the page of 64.
  EXPECT_EQ(access->asked.load(), 3);
}

TEST_F(SearchQueries, APageFilterKeepsTheAllowedRowsInRankOrder) {
  const auto page = [&](const PageFilter& filter) {
    auto found = index->with_connection([&](sqlite::Connection& db) {
      return run_search_query(db, {}, build_match_expression("tomatoes OR soil OR garden"), SearchKind::any, 64, 0,
                              filter);
    });
    EXPECT_TRUE(found) << found.error().message();
    return found.value_or(SearchPage{});
  };
  const SearchPage all = page({});
  // Leaves enough hits for the filtered run to refuse the best page, take two more and still have
  // some it should not ask about.
  ASSERT_GE(all.hits.size(), 5u);
  EXPECT_EQ(all.rows, all.hits.size());

  // Refuse the best hit's page; of the rest, only the first two asked for.
  std::vector<std::string> asked;
  // The filter holds a predicate and the number of hits wanted. This predicate notes each
  // question, so the order and the stopping point can be checked as well as the result.
  const SearchPage some = page({[&](const codec::Ulid& vault, std::string_view path) {
                                  EXPECT_EQ(vault, testing::vault_a);
                                  asked.emplace_back(path);
                                  return path != all.hits[0].path;
                                },
                                2});
  std::vector<SearchHit> expected;
  std::vector<std::string> expected_asked;
  // Replays the filter's rule over the unfiltered hits: ask in rank order, once for each hit even
  // if two sections share a page, and stop as soon as two are accepted.
  for (const SearchHit& hit : all.hits) {
    if (expected.size() == 2) break;
    expected_asked.push_back(hit.path);
    if (hit.path != all.hits[0].path) expected.push_back(hit);
  }
  EXPECT_EQ(some.hits, expected);  // snippets, scores and front matter as unfiltered
  EXPECT_EQ(asked, expected_asked);
  // The row count tells how many rows the page held before filtering. It stays the same whatever
  // the filter lets through, even nothing, so paging by offset does not depend on it.
  EXPECT_EQ(some.rows, all.rows);

  const SearchPage none = page({[](const codec::Ulid&, std::string_view) { return false; }, 10});
  EXPECT_TRUE(none.hits.empty());
  EXPECT_EQ(none.rows, all.rows);

  // A corrupt row fails the page even where no hit was wanted from it.
  exec(*index, "UPDATE search_sections SET path = '../x.md' WHERE path = 'Recipes.md'");
  auto corrupt = index->with_connection([&](sqlite::Connection& db) {
    return run_search_query(db, {}, "\"garden\"", SearchKind::any, 64, 0, {{}, 0});
  });
  ASSERT_FALSE(corrupt);
  EXPECT_TRUE(corrupt.error().is<SearchError::CorruptIndex>()) << corrupt.error().message();
}

// Ranked in parts over read connections of its own, an index answers the pages
// it answers ranked whole: the same rows, scores and order, ties included.
TEST_F(SearchQueries, ASplitRankingAnswersTheSamePages) {
  const auto split_file = folder.path() / "split.db";
  auto many = open_index(split_file);
  exec(*many, "BEGIN");
  // The remainders vary kind, heading, word counts, length and vault independently, yet leave
  // ties. Pages 10 and 115 have the same remainders by 7, 3 and 5, so both hold "alpha" four times
  // in bodies of equal length and score alike for it. The "Rare" section appears in five pages
  // only.
  for (int i = 0; i < 400; ++i) {
    std::string text = i % 4 == 0 ? "---\ntype: source\n---\n" : "";
    text += "# Part " + std::to_string(i % 9) + "\n";
    for (int k = 0; k <= i % 7; ++k) text += "alpha ";
    text += i % 3 == 0 ? "beta gamma.\n" : "gamma.\n";
    for (int k = 0; k < i % 5; ++k) text += "filler words of a longer section\n";
    if (i % 97 == 5) text += "\n## Rare\nzeta here.\n";
    add(*many, i % 6 == 0 ? testing::vault_b : testing::vault_a, "p" + std::to_string(i) + ".md", text);
  }
  exec(*many, "COMMIT");
  std::vector<sqlite::Connection> readers;
  sqlite::OpenOptions options = search_open_options();
  options.mode = sqlite::OpenMode::read_only;
  for (int i = 0; i < 3; ++i) {
    auto reader = sqlite::Connection::open(split_file, options);
    ASSERT_TRUE(reader) << reader.error().message();
    // SQLite keeps functions per connection, so each reader needs the rank function registered for
    // itself.
    ASSERT_TRUE(register_rank_function(*reader));
    readers.push_back(std::move(*reader));
  }
  // The span refers to the vector above, so the readers must neither move nor be destroyed while a
  // query may still borrow them.
  const auto lend = [&readers] { return std::span<sqlite::Connection>(readers); };
  const std::vector<std::string> only_a{testing::vault_a.to_string()};
  struct Case {
    std::string q;
    SearchKind kind;
    std::vector<std::string> vaults;
  };
  const Case cases[] = {{"alpha", SearchKind::any, {}},          {"gamma", SearchKind::any, {}},
                        {"beta alpha", SearchKind::any, {}},     {"zeta OR beta", SearchKind::any, {}},
                        {"gamma", SearchKind::source, {}},       {"alpha", SearchKind::note, only_a},
                        {"gamma", SearchKind::any, only_a},      {"nowhere", SearchKind::any, {}}};
  for (const Case& c : cases) {
    // The pairs cover the first page, the one after it, a start deep in the ranking, everything at
    // once, and an offset beyond the last row, where both routes must agree on an empty page.
    for (const auto& [page_size, offset] : {std::pair<std::uint64_t, std::uint64_t>{64, 0}, {64, 64}, {50, 230},
                                            {std::numeric_limits<std::uint64_t>::max(), 0}, {64, 5000}}) {
      SCOPED_TRACE(c.q + " kind " + std::string(to_string(c.kind)) + " offset " + std::to_string(offset));
      const std::string expression = build_match_expression(c.q);
      auto whole = many->with_connection([&](sqlite::Connection& db) {
        return run_search_query(db, c.vaults, expression, c.kind, page_size, offset);
      });
      auto parts = many->with_connection([&](sqlite::Connection& db) {
        return run_search_query(db, c.vaults, expression, c.kind, page_size, offset, {}, {lend, 1});
      });
      ASSERT_TRUE(whole) << whole.error().message();
      ASSERT_TRUE(parts) << parts.error().message();
      EXPECT_EQ(parts->hits, whole->hits);
      EXPECT_EQ(parts->rows, whole->rows);
    }
  }
  // The query's own faults are said as when it runs whole.
  auto bad = many->with_connection([&](sqlite::Connection& db) {
    return run_search_query(db, {}, "\"a\" AND", SearchKind::any, 64, 0, {}, {lend, 1});
  });
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<SearchError::BadQuery>()) << bad.error().message();
}

TEST_F(SearchQueries, HugeLimitsReadEverythingInOnePage) {
  EXPECT_EQ(search_page_size(0), 64u);
  // The page size is four times the limit, but at least 64: 16 gives exactly 64 and 17 gives 68.
  EXPECT_EQ(search_page_size(16), 64u);
  EXPECT_EQ(search_page_size(17), 68u);
  EXPECT_EQ(search_page_size(std::uint64_t{1} << 61), std::uint64_t{1} << 63);  // negative as a signed LIMIT
  // Four times 2^62 is 2^64, one more than the type can hold, so the result stops at the maximum
  // instead of wrapping to 0.
  EXPECT_EQ(search_page_size(std::uint64_t{1} << 62), std::numeric_limits<std::uint64_t>::max());
  auto many = open_index(folder.path() / "many.db");
  exec(*many, "BEGIN");
  for (int i = 0; i < 100; ++i) add(*many, testing::vault_a, "p" + std::to_string(i) + ".md", "common word\n");
  exec(*many, "COMMIT");
  // Read as a signed number the largest value is -1, and SQLite takes a negative LIMIT as no
  // limit; either way all 100 rows must come back.
  auto all = many->with_connection([](sqlite::Connection& db) {
    return run_search_query(db, {}, "\"common\"", SearchKind::any, std::numeric_limits<std::uint64_t>::max(), 0);
  });
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->hits.size(), 100u);
  auto found = search({many}, {"common", std::uint64_t{1} << 61, SearchKind::any, SearchMode::keyword});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 100u);
}

TEST_F(SearchQueries, DatabaseFailuresBecomeSearchErrors) {
  auto bad_query = index->with_connection([](sqlite::Connection& db) {
    return run_search_query(db, {}, "\"a\" AND", SearchKind::any, 64, 0);
  });
  ASSERT_FALSE(bad_query);
  EXPECT_TRUE(bad_query.error().is<SearchError::BadQuery>()) << bad_query.error().message();
  EXPECT_TRUE(bad_query.error().message().starts_with("bad query: fts5: syntax error")) << bad_query.error().message();

  // A tag list with a number in it is not a list of strings. The hit is kept and only its tags are
  // left empty, unlike a bad path or vault, which fails the search.
  exec(*index, "UPDATE search_pages SET fm_tags = '[\"a\", 1]'");
  ASSERT_FALSE(hits("soil").empty());
  EXPECT_TRUE(hits("soil")[0].frontmatter.tags.empty());

  exec(*index, "UPDATE search_sections SET path = 'a/../b.md' WHERE path = 'Recipes.md'");
  exec(*index, "UPDATE search_pages SET path = 'a/../b.md' WHERE path = 'Recipes.md'");
  // "onion" occurs only in Recipes.md, so the query is sure to reach the damaged row.
  auto bad_path = search({index}, {"onion", 10, SearchKind::any, SearchMode::keyword});
  ASSERT_FALSE(bad_path);
  EXPECT_EQ(bad_path.error().message(), "corrupt index: dot segment");

  exec(*index, "UPDATE search_sections SET vault = 'not-a-ulid'");
  exec(*index, "UPDATE search_pages SET vault = 'not-a-ulid'");
  // "soil" does not match Recipes.md, whose path is still damaged, so the error can only come from
  // the vault.
  auto bad_vault = search({index}, {"soil", 10, SearchKind::any, SearchMode::keyword});
  ASSERT_FALSE(bad_vault);
  EXPECT_EQ(bad_vault.error().message(), "corrupt index: not a ULID: not-a-ulid");
}

TEST_F(SearchQueries, AFailingIndexDropsEveryHit) {
  auto broken = open_index(folder.path() / "broken.db");
  exec(*broken, "DROP TABLE search_pages");
  // The first index alone would give hits for "soil". The failure of the second must fail the
  // whole search and not yield a partial list.
  auto found = search({index, broken}, {"soil", 10, SearchKind::any, SearchMode::keyword});
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().is<SearchError::Index>());
  EXPECT_EQ(found.error().message(), "index: no such table: search_pages");
}

}  // namespace
}  // namespace nimbrel::search
