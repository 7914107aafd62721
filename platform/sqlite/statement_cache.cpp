/*
 * Lends out idle prepared statements by SQL text. take removes the entry, so one handle is not
 * lent twice at once; give_back resets it and puts it at the front of the list, which trim
 * shortens from the back.
 */
#include "platform/sqlite/statement_cache.h"

#include <sqlite3.h>

namespace nimbrel::sqlite {

StatementCache::Taken StatementCache::take(std::string_view sql) {
  auto found = index_.find(sql);
  if (found == index_.end()) return {};
  auto node = found->second;
  // Goes before the move below, which may change the text this key views.
  index_.erase(found);
  Taken taken{node->stmt, std::move(node->sql)};
  lru_.erase(node);
  return taken;
}

void StatementCache::give_back(std::string sql, sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (capacity_ == 0 || index_.contains(std::string_view(sql))) {
    sqlite3_finalize(stmt);
    return;
  }
  lru_.push_front(Entry{std::move(sql), stmt});
  // Views the node's string, since `sql` has been moved from.
  index_.emplace(std::string_view(lru_.front().sql), lru_.begin());
  trim();
}

void StatementCache::clear() {
  index_.clear();
  for (auto& entry : lru_) sqlite3_finalize(entry.stmt);
  lru_.clear();
}

void StatementCache::set_capacity(std::size_t capacity) {
  capacity_ = capacity;
  trim();
}

void StatementCache::trim() {
  while (lru_.size() > capacity_) {
    auto& oldest = lru_.back();
    index_.erase(std::string_view(oldest.sql));
    sqlite3_finalize(oldest.stmt);
    lru_.pop_back();
  }
}

}  // namespace nimbrel::sqlite
