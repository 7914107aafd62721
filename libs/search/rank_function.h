#pragma once
// The ranking function of the search queries: FTS5's bm25, the same numbers
// from the same statistics, read more cheaply.
#include <string_view>

#include "platform/base/result.h"
#include "platform/sqlite/connection.h"

namespace nimbrel::search {

// search_rank(search_fts, weight...) answers what bm25(search_fts, weight...)
// answers, bit for bit: the weighted bm25 of the row, negated (lower is better).
// bm25 gathers every match of every phrase in one sorted list before it
// counts them and reads the weights anew for each; this counts each phrase's
// matches where they lie, with the weights read once a query.
inline constexpr std::string_view rank_function_name = "search_rank";

// Makes search_rank known to the connection's FTS5.
Result<void, sqlite::Error> register_rank_function(sqlite::Connection& db);

}  // namespace nimbrel::search
