/*
 * Keeps one map behind one mutex and hands out shared pointers to const tasks, so a caller's
 * result stays valid after its entry is replaced or the map is cleared.
 */
#include "libs/tasks/task_cache.h"

#include <functional>
#include <random>

namespace nimbrel::tasks {

std::size_t TaskCache::KeyHash::operator()(const Key& key) const noexcept {
  std::size_t h = seed ^ std::hash<codec::Ulid>{}(key.vault);
  h ^= std::hash<std::string>{}(key.path) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

TaskCache::TaskCache() : map_(0, KeyHash{std::random_device{}()}) {}

SharedPageTasks TaskCache::find(const codec::Ulid& vault, const std::string& path, std::string_view hash) const {
  const std::lock_guard lock(mutex_);
  const auto it = map_.find(Key{vault, path});
  // A stale entry counts as a miss and stays until store replaces it.
  if (it == map_.end() || it->second.hash != hash) return nullptr;
  return it->second.tasks;
}

SharedPageTasks TaskCache::store(const codec::Ulid& vault, std::string path, std::string hash, PageTasks tasks) {
  // Built before the lock is taken, to keep the locked part short.
  auto shared = std::make_shared<const PageTasks>(std::move(tasks));
  const std::lock_guard lock(mutex_);
  // Checked before the insert, so replacing a key in a full map empties it too.
  if (map_.size() >= max_entries) map_.clear();
  map_.insert_or_assign(Key{vault, std::move(path)}, Value{std::move(hash), shared});
  return shared;
}

std::size_t TaskCache::size() const {
  const std::lock_guard lock(mutex_);
  return map_.size();
}

TaskCache& task_cache() {
  static TaskCache cache;
  return cache;
}

}  // namespace nimbrel::tasks
