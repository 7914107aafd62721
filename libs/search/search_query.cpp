#include "libs/search/search_query.h"

#include <bit>

#include <nlohmann/json.hpp>

#include "libs/contracts/id_error.h"
#include "libs/contracts/vault_path.h"
#include "platform/unicode/char_class.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::search {

namespace {

constexpr std::string_view statement_head =
    "SELECT s.vault, s.path, s.heading, p.title, p.fm_type, p.fm_area, p.fm_tags, p.fm_updated,\n"
    "                -bm25(search_fts, ?1, ?2, ?3) AS score,\n"
    "                snippet(search_fts, 2, ?4, ?5, '\xE2\x80\xA6', ?6),\n"
    "                snippet(search_fts, 1, ?4, ?5, '\xE2\x80\xA6', ?6)\n"
    "         FROM search_fts\n"
    "         JOIN search_sections s ON s.id = search_fts.rowid\n"
    "         JOIN search_pages p ON p.vault = s.vault AND p.path = s.path\n"
    "         WHERE search_fts MATCH ?7";

SearchError index_error(std::string text) { return {SearchError::Index{std::move(text)}}; }
SearchError corrupt(std::string text) { return {SearchError::CorruptIndex{std::move(text)}}; }

// Plain SQLITE_ERROR with a message is what FTS5 answers to an expression it cannot read.
SearchError step_error(const sqlite::Error& e) {
  if (e.extended() == 1 && !e.message.empty()) return {SearchError::BadQuery{e.message}};
  return index_error(e.message);
}

std::vector<std::string> read_tags(std::string_view text) {
  if (text == "[]") return {};
  auto value = nlohmann::json::parse(text, nullptr, false);
  std::vector<std::string> tags;
  if (value.is_discarded() || !value.is_array()) return tags;
  for (const auto& element : value) {
    if (!element.is_string()) return {};
    tags.push_back(element.get<std::string>());
  }
  return tags;
}

// The columns of one row, before the vault and path are checked.
struct RawRow {
  std::string vault, path;
  std::optional<std::string> heading;
  std::string title;
  std::optional<std::string> type, area;
  std::string tags;
  std::optional<std::string> updated;
  double score = 0;
  std::optional<std::string> body_snippet, heading_snippet;
};

Result<RawRow, sqlite::Error> read_row(const sqlite::Statement& s) {
  RawRow row;
  auto take = [&](int column, auto& into) -> Result<void, sqlite::Error> {
    using T = std::remove_cvref_t<decltype(into)>;
    auto value = s.column<T>(column);
    if (!value) return fail(std::move(value.error()));
    into = std::move(*value);
    return {};
  };
  Result<void, sqlite::Error> ok;
  (void)((ok = take(0, row.vault)) && (ok = take(1, row.path)) && (ok = take(2, row.heading)) &&
         (ok = take(3, row.title)) && (ok = take(4, row.type)) && (ok = take(5, row.area)) &&
         (ok = take(6, row.tags)) && (ok = take(7, row.updated)) && (ok = take(8, row.score)) &&
         (ok = take(9, row.body_snippet)) && (ok = take(10, row.heading_snippet)));
  if (!ok) return fail(std::move(ok.error()));
  return row;
}

Result<SearchHit, SearchError> to_hit(RawRow row) {
  auto vault = codec::Ulid::parse(row.vault);
  if (!vault) return fail(corrupt(contracts::IdError{contracts::IdError::NotUlid{row.vault}}.message()));
  auto path = contracts::normalize_path(std::move(row.path));
  if (!path) return fail(corrupt(path.error().message()));
  SearchHit hit;
  hit.vault = *vault;
  hit.path = std::move(*path);
  hit.anchor = row.heading;
  hit.heading = std::move(row.heading);
  hit.snippet = choose_snippet(row.body_snippet.value_or(""), row.heading_snippet.value_or(""), row.title);
  hit.title = std::move(row.title);
  hit.score = row.score;
  hit.frontmatter.type = std::move(row.type);
  hit.frontmatter.area = std::move(row.area);
  hit.frontmatter.tags = read_tags(row.tags);
  hit.frontmatter.updated = std::move(row.updated);
  return hit;
}

Result<void, sqlite::Error> bind_parameters(sqlite::Statement& s, std::span<const std::string> vaults,
                                            std::string_view expression, SearchKind kind,
                                            std::uint64_t page_size, std::uint64_t offset) {
  int given = 7 + (kind != SearchKind::any ? 1 : 0) + static_cast<int>(vaults.size()) + 2;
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
  bind(snippet_start);
  bind(snippet_end);
  bind(snippet_tokens);
  bind(expression);
  if (kind != SearchKind::any) bind(to_string(kind));
  for (const std::string& vault : vaults) bind(vault);
  // Same bits: a size above the signed maximum reaches SQLite as a negative LIMIT, which is none.
  bind(std::bit_cast<std::int64_t>(page_size));
  bind(std::bit_cast<std::int64_t>(offset));
  return ok;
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

std::string search_statement(SearchKind kind, std::size_t vault_count) {
  std::string sql(statement_head);
  int next = 8;
  if (kind != SearchKind::any) sql += " AND p.kind = ?" + std::to_string(next++);
  if (vault_count > 0) {
    sql += " AND s.vault IN (";
    for (std::size_t i = 0; i < vault_count; ++i) {
      if (i > 0) sql += ", ";
      sql += "?" + std::to_string(next++);
    }
    sql += ")";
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

Result<std::vector<SearchHit>, SearchError> run_search_query(sqlite::Connection& db,
                                                             std::span<const std::string> vaults,
                                                             std::string_view expression, SearchKind kind,
                                                             std::uint64_t page_size, std::uint64_t offset) {
  auto statement = db.prepare_cached(search_statement(kind, vaults.size()));
  if (!statement) return fail(index_error(statement.error().message));
  sqlite::Statement& s = *statement;
  if (auto bound = bind_parameters(s, vaults, expression, kind, page_size, offset); !bound) {
    return fail(index_error(bound.error().message));
  }
  std::vector<SearchHit> hits;
  for (;;) {
    auto has_row = s.step();
    if (!has_row) return fail(step_error(has_row.error()));
    if (!*has_row) break;
    auto row = read_row(s);
    if (!row) return fail(index_error(row.error().message));
    auto hit = to_hit(std::move(*row));
    if (!hit) return fail(std::move(hit.error()));
    hits.push_back(std::move(*hit));
  }
  return hits;
}

}  // namespace nimbrel::search
