#pragma once
// Putting finished files in their place. A new content is staged whole under
// .nimbrel/tmp and then renamed onto its target, so a file in the vault is never
// seen half-written; every step stays below the vault folder (beneath.h).
// Blocking: callers run these on the blocking pool.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/io_error.h"
#include "platform/base/result.h"

namespace nimbrel::vaultstore {

using FileTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// What a move reports of the file now at the target.
struct FileStat {
  std::uint64_t size = 0;
  FileTime modified;
  friend bool operator==(const FileStat&, const FileStat&) = default;
};

// A file time as FileTime, whose nanoseconds since 1970 reach from 1677 to 2262 (the
// span of the times the store hands out): a time outside, which some file systems
// hold, is clamped to the nearer end, and `clamped` says so.
struct ClampedFileTime {
  FileTime time;
  bool clamped = false;
};
ClampedFileTime file_time_of(const struct timespec& time);

FileStat file_stat_of(const struct stat& st);

// How long before `now` a file time lies; 0 for a time after it.
inline std::chrono::system_clock::duration age_of(std::chrono::system_clock::time_point now, FileTime when) {
  const auto then = std::chrono::time_point_cast<std::chrono::system_clock::duration>(when);
  return then >= now ? std::chrono::system_clock::duration::zero() : now - then;
}

// Renames the staged file (a vault path, normally under .nimbrel/tmp) onto the
// vault path `path`, replacing a file there, after making the missing parent
// folders; then syncs the target's folder, so the move is on disk before the
// caller records it in the journal (a journal that got to the disk without it
// would have a rescan record the old bytes as a new change), and reads the
// target's metadata. The staging folder is not synced: a staged name that
// survives a power cut is cleared at the next open. An empty
// `path` has no parent ("target has no parent"). On failure the staged file is
// left where it was: the caller removes it. Synced::none leaves the target's
// folder to the caller (sync_folder); Synced::both is Synced::target here.
// `renamed`, when given, is set once the rename is made: a failure after it (the folder's
// sync, the read of the metadata) leaves the new content at the target.
Result<FileStat, StoreError> move_into_place(const std::filesystem::path& root,
                                          std::string_view staged, std::string_view path,
                                          Synced synced = Synced::target, bool* renamed = nullptr);
// Syncs the vault folder `path` ("" is the vault's own) of the copy in `root`.
Result<void, StoreError> sync_folder(const std::filesystem::path& root, std::string_view path);

// One staged write: "{ulid}.part" in .nimbrel/tmp, created exclusively. Unless it
// was moved into place, the staged file is removed when this goes away
// (failures to remove it are ignored: the next open clears the folder).
class StagedFile {
 public:
  static Result<StagedFile, StoreError> create(const std::filesystem::path& root);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // The staged file's vault path, ".nimbrel/tmp/{ulid}.part".
  const std::string& path() const { return path_; }

  // Appends all of `bytes`.
  Result<void, StoreError> write(std::span<const std::uint8_t> bytes);
  // Flushes data and metadata to stable storage and closes the file.
  Result<void, StoreError> finish();
  // move_into_place of the finished file; once renamed, nothing is removed.
  Result<FileStat, StoreError> move_into_place(std::string_view target, Synced synced = Synced::target,
                                               bool* renamed = nullptr);

 private:
  StagedFile(std::filesystem::path root, std::string path, UniqueFd fd)
      : root_(std::move(root)), path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path root_;
  std::string path_;
  UniqueFd fd_;
  bool placed_ = false;
};

}  // namespace nimbrel::vaultstore
