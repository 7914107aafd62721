#include "libs/search/search_query.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "libs/contracts/id_error.h"
#include "libs/contracts/vault_path.h"
#include "libs/search/search_index.h"
#include "platform/json/reader.h"
#include "platform/unicode/char_class.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::search {

namespace {

// A page is read in two steps over the same MATCH. The first ranks: it scores
// every matching section and keeps the page's ids with their vaults and paths,
// which is all the access check needs. The second reads page rows and snippets
// for the sections that become hits only: snippets cost more than the ranking,
// and most rows of a page are never shown (the page holds four times the hits
// wanted, to spare further pages when the access check refuses some).
// The ranking leaves search_pages out unless the kind filter needs it: every
// section row has its page row, written and removed in the same transaction.
constexpr std::string_view ranking_head =
    "SELECT s.id, -search_rank(search_fts, ?1, ?2, ?3) AS score, s.vault, s.path\n"
    "         FROM search_fts\n"
    "         JOIN search_sections s ON s.id = search_fts.rowid";
constexpr std::string_view kind_join = "\n         JOIN search_pages p ON p.vault = s.vault AND p.path = s.path";

// The ids come as a JSON array. In a small match "+" keeps the rowid test out
// of FTS5, which steps through the match once; in a large one FTS5 looks the
// match up at each id instead, which is cheaper than stepping through it all.
constexpr std::string_view details_head =
    "SELECT search_fts.rowid, s.heading, p.title, p.fm_type, p.fm_area, p.fm_tags, p.fm_updated,\n"
    "                snippet(search_fts, 2, ?1, ?2, '\xE2\x80\xA6', ?3),\n"
    "                snippet(search_fts, 1, ?1, ?2, '\xE2\x80\xA6', ?3)\n"
    "         FROM search_fts\n"
    "         JOIN search_sections s ON s.id = search_fts.rowid\n"
    "         JOIN search_pages p ON p.vault = s.vault AND p.path = s.path\n"
    "         WHERE search_fts MATCH ?4 AND ";
constexpr std::string_view details_ids = "search_fts.rowid IN (SELECT value FROM json_each(?5))";

std::string details_statement(bool large_match) {
  return std::string(details_head) + (large_match ? "" : "+") + std::string(details_ids);
}

SearchError corrupt(std::string text) { return {SearchError::CorruptIndex{std::move(text)}}; }

// Plain SQLITE_ERROR with a message is what FTS5 answers to an expression it cannot read.
SearchError step_error(const sqlite::Error& e) {
  if (e.extended() == 1 && !e.message().empty()) return {SearchError::BadQuery{e.message()}};
  return index_error(e);
}

std::vector<std::string> read_tags(std::string_view text) {
  if (text == "[]") return {};
  auto value = json::parse_or_discard(text);
  std::vector<std::string> tags;
  if (value.is_discarded() || !value.is_array()) return tags;
  for (const auto& element : value) {
    if (!element.is_string()) return {};
    tags.push_back(element.get<std::string>());
  }
  return tags;
}

// One ranked row, its vault and path checked.
struct Ranked {
  std::int64_t id = 0;
  double score = 0;
  codec::Ulid vault;
  std::string path;
};

Result<void, sqlite::Error> read_details(const sqlite::Statement& s, SearchHit& hit) {
  std::string tags;
  std::optional<std::string> body_snippet, heading_snippet;
  auto take = [&](int column, auto& into) -> Result<void, sqlite::Error> {
    using T = std::remove_cvref_t<decltype(into)>;
    auto value = s.column<T>(column);
    if (!value) return fail(std::move(value.error()));
    into = std::move(*value);
    return {};
  };
  Result<void, sqlite::Error> ok;
  (void)((ok = take(1, hit.heading)) && (ok = take(2, hit.title)) && (ok = take(3, hit.frontmatter.type)) &&
         (ok = take(4, hit.frontmatter.area)) && (ok = take(5, tags)) && (ok = take(6, hit.frontmatter.updated)) &&
         (ok = take(7, body_snippet)) && (ok = take(8, heading_snippet)));
  if (!ok) return ok;
  hit.anchor = hit.heading;
  hit.frontmatter.tags = read_tags(tags);
  hit.snippet = choose_snippet(body_snippet.value_or(""), heading_snippet.value_or(""), hit.title);
  return {};
}

// True when every section row belongs to one of `vaults`, so that filtering
// on them would keep every row: a database usually holds one vault. Two
// descents of the (vault, path) index.
Result<bool, sqlite::Error> vaults_cover_all(sqlite::Connection& db, std::span<const std::string> vaults) {
  auto s = db.prepare_cached(
      "SELECT (SELECT min(vault) FROM search_sections), (SELECT max(vault) FROM search_sections)");
  if (!s) return fail(std::move(s.error()));
  auto row = s->step();
  if (!row) return fail(std::move(row.error()));
  auto low = s->column<std::optional<std::string>>(0);
  if (!low) return fail(std::move(low.error()));
  auto high = s->column<std::optional<std::string>>(1);
  if (!high) return fail(std::move(high.error()));
  if (!*low || !*high) return true;  // no sections at all
  return **low == **high && std::find(vaults.begin(), vaults.end(), **low) != vaults.end();
}

// The lowest and the highest section id a ranking reads.
using IdRange = std::pair<std::int64_t, std::int64_t>;

Result<void, sqlite::Error> bind_ranking(sqlite::Statement& s, std::span<const std::string> vaults,
                                         std::string_view expression, SearchKind kind, std::uint64_t page_size,
                                         std::uint64_t offset, const std::optional<IdRange>& range) {
  int given = 4 + (kind != SearchKind::any ? 1 : 0) + static_cast<int>(vaults.size()) + 2 + (range ? 2 : 0);
  if (given != s.parameter_count()) {
    return fail(sqlite::Error{25 /* SQLITE_RANGE */, "the statement takes " + std::to_string(s.parameter_count()) +
                                                         " parameters, " + std::to_string(given) + " given"});
  }
  int n = 0;
  Result<void, sqlite::Error> ok;
  auto bind = [&](const auto& value) {
    if (ok) ok = s.bind(++n, value);
  };
  bind(title_weight);
  bind(heading_weight);
  bind(body_weight);
  bind(expression);
  if (kind != SearchKind::any) bind(to_string(kind));
  for (const std::string& vault : vaults) bind(vault);
  // Same bits: a size above the signed maximum reaches SQLite as a negative LIMIT, which is none.
  bind(std::bit_cast<std::int64_t>(page_size));
  bind(std::bit_cast<std::int64_t>(offset));
  if (range) {
    bind(range->first);
    bind(range->second);
  }
  return ok;
}

struct RawRanked {
  std::int64_t id;
  double score;
  std::string vault, path;
};

// The order of the ranking statement: best score first, then by id.
bool ranked_before(const RawRanked& a, const RawRanked& b) {
  return a.score > b.score || (a.score == b.score && a.id < b.id);
}

Result<std::vector<RawRanked>, SearchError> rank_rows(sqlite::Connection& db, std::span<const std::string> vaults,
                                                      std::string_view expression, SearchKind kind,
                                                      std::uint64_t page_size, std::uint64_t offset,
                                                      const std::optional<IdRange>& range) {
  auto ranking = db.prepare_cached(search_statement(kind, vaults.size(), range.has_value()));
  if (!ranking) return fail(index_error(ranking.error()));
  if (auto bound = bind_ranking(*ranking, vaults, expression, kind, page_size, offset, range); !bound) {
    return fail(index_error(bound.error()));
  }
  std::vector<RawRanked> raw;
  for (;;) {
    auto has_row = ranking->step();
    if (!has_row) {
      ranking->reset();
      return fail(step_error(has_row.error()));
    }
    if (!*has_row) break;
    auto id = ranking->column_int64(0);
    if (!id) return fail(index_error(id.error()));
    auto score = ranking->column<double>(1);
    if (!score) return fail(index_error(score.error()));
    auto vault = ranking->column<std::string>(2);
    if (!vault) return fail(index_error(vault.error()));
    auto path = ranking->column<std::string>(3);
    if (!path) return fail(index_error(path.error()));
    raw.push_back({*id, *score, std::move(*vault), std::move(*path)});
  }
  ranking->reset();
  return raw;
}

// The lowest and highest section ids, when the MATCH holds at least `least`
// rows: the count stops there, so a large match costs no more than a small one.
Result<std::optional<IdRange>, SearchError> split_range(sqlite::Connection& db, std::string_view expression,
                                                        std::int64_t least) {
  auto count = db.prepare_cached("SELECT count(*) FROM (SELECT 1 FROM search_fts WHERE search_fts MATCH ?1 LIMIT ?2)");
  if (!count) return fail(index_error(count.error()));
  if (auto bound = count->bind_all(expression, least); !bound) return fail(index_error(bound.error()));
  auto counted = count->step();
  if (!counted) {
    count->reset();
    return fail(step_error(counted.error()));
  }
  auto matches = count->column_int64(0);
  count->reset();
  if (!matches) return fail(index_error(matches.error()));
  if (*matches < least) return std::optional<IdRange>{};
  // Two aggregates in one SELECT would scan the table: each alone is one descent.
  auto s = db.prepare_cached("SELECT (SELECT min(id) FROM search_sections), (SELECT max(id) FROM search_sections)");
  if (!s) return fail(index_error(s.error()));
  auto row = s->step();
  if (!row) return fail(index_error(row.error()));
  auto low = s->column<std::optional<std::int64_t>>(0);
  auto high = s->column<std::optional<std::int64_t>>(1);
  s->reset();
  if (!low) return fail(index_error(low.error()));
  if (!high) return fail(index_error(high.error()));
  if (!*low || !*high) return std::optional<IdRange>{};
  return std::optional<IdRange>{IdRange{**low, **high}};
}

// The ranking split over the caller's connection and the readers, one range
// of ids each: every part ranks its best offset + page_size rows, and the page
// is cut from all of them merged.
Result<std::vector<RawRanked>, SearchError> rank_split(sqlite::Connection& db, std::span<sqlite::Connection> readers,
                                                       const IdRange& whole, std::span<const std::string> vaults,
                                                       std::string_view expression, SearchKind kind,
                                                       std::uint64_t page_size, std::uint64_t offset) {
  const std::uint64_t window = offset > std::numeric_limits<std::uint64_t>::max() - page_size
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : offset + page_size;
  const std::size_t parts = readers.size() + 1;
  const auto span = static_cast<std::uint64_t>(whole.second - whole.first) + 1;
  std::vector<IdRange> ranges;
  for (std::size_t i = 0; i < parts; ++i) {
    const auto from = whole.first + static_cast<std::int64_t>(span / parts * i);
    const auto to = i + 1 == parts ? whole.second : whole.first + static_cast<std::int64_t>(span / parts * (i + 1)) - 1;
    ranges.emplace_back(from, to);
  }
  std::vector<std::optional<Result<std::vector<RawRanked>, SearchError>>> results(parts);
  auto rank_part = [&](std::size_t i) {
    sqlite::Connection& on = i == 0 ? db : readers[i - 1];
    results[i].emplace(rank_rows(on, vaults, expression, kind, window, 0, ranges[i]));
  };
  std::vector<std::jthread> threads;
  for (std::size_t i = 1; i < parts; ++i) {
    try {
      threads.emplace_back(rank_part, i);
    } catch (const std::system_error&) {
      rank_part(i);  // no thread to be had: this one ranks that part too
    }
  }
  rank_part(0);
  threads.clear();

  std::vector<RawRanked> merged;
  for (auto& result : results) {
    if (!*result) return fail(std::move(result->error()));
    std::move((*result)->begin(), (*result)->end(), std::back_inserter(merged));
  }
  std::sort(merged.begin(), merged.end(), ranked_before);
  if (offset >= merged.size()) return std::vector<RawRanked>{};
  merged.erase(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(offset));
  if (merged.size() > page_size) merged.resize(static_cast<std::size_t>(page_size));
  return merged;
}

}  // namespace

