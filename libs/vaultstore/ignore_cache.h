#pragma once
// An open store's current ignore rules with the stamp of the files they were
// read from, behind the ignore lock. Holders get a shared, immutable list and
// match against it without any lock; a reload builds a new list and swaps it in.
#include <filesystem>
#include <memory>
#include <mutex>

#include "libs/vaultstore/ignore_rules.h"

namespace nimbrel::vaultstore {

class IgnoreCache {
 public:
  // Loads the rules of `root` now.
  explicit IgnoreCache(std::filesystem::path root);

  // The current rules; first, under the lock, the files' stamp is taken and,
  // when either file changed, both are read again.
  std::shared_ptr<const IgnoreRules> ignore_rules();

  // Reads both files (outside the lock) and swaps stamp and rules in. The
  // rescan runs this first, so it always sees the files as they are.
  void reload_ignore_rules();

 private:
  std::filesystem::path root_;
  std::mutex mutex_;
  IgnoreStamp stamp_;
  std::shared_ptr<const IgnoreRules> rules_;
};

}  // namespace nimbrel::vaultstore
