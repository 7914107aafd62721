#pragma once
// Writing one page into a vault's search tables, and taking it out again. The
// callers run these inside their own transaction; `vault` is the vault id's
// ULID text. Section rows leave the full-text index through FTS5's "delete"
// command fed with the values they were indexed with, before the rows go:
// an external-content index cannot find its entries any other way.
#include <string_view>

#include "platform/base/result.h"
#include "platform/sqlite/connection.h"

namespace nimbrel::search {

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
