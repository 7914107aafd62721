#pragma once
// The hold an open store keeps on its copy: `.nimbrel/index.db.lock`, locked (flock) while the
// store is open, so that a second data folder or program opening the same copy is refused
// instead of sharing index.db with it or clearing `.nimbrel/tmp` under its live writes. The
// file also tells an unclean end: it says "open" from the open until a clean close empties
// it, so a run killed (or a write placed but never recorded, or an open that failed) leaves it
// saying "open" and the next open rescans the copy. On a file system that refuses flock (some
// network shares) the copy still opens, unlocked, and the log says so; each such holder then
// names itself in a file of its own, `.nimbrel/index.db.open-{ulid}`, so that a close empties
// the mark only once no other program has the copy open, and the open clears only staged
// files too old to be another program's live write (shared()). Blocking.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "libs/vaultstore/io_error.h"
#include "platform/base/result.h"
#include "platform/fs/unique_fd.h"

namespace nimbrel::vaultstore {

// Named as one of index.db's companions, so it is the store's own and never synced.
inline constexpr std::string_view store_lock_file = ".nimbrel/index.db.lock";
// The name of an unlocked holder's file in `.nimbrel`, before its ULID.
inline constexpr std::string_view store_holder_prefix = "index.db.open-";

class StoreLock {
 public:
  // Locks the copy in the open vault folder `root_fd` (whose `.nimbrel` exists), waiting up to
  // `wait` for a holder about to let go (a store of this process still closing); then marks it
  // open. A holder that stays: unavailable-kind io error (EBUSY) naming `root`.
  static Result<StoreLock, StoreError> take(int root_fd, const std::filesystem::path& root,
                                            std::chrono::milliseconds wait = std::chrono::seconds(2));

  StoreLock(StoreLock&&) noexcept = default;
  StoreLock& operator=(StoreLock&&) noexcept = default;
  // Marks the copy closed cleanly, once its open completed and unless kept unclean or another
  // program holds it unlocked, and lets go of the lock.
  ~StoreLock();

  // Whether the last holder ended without closing cleanly (or another holds it unlocked).
  bool found_unclean() const { return found_unclean_; }
  // Whether other programs may have the copy open beside this one: its file system refused
  // the lock.
  bool shared() const { return !holder_.empty(); }
  // The open completed (with the rescan an unclean end asks for): until then the mark stays,
  // so that an open that fails leaves the next one to rescan.
  void open_completed() { open_completed_ = true; }
  // The disk holds what the index may not: the next open must rescan, however this one ends.
  void keep_unclean() { keep_unclean_ = true; }

 private:
  StoreLock(::nimbrel::fs::UniqueFd fd, ::nimbrel::fs::UniqueFd settings, std::string holder)
      : fd_(std::move(fd)), settings_(std::move(settings)), holder_(std::move(holder)) {}

  ::nimbrel::fs::UniqueFd fd_;
  ::nimbrel::fs::UniqueFd settings_;  // `.nimbrel`, where the holders' files are
  std::string holder_;                // this holder's file there; empty while locked
  bool found_unclean_ = false;
  bool open_completed_ = false;
  bool keep_unclean_ = false;
};

}  // namespace nimbrel::vaultstore