std::string_view to_string(SearchKind kind) {
  switch (kind) {
    case SearchKind::note:
      return "note";
    case SearchKind::source:
      return "source";
    case SearchKind::any:
      break;
  }
  return "any";
}

std::string_view to_string(SearchMode mode) {
  switch (mode) {
    case SearchMode::semantic:
      return "semantic";
    case SearchMode::hybrid:
      return "hybrid";
    case SearchMode::keyword:
      break;
  }
  return "keyword";
}

std::string search_statement(SearchKind kind, std::size_t vault_count, bool ranged) {
  if (kind == SearchKind::any && vault_count == 0) {
    // Nothing to filter on: the full-text index alone ranks, and only the
    // page's rows are looked up for their vaults and paths.
    return std::string("SELECT r.id, r.score, s.vault, s.path FROM (\n"
                       "         SELECT search_fts.rowid AS id, -search_rank(search_fts, ?1, ?2, ?3) AS score\n"
                       "         FROM search_fts\n"
                       "         WHERE search_fts MATCH ?4") +
           (ranged ? " AND search_fts.rowid >= ?7 AND search_fts.rowid <= ?8" : "") +
           " ORDER BY score DESC, search_fts.rowid LIMIT ?5 OFFSET ?6) AS r\n"
           "         JOIN search_sections s ON s.id = r.id ORDER BY r.score DESC, r.id";
  }
  std::string sql(ranking_head);
  if (kind != SearchKind::any) sql += kind_join;
  sql += "\n         WHERE search_fts MATCH ?4";
  int next = 5;
  if (kind != SearchKind::any) sql += " AND p.kind = ?" + std::to_string(next++);
  if (vault_count > 0) {
    sql += " AND s.vault IN (";
    for (std::size_t i = 0; i < vault_count; ++i) {
      if (i > 0) sql += ", ";
      sql += "?" + std::to_string(next++);
    }
    sql += ")";
  }
  if (ranged) {
    sql += " AND search_fts.rowid >= ?" + std::to_string(next + 2) + " AND search_fts.rowid <= ?" +
           std::to_string(next + 3);
  }
  sql += " ORDER BY score DESC, s.id LIMIT ?" + std::to_string(next);
  sql += " OFFSET ?" + std::to_string(next + 1);
  return sql;
}

