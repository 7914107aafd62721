#pragma once
// One full-text query and its hits, and the page query that reads one page of
// ranked hits from a vault's search database.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/contracts/search_error.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/sqlite/connection.h"

namespace nimbrel::search {

using contracts::SearchError;

enum class SearchKind : std::uint8_t { note = 0, source = 1, any = 2 };
enum class SearchMode : std::uint8_t { keyword = 0, semantic = 1, hybrid = 2 };

// "note", "source", "any"; "keyword", "semantic", "hybrid".
std::string_view to_string(SearchKind kind);
std::string_view to_string(SearchMode mode);

struct SearchQuery {
  std::string q;
  std::uint64_t limit = 0;
  SearchKind kind = SearchKind::any;
  SearchMode mode = SearchMode::keyword;
};

// The page's front matter summary as the index keeps it.
struct HitFrontmatter {
  std::optional<std::string> type;
  std::optional<std::string> area;
  std::vector<std::string> tags;
  std::optional<std::string> updated;

  friend bool operator==(const HitFrontmatter&, const HitFrontmatter&) = default;
};

// One matching section.
struct SearchHit {
  codec::Ulid vault;
  std::string path;
  std::optional<std::string> heading;
  std::optional<std::string> anchor;  // a copy of heading
  std::string title;
  std::string snippet;  // plain text on one line, or the page title
  double score = 0;     // the negated weighted bm25 rank: higher is better
  HitFrontmatter frontmatter;

  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

// bm25 weights of the title, heading and body columns.
inline constexpr double title_weight = 10.0, heading_weight = 5.0, body_weight = 1.0;
inline constexpr int snippet_tokens = 24;
// Private-use characters around matches in the raw snippets; never shown.
inline constexpr std::string_view snippet_start = "\xEE\x80\x80";  // U+E000
inline constexpr std::string_view snippet_end = "\xEE\x80\x81";    // U+E001

// The ranking statement of one page query: ids, scores, vaults and paths of
// the page's sections, best first. Its text varies only with the kind filter,
// the number of vaults, and whether it reads one range of section ids (two
// more parameters after the others: the lowest id and the highest).
std::string search_statement(SearchKind kind, std::size_t vault_count, bool ranged = false);

// The first raw snippet holding a match, without markers and with white space
// runs made one space; the title when neither holds a match.
std::string choose_snippet(std::string_view body_snippet, std::string_view heading_snippet,
                           std::string_view title);

// Which rows of a page become hits. `allows` is asked for the rows in rank
// order until `wanted` of them have been allowed; the rest of the page is left
// out. Only the rows that become hits get their page row and snippets read.
struct PageFilter {
  std::function<bool(const codec::Ulid& vault, std::string_view path)> allows;  // empty: every row
  std::uint64_t wanted = std::numeric_limits<std::uint64_t>::max();
};

// Splitting the ranking of a large match: each reader (a connection to the
// same database, for this query alone) ranks one range of section ids on a
// thread of its own, the caller's connection another, and the best rows of all
// are merged. bm25 takes its statistics from the whole table whatever range is
// read, so the page is the one a single ranking gives. A MATCH of fewer rows
// than `least_matches` is ranked whole: threads would cost it more than they
// spare.
inline constexpr std::int64_t split_least_matches = 5'000;
struct RankingSplit {
  std::function<std::span<sqlite::Connection>()> readers;  // asked only for a large match; empty: none
  std::int64_t least_matches = split_least_matches;
};

struct SearchPage {
  std::vector<SearchHit> hits;  // in rank order
  std::uint64_t rows = 0;       // the rows the page held, whether they became hits or not
};

// One page of ranked sections, best first (then by section id), from sections
// of the given vaults (all when none) and kind. Blocking; the caller holds the
// index's lock. A plain SQL error while stepping (an FTS5 syntax error, say)
// is a bad query; a vault or path the index should never hold, on any row of
// the page, is a corrupt index.
Result<SearchPage, SearchError> run_search_query(sqlite::Connection& db, std::span<const std::string> vaults,
                                                 std::string_view expression, SearchKind kind,
                                                 std::uint64_t page_size, std::uint64_t offset,
                                                 const PageFilter& filter = {}, const RankingSplit& split = {});

}  // namespace nimbrel::search
