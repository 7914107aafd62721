#pragma once
// Writing one page into a vault's search tables, and taking it out again. The
// callers run these inside their own transaction; `vault` is the vault id's
// ULID text. Section rows leave the full-text index through FTS5's "delete"
// command fed with the values they were indexed with, before the rows go:
// an external-content index cannot find its entries any other way.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/search/sections.h"
#include "platform/base/result.h"
#include "platform/sqlite/connection.h"

namespace nimbrel::search {

// What index_page derives from a page's path and text before it writes: the
// page row's values and the section rows. Pure, so it can be done away from
// the database and its lock.
struct PageRows {
  std::string title;
  std::string_view kind;
  std::optional<std::string> type, area, updated;
  std::string tags;
  std::vector<SectionRow> sections;
};

// The rows of a page; `path` must be a page (is_search_page).
PageRows derive_page_rows(std::string_view path, std::string_view text);

// index_page with the rows derived already: the page's old rows go, these come in. A caller
// that knows the index holds nothing for the path passes `replacing` false and saves the
// look-ups of rows that are not there.
Result<void, sqlite::Error> write_page_rows(sqlite::Connection& db, std::string_view vault, std::string_view path,
                                            const PageRows& rows, bool replacing = true);

// Whether the index holds any page of the vault.
Result<bool, sqlite::Error> vault_has_pages(sqlite::Connection& db, std::string_view vault);

// Everything the index holds for the page; nothing to remove is no failure.
Result<void, sqlite::Error> remove_indexed_page(sqlite::Connection& db, std::string_view vault,
                                                std::string_view path);

// Replaces what the index holds for the path with the page row and section
// rows of `text`; a path that is no page (is_search_page) is only removed.
Result<void, sqlite::Error> index_page(sqlite::Connection& db, std::string_view vault, std::string_view path,
                                       std::string_view text);

// Every page of the vault, as remove_indexed_page would take each.
Result<void, sqlite::Error> remove_indexed_vault(sqlite::Connection& db, std::string_view vault);

}  // namespace nimbrel::search