std::string choose_snippet(std::string_view body_snippet, std::string_view heading_snippet, std::string_view title) {
  std::string_view chosen;
  if (body_snippet.find(snippet_start) != std::string_view::npos) {
    chosen = body_snippet;
  } else if (heading_snippet.find(snippet_start) != std::string_view::npos) {
    chosen = heading_snippet;
  } else {
    return std::string(title);
  }
  // One pass: markers dropped, each run of white space between words made one space.
  std::string out;
  out.reserve(chosen.size());
  bool pending_space = false;
  for (std::size_t pos = 0; pos < chosen.size();) {
    const auto byte = static_cast<unsigned char>(chosen[pos]);
    std::size_t length = 1;
    bool space = false;
    if (byte < 0x80) {
      space = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
    } else {
      const std::string_view rest = chosen.substr(pos);
      if (rest.starts_with(snippet_start) || rest.starts_with(snippet_end)) {
        pos += snippet_start.size();
        continue;
      }
      const auto c = unicode::decode_utf8_char(chosen, pos);
      length = c.length;
      space = c.valid && unicode::is_white_space(c.code_point);
    }
    if (space) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(chosen.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

Result<SearchPage, SearchError> run_search_query(sqlite::Connection& db, std::span<const std::string> vaults,
                                                 std::string_view expression, SearchKind kind,
                                                 std::uint64_t page_size, std::uint64_t offset,
                                                 const PageFilter& filter, const RankingSplit& split) {
  if (!vaults.empty()) {
    auto redundant = vaults_cover_all(db, vaults);
    if (!redundant) return fail(index_error(redundant.error()));
    if (*redundant) vaults = {};
  }
  std::optional<IdRange> whole;
  std::span<sqlite::Connection> readers;
  if (split.readers) {
    auto range = split_range(db, expression, split.least_matches);
    if (!range) return fail(std::move(range.error()));
    if (*range) readers = split.readers();
    if (!readers.empty()) whole = *range;
  }
  // Prepared even for a page without hits: a database that cannot answer the
  // details fails every search alike.
  auto details = db.prepare_cached(details_statement(whole.has_value()));
  if (!details) return fail(index_error(details.error()));
  auto ranked_rows = whole ? rank_split(db, readers, *whole, vaults, expression, kind, page_size, offset)
                           : rank_rows(db, vaults, expression, kind, page_size, offset, std::nullopt);
  if (!ranked_rows) return fail(std::move(ranked_rows.error()));
  std::vector<RawRanked>& raw = *ranked_rows;

  SearchPage page;
  page.rows = raw.size();
  if (raw.empty()) return page;
  // Every row of the page is checked, shown or not: a corrupt row fails the page.
  std::vector<Ranked> ranked;
  ranked.reserve(raw.size());
  for (RawRanked& row : raw) {
    auto vault = codec::Ulid::parse(row.vault);
    if (!vault) return fail(corrupt(contracts::IdError{contracts::IdError::NotUlid{row.vault}}.message()));
    auto path = contracts::normalize_path(std::move(row.path));
    if (!path) return fail(corrupt(path.error().message()));
    ranked.push_back({row.id, row.score, *vault, std::move(*path)});
  }

  std::vector<std::size_t> shown;
  for (std::size_t i = 0; i < ranked.size() && shown.size() < filter.wanted; ++i) {
    if (!filter.allows || filter.allows(ranked[i].vault, ranked[i].path)) shown.push_back(i);
  }
  if (shown.empty()) return page;

  std::string id_list = "[";
  for (std::size_t i : shown) {
    if (id_list.size() > 1) id_list += ',';
    id_list += std::to_string(ranked[i].id);
  }
  id_list += ']';
  if (auto bound = details->bind_all(snippet_start, snippet_end, snippet_tokens, expression, id_list); !bound) {
    return fail(index_error(bound.error()));
  }
  // The details come in index order; each goes to its place in rank order.
  std::unordered_map<std::int64_t, std::size_t> place;
  place.reserve(shown.size());
  for (std::size_t k = 0; k < shown.size(); ++k) place.emplace(ranked[shown[k]].id, k);
  std::vector<std::optional<SearchHit>> hits(shown.size());
  for (;;) {
    auto has_row = details->step();
    if (!has_row) return fail(step_error(has_row.error()));
    if (!*has_row) break;
    auto id = details->column_int64(0);
    if (!id) return fail(index_error(id.error()));
    auto at = place.find(*id);
    if (at == place.end()) continue;
    Ranked& row = ranked[shown[at->second]];
    SearchHit hit;
    if (auto read = read_details(*details, hit); !read) return fail(index_error(read.error()));
    hit.vault = row.vault;
    hit.path = std::move(row.path);
    hit.score = row.score;
    hits[at->second] = std::move(hit);
  }
  details->reset();

  page.hits.reserve(hits.size());
  for (auto& hit : hits) {
    if (hit) page.hits.push_back(std::move(*hit));
  }
  return page;
}

}  // namespace nimbrel::search
