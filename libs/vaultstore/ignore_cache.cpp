/*
 * Holds a vault's parsed ignore rules and loads them again when the rule files' stamp no longer
 * matches.
 */
#include "libs/vaultstore/ignore_cache.h"

namespace nimbrel::vaultstore {

IgnoreCache::IgnoreCache(std::filesystem::path root) : root_(std::move(root)) {
  std::tie(stamp_, rules_) = IgnoreRules::load(root_);
}

std::shared_ptr<const IgnoreRules> IgnoreCache::ignore_rules() {
  std::lock_guard lock(mutex_);
  if (ignore_stamp(root_).differs_from(stamp_)) {
    std::tie(stamp_, rules_) = IgnoreRules::load(root_);
  }
  // A caller's copy stays valid after a later reload replaces rules_.
  return rules_;
}

void IgnoreCache::reload_ignore_rules() {
  auto [stamp, rules] = IgnoreRules::load(root_);
  std::lock_guard lock(mutex_);
  stamp_ = stamp;
  rules_ = std::move(rules);
}

}  // namespace nimbrel::vaultstore
