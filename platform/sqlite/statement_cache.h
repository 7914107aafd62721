#pragma once
// Prepared statements of one connection that are not in use, keyed by their SQL
// text and dropped least recently used first. Used by Connection and Statement;
// like its connection, one task at a time.
#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3_stmt;

namespace nimbrel::sqlite {

class StatementCache {
 public:
  explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }

  struct Taken {
    sqlite3_stmt* stmt = nullptr;  // null on a miss
    std::string sql;               // the key, handed back with the statement
  };
  // Removes the statement for `sql` from the cache, if there is one.
  Taken take(std::string_view sql);
  // Resets the statement, forgets its bindings and keeps it as the most recent;
  // finalizes it when the same text is cached already or the capacity is 0.
  void give_back(std::string sql, sqlite3_stmt* stmt);

  void clear();
  void set_capacity(std::size_t capacity);
  std::size_t size() const { return lru_.size(); }

 private:
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  void trim();

  std::size_t capacity_;
  std::list<Entry> lru_;  // most recent first
  // Keys view the text inside lru_'s nodes, which never move.
  std::unordered_map<std::string_view, std::list<Entry>::iterator, Hash, std::equal_to<>> index_;
};

}  // namespace nimbrel::sqlite
