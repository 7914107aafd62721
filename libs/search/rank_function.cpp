/*
 * Computes a weighted bm25 score for each matching row inside FTS5. The first row of a query
 * builds a QueryData with the table-wide statistics and stores it as FTS5 auxiliary data; later
 * rows fetch it and add only their own length and phrase matches. register_rank_function must have
 * run on a connection before its queries can name the function.
 */
#include "libs/search/rank_function.h"

#include <sqlite3.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace nimbrel::search {

namespace {

// What bm25 works out once a query: its constants, the weights, each phrase's idf.
struct QueryData {
  std::vector<double> weights;
  std::vector<double> idf;
  double average_length = 0;
};

// xQueryPhrase calls this once for each row that holds the phrase, so the counter ends as a number
// of rows, not of matches.
int count_row(const Fts5ExtensionApi*, Fts5Context*, void* user) {
  ++*static_cast<sqlite3_int64*>(user);
  return SQLITE_OK;
}

void drop_query_data(void* data) { delete static_cast<QueryData*>(data); }

// As bm25 sets it up: rows and tokens of the whole table, whatever rows the query reads.
int make_query_data(const Fts5ExtensionApi* api, Fts5Context* fts, int argc, sqlite3_value** argv,
                    QueryData*& out) {
  auto data = std::make_unique<QueryData>();
  const int phrases = api->xPhraseCount(fts);
  sqlite3_int64 rows = 0, tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  // At least one row and one token keep both this average and the later division by it away from
  // zero.
  if (rows <= 0) rows = 1;
  if (tokens <= 0) tokens = 1;
  data->average_length = static_cast<double>(tokens) / static_cast<double>(rows);
  for (int i = 0; i < phrases; ++i) {
    sqlite3_int64 hits = 0;
    rc = api->xQueryPhrase(fts, i, &hits, count_row);
    if (rc != SQLITE_OK) return rc;
    double idf = std::log((static_cast<double>(rows) - static_cast<double>(hits) + 0.5) /
                          (static_cast<double>(hits) + 0.5));
    // A phrase in half the rows or more would count for nothing or against the row. With 10 rows,
    // 2 hits give ln(8.5 / 2.5), about 1.22, while 6 hits give a negative value and so 1e-6.
    if (idf <= 0.0) idf = 1e-6;
    data->idf.push_back(idf);
  }
  const int columns = api->xColumnCount(fts);
  // A column without a weight argument counts as 1. The weights are those of the first row scored
  // and hold for the whole query.
  for (int c = 0; c < columns; ++c) data->weights.push_back(c < argc ? sqlite3_value_double(argv[c]) : 1.0);
  out = data.get();
  // FTS5 owns the data from here on and frees it through drop_query_data, also when this call
  // fails; out may then not be used.
  return api->xSetAuxdata(fts, data.release(), drop_query_data);
}

void search_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                 sqlite3_value** argv) {
  constexpr double k1 = 1.2, b = 0.75;
  // The 0 leaves the data stored for the next row; null means this is the query's first.
  auto* data = static_cast<QueryData*>(api->xGetAuxdata(fts, 0));
  if (data == nullptr) {
    if (int rc = make_query_data(api, fts, argc, argv, data); rc != SQLITE_OK) {
      sqlite3_result_error_code(context, rc);
      return;
    }
  }
  int length = 0;
  if (int rc = api->xColumnSize(fts, -1, &length); rc != SQLITE_OK) {
    sqlite3_result_error_code(context, rc);
    return;
  }
  const auto d = static_cast<double>(length);
  double score = 0.0;
  for (std::size_t i = 0; i < data->idf.size(); ++i) {
    // Weights of 1, 5 and 10 add up exactly in any order, and so does any
    // whole number: the frequency is the one bm25 reaches.
    double frequency = 0.0;
    Fts5PhraseIter at;
    int column = 0, offset = 0;
    if (int rc = api->xPhraseFirst(fts, static_cast<int>(i), &at, &column, &offset); rc != SQLITE_OK) {
      sqlite3_result_error_code(context, rc);
      return;
    }
    // A negative column marks the end, at once if the phrase is not in this row.
    for (; column >= 0; api->xPhraseNext(fts, &at, &column, &offset)) {
      frequency += static_cast<std::size_t>(column) < data->weights.size() ? data->weights[column] : 1.0;
    }
    // Repeats add less and less, and long rows are damped: at average length, frequency 1 gives a
    // factor of 1 and frequency 3 about 1.57; at twice that length, frequency 1 gives about 0.71.
    score += data->idf[i] * ((frequency * (k1 + 1.0)) / (frequency + k1 * (1 - b + b * d / data->average_length)));
  }
  sqlite3_result_double(context, -1.0 * score);
}

}  // namespace

Result<void, sqlite::Error> register_rank_function(sqlite::Connection& db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db.native_handle(), "SELECT fts5(?1)", -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    // FTS5 hands out its interface by writing it through this pointer, and only if the type name
    // matches exactly; otherwise api stays null and is caught below.
    sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
    rc = sqlite3_step(statement);
    rc = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  sqlite3_finalize(statement);
  if (rc != SQLITE_OK || api == nullptr) {
    // A null api after a successful step is reported as code 1, so that the error never carries
    // SQLITE_OK.
    return fail(sqlite::Error{rc == SQLITE_OK ? 1 : rc, "fts5: no extension interface"});
  }
  rc = api->xCreateFunction(api, std::string(rank_function_name).c_str(), nullptr, search_rank, nullptr);
  if (rc != SQLITE_OK) return fail(sqlite::Error{rc, "fts5: cannot add " + std::string(rank_function_name)});
  return {};
}

}  // namespace nimbrel::search
