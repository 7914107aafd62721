// A two-word query over a generated vault of 10,000 pages (~2 KiB each): the
// first page of hits with snippets through the search engine, against the same
// MATCH query, ranked and snippeted alike, on a bare FTS5 table holding the same
// sections. Goal: ratio <= 1.5.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/search_pages.h"
#include "libs/search/catch_up.h"
#include "libs/search/match_expression.h"
#include "libs/search/search_index.h"
#include "libs/search/search_indexes.h"
#include "libs/vaultstore/store_registry.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"
#include "platform/sqlite/connection.h"

namespace nb = nimbrel::bench;
namespace vs = nimbrel::vaultstore;
namespace search = nimbrel::search;

namespace {

using nb::Words;

constexpr int pages = 10'000, repeats = 30;
constexpr std::uint64_t limit = 20;

// The engine requires an access check; this one refuses nothing, so no hit is filtered out of the
// measured query.
class AllowAll final : public search::AccessCheck {
 public:
  bool allows(const nimbrel::codec::Ulid&, std::string_view, bool) const override { return true; }
};

}  // namespace

int main() {
  nb::TempDir temp("search-query");
  if (temp.path().empty()) return 1;
  const auto root = temp.path() / "vault";
  nb::write_search_vault(root, pages);
  const auto vault_id = *nimbrel::codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");
  nimbrel::runtime::IoRunner runner{1};
  nimbrel::runtime::BlockingPool pool{2};
  vs::StoreRegistry registry{pool};
  if (!nb::register_search_store(registry, root, vault_id)) return 1;
  auto handle = nb::caught_up_index(runner, pool, registry, vault_id, temp.path() / "search.db");
  if (!handle) return 1;

  // The bare table: the same section rows, its own file.
  auto bare = nimbrel::sqlite::Connection::open(temp.path() / "bare.db");
  if (!bare) return 1;
  const std::string attach = "ATTACH '" + (temp.path() / "search.db").string() + "' AS src";
  // Section ids become rowids, so both tables number the same rows alike. The source is detached
  // after the copy, which leaves the timed bare query with its own file only.
  if (!bare->exec("CREATE VIRTUAL TABLE bare USING fts5(title, heading, body,"
                  " tokenize='unicode61 remove_diacritics 2')") ||
      !bare->exec(attach) ||
      !bare->exec("INSERT INTO bare (rowid, title, heading, body) SELECT id, title, heading, body"
                  " FROM src.search_sections") ||
      !bare->exec("DETACH src")) {
    std::fprintf(stderr, "bare table failed\n");
    return 1;
  }

  // A default-built Words holds the same 4,000-word vocabulary, in the same order, as the one that
  // wrote the pages. Rank 50 is "kavaka" and rank 80 is "kasorka", both fairly common because low
  // ranks are drawn more often.
  const Words words;
  const std::string q = words.ranked(50) + " " + words.ranked(80);
  const std::string expression = search::build_match_expression(q);
  // The bare query's LIMIT comes from the search library's own page size for this limit, not from
  // the limit itself.
  const std::uint64_t page_size = search::search_page_size(limit);
  // Answers the number of rows, or -1 on an error. FTS5's bm25 gives better matches lower values,
  // so it is negated and sorted descending; the weights 10, 5 and 1 belong to title, heading and
  // body. Snippet columns count from 0, so 2 is the body and 1 the heading.
  auto bare_query = [&]() -> long {
    auto s = bare->prepare_cached(
        "SELECT rowid, -bm25(bare, ?1, ?2, ?3) AS score,"
        " snippet(bare, 2, ?4, ?5, '\xE2\x80\xA6', ?6), snippet(bare, 1, ?4, ?5, '\xE2\x80\xA6', ?6)"
        " FROM bare WHERE bare MATCH ?7 ORDER BY score DESC, rowid LIMIT ?8");
    if (!s || !s->bind_all(10.0, 5.0, 1.0, search::snippet_start, search::snippet_end, search::snippet_tokens,
                           expression, static_cast<std::int64_t>(page_size))) {
      return -1;
    }
    long rows = 0;
    std::size_t bytes = 0;
    for (;;) {
      auto row = s->step();
      if (!row) return -1;
      if (!*row) break;
      // Both snippets are fetched for each row, as a caller showing hits would do. Their summed
      // size also serves as a check: no rows, or only empty snippets, make the query count as
      // failed.
      bytes += s->column_text(2).value_or("").size() + s->column_text(3).value_or("").size();
      ++rows;
    }
    return bytes > 0 ? rows : -1;
  };
  // Counts all matching sections without a LIMIT, once and outside the timing. It is only printed,
  // so a failure shows as -1 and does not stop the run.
  const auto matching = [&] {
    auto s = bare->prepare("SELECT count(*) FROM bare WHERE bare MATCH ?1");
    if (!s || !s->bind_all(expression) || !s->step()) return std::int64_t{-1};
    return s->column_int64(0).value_or(-1);
  }();

  auto access = std::make_shared<AllowAll>();
  std::vector<double> engine_times, bare_times;
  std::size_t hits = 0;
  // The engine and the bare query take turns, so a slow spell of the machine tends to touch both.
  // The first, colder round is among the thirty, but the medians give it little weight.
  for (int r = 0; r < repeats; ++r) {
    auto start = nb::Clock::now();
    auto found = runner.block_on(
        search::search_indexes(pool, {handle}, {vault_id}, access,
                               {q, limit, search::SearchKind::any, search::SearchMode::keyword}));
    engine_times.push_back(nb::seconds_since(start));
    if (!found || !*found) {
      std::fprintf(stderr, "search failed\n");
      return 1;
    }
    // Overwritten in each round, so the printed count is that of the last one.
    hits = (*found)->size();
    start = nb::Clock::now();
    if (bare_query() < 0) {
      std::fprintf(stderr, "bare query failed\n");
      return 1;
    }
    bare_times.push_back(nb::seconds_since(start));
  }
  const double engine = nb::median(engine_times), plain = nb::median(bare_times);
  std::printf("query %s over %d pages (%lld matching sections): %zu hits with snippets %.2f ms;"
              " bare FTS5 MATCH %.2f ms; ratio %.2f (goal <= 1.5)\n",
              expression.c_str(), pages, static_cast<long long>(matching), hits, engine * 1e3, plain * 1e3,
              engine / plain);
  return 0;
}
