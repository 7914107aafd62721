/*
 * Keeps three tables in step for each page: its row in search_pages, its sections in
 * search_sections and their terms in search_fts. Indexing derives the rows from path and text
 * first, then write_page_rows clears the old ones and inserts the new. Removal goes the other way
 * round: forget_sections reads the stored sections to take their terms out of search_fts, and only
 * then are the section rows deleted. The first SQLite error ends the work and is returned with
 * earlier writes left in place, so undoing them falls to the caller's transaction.
 */
#include "libs/search/page_index.h"

#include <string>
#include <vector>

#include "libs/markdown/lines.h"
#include "libs/markdown/parsed_page.h"
#include "libs/search/front_matter_fields.h"
#include "libs/search/page_rules.h"
#include "libs/search/sections.h"

namespace nimbrel::search {

namespace {

// Runs one statement that yields no rows, with the values bound in order to ?1, ?2 and so on. The
// error of the first step that fails is returned.
template <class... T>
Result<void, sqlite::Error> run(sqlite::Connection& db, std::string_view sql, const T&... values) {
  auto s = db.prepare_cached(sql);
  if (!s) return fail(std::move(s.error()));
  if (auto bound = s->bind_all(values...); !bound) return bound;
  return s->execute();
}

// SQLite integers are signed 64-bit, so line numbers and word counts are converted before they are
// bound.
std::int64_t as_int(std::size_t n) { return static_cast<std::int64_t>(n); }

// Gives each section row that `select` (id, title, heading, body) finds to
// FTS5's "delete" command, one row per statement, and answers how many there
// were. (One INSERT ... SELECT would open a statement savepoint, at which FTS5
// writes out every term it holds in memory: a new small segment for every page
// removed or replaced.)
template <class... T>
Result<std::size_t, sqlite::Error> forget_sections(sqlite::Connection& db, std::string_view select, const T&... values) {
  // This query stays open while the loop writes to search_fts. The loop leaves search_sections
  // itself alone, so the rows being read do not change under it; callers delete them after the
  // return.
  auto rows = db.prepare_cached(select);
  if (!rows) return fail(std::move(rows.error()));
  if (auto bound = rows->bind_all(values...); !bound) return fail(std::move(bound.error()));
  for (std::size_t found = 0;; ++found) {
    auto has_row = rows->step();
    if (!has_row) return fail(std::move(has_row.error()));
    if (!*has_row) return found;
    auto id = rows->column_int64(0);
    if (!id) return fail(std::move(id.error()));
    auto title = rows->column_text(1);
    if (!title) return fail(std::move(title.error()));
    // Heading may be NULL in the schema, unlike title and body. Reading it as an optional hands a
    // NULL back as NULL, not as an empty text that was never indexed.
    auto heading = rows->column<std::optional<std::string>>(2);
    if (!heading) return fail(std::move(heading.error()));
    auto body = rows->column_text(3);
    if (!body) return fail(std::move(body.error()));
    if (auto done = run(db,
                        "INSERT INTO search_fts(search_fts, rowid, title, heading, body)\n"
                        "         VALUES ('delete', ?1, ?2, ?3, ?4)",
                        *id, *title, *heading, *body);
        !done) {
      return fail(std::move(done.error()));
    }
  }
}

}  // namespace

Result<void, sqlite::Error> remove_indexed_page(sqlite::Connection& db, std::string_view vault,
                                                std::string_view path) {
  auto forgotten = forget_sections(db,
                                   "SELECT id, title, heading, body FROM search_sections\n"
                                   "         WHERE vault = ?1 AND path = ?2",
                                   vault, path);
  if (!forgotten) return fail(std::move(forgotten.error()));
  // Within the transaction, no section found means none to delete: a page
  // indexed for the first time costs one lookup less.
  if (*forgotten > 0) {
    if (auto done = run(db, "DELETE FROM search_sections WHERE vault = ?1 AND path = ?2", vault, path); !done) {
      return done;
    }
  }
  // Runs even when no section was found, since a page whose text gave no sections still has its
  // page row.
  return run(db, "DELETE FROM search_pages WHERE vault = ?1 AND path = ?2", vault, path);
}

// Works by vault alone instead of page by page: the terms of all its sections go first, then the
// section rows, then the page rows. The count from forget_sections is not needed, as the deletes
// do no harm on an empty vault.
Result<void, sqlite::Error> remove_indexed_vault(sqlite::Connection& db, std::string_view vault) {
  if (auto done = forget_sections(db, "SELECT id, title, heading, body FROM search_sections WHERE vault = ?1", vault);
      !done) {
    return fail(std::move(done.error()));
  }
  if (auto done = run(db, "DELETE FROM search_sections WHERE vault = ?1", vault); !done) return done;
  return run(db, "DELETE FROM search_pages WHERE vault = ?1", vault);
}

Result<bool, sqlite::Error> vault_has_pages(sqlite::Connection& db, std::string_view vault) {
  auto s = db.prepare_cached("SELECT 1 FROM search_pages WHERE vault = ?1 LIMIT 1");
  if (!s) return fail(std::move(s.error()));
  if (auto bound = s->bind_all(vault); !bound) return fail(std::move(bound.error()));
  auto row = s->step();
  if (!row) return fail(std::move(row.error()));
  const bool found = *row;
  // The step stopped on a row, not at the end, so the cached statement is reset here to finish its
  // read.
  s->reset();
  return found;
}

// Gathers everything write_page_rows needs without touching the database. The title and kind come
// from the path alone, the other page values from the front matter.
PageRows derive_page_rows(std::string_view path, std::string_view text) {
  const markdown::ParsedPage page = markdown::parse_markdown(text);
  PageRows rows;
  rows.title = page_title(path);
  // The view points at a string literal in page_kind, so it stays valid after path is gone.
  rows.kind = page_kind(path);
  rows.type = front_matter_text(page.front_matter, "type");
  rows.area = front_matter_text(page.front_matter, "area");
  rows.tags = tags_json(page.front_matter);
  rows.updated = front_matter_text(page.front_matter, "updated");

  std::vector<std::string_view> lines;
  for (const auto& line : markdown::split_lines(text)) lines.push_back(line.text);
  std::vector<SectionHeading> headings;
  headings.reserve(page.headings.size());
  for (const auto& h : page.headings) headings.push_back({h.text, h.level, h.line});
  // The heading lines and body_start_line come from parsing this same text, so they refer to the
  // lines collected above.
  rows.sections = split_sections(lines, headings, page.body_start_line);
  return rows;
}

Result<void, sqlite::Error> write_page_rows(sqlite::Connection& db, std::string_view vault, std::string_view path,
                                            const PageRows& rows, bool replacing) {
  // With replacing false, a page row that is already there makes the plain INSERT below fail on
  // the (vault, path) primary key; nothing is overwritten.
  if (replacing) {
    if (auto removed = remove_indexed_page(db, vault, path); !removed) return removed;
  }
  if (auto done = run(db,
                      "INSERT INTO search_pages (vault, path, title, kind, fm_type, fm_area, fm_tags, fm_updated)\n"
                      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                      vault, path, rows.title, rows.kind, rows.type, rows.area, rows.tags, rows.updated);
      !done) {
    return done;
  }
  for (const SectionRow& row : rows.sections) {
    // The page title is repeated in each section row because search_fts takes title, heading and
    // body from search_sections as its content table.
    if (auto done = run(db,
                        "INSERT INTO search_sections\n"
                        "         (vault, path, title, heading, level, part, start_line, end_line, words, body)\n"
                        "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                        vault, path, rows.title, row.heading, std::int64_t{row.level}, std::int64_t{row.part},
                        as_int(row.start_line), as_int(row.end_line), as_int(row.words), row.body);
        !done) {
      return done;
    }
    // Must be read straight after the section insert, before the insert into search_fts can change
    // it. The id column is the table's rowid, and search_fts finds its content by it.
    const std::int64_t id = db.last_insert_rowid();
    // The same title, heading and body as in the section row: forget_sections later reads them
    // from there, and a difference would leave terms behind in the index.
    if (auto done = run(db, "INSERT INTO search_fts (rowid, title, heading, body) VALUES (?1, ?2, ?3, ?4)", id,
                        rows.title, row.heading, row.body);
        !done) {
      return done;
    }
  }
  return {};
}

Result<void, sqlite::Error> index_page(sqlite::Connection& db, std::string_view vault, std::string_view path,
                                       std::string_view text) {
  // Also clears rows left from a time when the path did count as a page.
  if (!is_search_page(path)) return remove_indexed_page(db, vault, path);
  return write_page_rows(db, vault, path, derive_page_rows(path, text));
}

}  // namespace nimbrel::search
