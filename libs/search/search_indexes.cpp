/*
 * Turns the query text into one match expression and runs it against each index in turn, as a
 * coroutine that hands every page query to the blocking pool. The offset and the accepted hits
 * live in the coroutine, so each page task only reads what the loop has worked out. Scores from
 * different indexes are compared directly in the final sort.
 */
#include "libs/search/search_indexes.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "libs/search/match_expression.h"
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::search {

namespace {

// IEEE 754 total order as a signed integer: negative values with their
// magnitude bits flipped sort below positive ones, NaNs at the ends.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  // The raw bits of -1.0 read as a smaller integer than those of -2.0; flipping all but the sign
  // bit puts them right.
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

}  // namespace

std::uint64_t search_page_size(std::uint64_t limit) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Tested before multiplying, because limit * 4 would wrap round to a small page. A limit of 10
  // gives 64, one of 20 gives 80.
  if (limit > max / 4) return max;
  return std::max<std::uint64_t>(limit * 4, 64);
}

SearchTask search_indexes(runtime::BlockingPool& pool, std::vector<SearchIndexHandle> handles,
                          std::vector<codec::Ulid> vaults, std::shared_ptr<const AccessCheck> access,
                          SearchQuery query) {
  std::vector<SearchHit> all;
  if (handles.empty()) co_return all;
  if (query.mode != SearchMode::keyword) {
    co_return fail(SearchError{SearchError::Unavailable{std::string(to_string(query.mode))}});
  }
  const std::string expression = build_match_expression(query.q);
  if (query.limit == 0 || expression.empty()) co_return all;

  const std::uint64_t page_size = search_page_size(query.limit);
  std::vector<std::string> vault_texts;
  vault_texts.reserve(vaults.size());
  for (const auto& vault : vaults) vault_texts.push_back(vault.to_string());

  for (const SearchIndexHandle& handle : handles) {
    std::vector<SearchHit> accepted;
    std::uint64_t offset = 0;
    for (;;) {
      // The access check runs inside the page task, so that only the hits it
      // allows, and no more than are still wanted, get their snippets made.
      PageFilter filter{.allows = {}, .wanted = query.limit - accepted.size()};
      if (access) {
        filter.allows = [&access](const codec::Ulid& vault, std::string_view path) {
          return access->allows(vault, path, false);
        };
      }
      // The task borrows these locals from the coroutine, so it must have ended before they go out
      // of scope.
      auto page = co_await pool.run([&handle, &vault_texts, &expression, &filter, kind = query.kind, page_size,
                                     offset] {
        return handle->with_readers([&](sqlite::Connection& db, const SearchIndex::Readers& readers) {
          return run_search_query(db, vault_texts, expression, kind, page_size, offset, filter, {readers});
        });
      });
      // Two layers of failure: the outer one is the task's, the inner one the query's own.
      if (!page) co_return fail(SearchError{SearchError::Index{"index task: " + page.error().message()}});
      if (!*page) co_return fail(std::move(page->error()));
      const std::uint64_t rows = (*page)->rows;
      std::move((*page)->hits.begin(), (*page)->hits.end(), std::back_inserter(accepted));
      const bool enough = accepted.size() >= query.limit;
      // Rows are counted before the access check. With a limit of 10, a page of 64 rows and 3
      // allowed hits leads on to offset 64 with 7 still wanted, while a page of 40 rows is the
      // index's last.
      if (enough || rows < page_size) break;
      offset = offset > std::numeric_limits<std::uint64_t>::max() - page_size
                   ? std::numeric_limits<std::uint64_t>::max()
                   : offset + page_size;
    }
    std::move(accepted.begin(), accepted.end(), std::back_inserter(all));
  }

  // Stable, so equal scores keep the order of the handles. Comparing keys keeps the order strict
  // even with a NaN score, which a plain > on doubles would not.
  std::stable_sort(all.begin(), all.end(), [](const SearchHit& a, const SearchHit& b) {
    return total_order_key(a.score) > total_order_key(b.score);
  });
  if (all.size() > query.limit) all.resize(static_cast<std::size_t>(query.limit));
  co_return all;
}

}  // namespace nimbrel::search
