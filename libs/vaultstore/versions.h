#pragma once
// Kept versions of replaced text pages, in .nimbrel/versions: plain files named
// by the hash of their content, nothing about them in index.db or the journal.
// A write keeps one (when the store's keep-versions switch is on) just before
// it replaces a page, and starts a purge of versions older than 30 days at most
// once a day per open store; opening a store purges too. Blocking calls run as
// tasks on the blocking pool.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "libs/contracts/content_hash.h"
#include "libs/vaultstore/io_error.h"
#include "platform/base/result.h"

namespace nimbrel::vaultstore {

using Clock = std::chrono::system_clock;

// Older than this (strictly), a version goes at the next purge.
inline constexpr auto version_max_age = std::chrono::seconds(2592000);
// A write starts a purge no sooner than this after the last one.
inline constexpr auto version_purge_interval = std::chrono::hours(24);

// Whether replacing the file at this vault path keeps a version: the extension
// of its last segment (after the last ".", none when that "." is the segment's
// first character) is "md" or "txt" in any ASCII case.
bool keeps_versions_of(std::string_view path);

// Copies the file at the vault path `path` into the versions folder under the
// hash of its bytes, through a staging file ".nimbrel/tmp/{ulid}.version"
// flushed to disk first; when a version of that content exists already, its
// last-write time is set to now instead. The path is resolved below the vault
// folder like every other store access (a link is refused, never followed).
// On failure the staging file is gone and the versions folder unchanged.
Result<contracts::ContentHash, StoreError> keep_version(const std::filesystem::path& root,
                                                        std::string_view path);

// Deletes, as a file, every entry of .nimbrel/versions last written more than
// 30 days before `now` (an entry dated later than `now` has age 0; exactly 30
// days stays); the number deleted. A missing folder gives 0 and is not made.
// The first entry that cannot be read or deleted ends the purge with its error;
// the ones deleted before it stay deleted.
Result<std::size_t, StoreError> purge_versions(const std::filesystem::path& root, Clock::time_point now);

// The last-purge time of one open store behind its own mutex: set when the
// store is opened and whenever a write starts a purge.
class PurgeGate {
 public:
  explicit PurgeGate(Clock::time_point last_purge) : last_(last_purge) {}

  // Whether a purge starts at `now`: only when `now` is 24 hours or more after
  // the last purge (a clock set back before it starts none). When it does,
  // `now` becomes the last-purge time before the purge runs.
  bool try_start(Clock::time_point now);
  Clock::time_point last_purge() const;

 private:
  mutable std::mutex mutex_;
  Clock::time_point last_;
};

}  // namespace nimbrel::vaultstore
