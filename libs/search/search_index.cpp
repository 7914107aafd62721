#include "libs/search/search_index.h"

#include <chrono>

namespace nimbrel::search {

namespace {
SearchError index_error(const sqlite::Error& e) { return {SearchError::Index{e.message}}; }
}  // namespace

Result<SearchIndexHandle, SearchError> init_search_schema(sqlite::Connection connection) {
  if (auto set = connection.set_busy_timeout(std::chrono::milliseconds(5000)); !set) {
    return fail(index_error(set.error()));
  }
  if (auto made = connection.exec(search_schema); !made) return fail(index_error(made.error()));
  connection.set_statement_cache_capacity(search_statement_cache);
  return std::make_shared<SearchIndex>(std::move(connection));
}

sqlite::OpenOptions search_open_options() {
  sqlite::OpenOptions options;
  options.statement_cache_capacity = search_statement_cache;
  options.synchronous = sqlite::Synchronous::Normal;
  return options;
}

Result<SearchIndexHandle, SearchError> open_search_index(const std::filesystem::path& file) {
  auto connection = sqlite::Connection::open(file, search_open_options());
  if (!connection) return fail(index_error(connection.error()));
  return init_search_schema(std::move(*connection));
}

}  // namespace nimbrel::search
