#pragma once
// The process-wide cache of scanned task files: each (vault, path) keeps the tasks of the
// content hash its listing reported when it was scanned, so an unchanged file is never read
// again. Bounded by emptying it whole once it holds max_entries.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "libs/tasks/task_files.h"
#include "platform/codec/ulid.h"

namespace nimbrel::tasks {

using SharedPageTasks = std::shared_ptr<const PageTasks>;

class TaskCache {
 public:
  static constexpr std::size_t max_entries = 200'000;

  TaskCache();

  // The tasks stored for the file when they were scanned from exactly this hash; else null.
  SharedPageTasks find(const codec::Ulid& vault, const std::string& path, std::string_view hash) const;
  // Stores (or replaces) the file's tasks; a full cache is emptied first.
  SharedPageTasks store(const codec::Ulid& vault, std::string path, std::string hash, PageTasks tasks);
  std::size_t size() const;

 private:
  struct Key {
    codec::Ulid vault;
    std::string path;
    friend bool operator==(const Key&, const Key&) = default;
  };
  // Seeded per process, so that no vault's file names can be chosen to collide.
  struct KeyHash {
    std::size_t seed;
    std::size_t operator()(const Key& key) const noexcept;
  };
  struct Value {
    std::string hash;
    SharedPageTasks tasks;
  };

  mutable std::mutex mutex_;
  std::unordered_map<Key, Value, KeyHash> map_;
};

// The one cache of this process, made on first use.
TaskCache& task_cache();

}  // namespace nimbrel::tasks
