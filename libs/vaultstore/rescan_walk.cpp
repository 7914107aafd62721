#include "libs/vaultstore/rescan_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "libs/contracts/vault_path.h"
#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/disk_moves.h"
#include "libs/vaultstore/store_area.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::vaultstore {
namespace {

struct Folder {
  std::string path;       // the vault path
  std::string disk_path;  // when the folder's own name on disk differs from it
  const std::string& on_disk() const { return disk_path.empty() ? path : disk_path; }
};

// What one thread finds.
struct Share {
  std::vector<DiskFile> files;
  std::vector<SkippedEntry> skipped;
  std::vector<Folder> found;  // the folders in the folder being listed
  std::vector<std::uint64_t> listing = std::vector<std::uint64_t>(4096);  // getdents64 room, aligned
};

class Walk {
 public:
  explicit Walk(int root) : root_(root) {}

  Result<DiskWalk, StoreError> run(unsigned threads) {
    std::vector<Share> shares(std::max(threads, 1u));
    // The root alone first: a vault without folders needs no threads.
    if (auto listed = list(Folder{}, shares[0]); !listed) return fail(listed.error());
    pending_ = std::move(shares[0].found);
    // Decided before the first helper starts: from then on pending_ is theirs too.
    const std::size_t helper_count = pending_.empty() ? 0 : shares.size() - 1;
    {
      std::vector<std::jthread> helpers;
      for (std::size_t i = 1; i <= helper_count; ++i) {
        try {
          helpers.emplace_back([this, &share = shares[i]] { work(share); });
        } catch (const std::system_error&) {
          break;  // fewer hands, same result
        }
      }
      work(shares[0]);
    }
    if (thrown_) std::rethrow_exception(thrown_);
    if (error_) return fail(std::move(*error_));

    DiskWalk walk;
    std::size_t files = 0, skipped = 0;
    for (const auto& share : shares) {
      files += share.files.size();
      skipped += share.skipped.size();
    }
    walk.files.reserve(files);
    walk.skipped.reserve(skipped);
    for (auto& share : shares) {
      std::move(share.files.begin(), share.files.end(), std::back_inserter(walk.files));
      std::move(share.skipped.begin(), share.skipped.end(), std::back_inserter(walk.skipped));
    }
    return walk;
  }

 private:
  // Takes folders until none is left and no other thread can find more.
  void work(Share& share) {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return stop_ || !pending_.empty() || listing_ == 0; });
      if (stop_ || pending_.empty()) return;
      Folder folder = std::move(pending_.back());
      pending_.pop_back();
      ++listing_;
      lock.unlock();
      share.found.clear();
      Result<void, StoreError> listed;
      try {
        listed = list(folder, share);
      } catch (...) {
        lock.lock();
        if (!thrown_) thrown_ = std::current_exception();
        --listing_;
        stop_ = true;
        ready_.notify_all();
        return;
      }
      lock.lock();
      --listing_;
      if (!listed && !stop_) {
        error_ = std::move(listed.error());
        stop_ = true;
      }
      for (auto& found : share.found) pending_.push_back(std::move(found));
      if (stop_ || !share.found.empty() || listing_ == 0) ready_.notify_all();
    }
  }

  Result<void, StoreError> list(const Folder& folder, Share& share) {
    auto fd = open_folder_beneath(root_, folder.on_disk());
    if (!fd) return fail(fd.error());
    char* const room = reinterpret_cast<char*>(share.listing.data());
    const std::size_t room_size = share.listing.size() * sizeof(std::uint64_t);
    for (;;) {
      const ssize_t got = ::getdents64(fd->get(), room, room_size);
      if (got == 0) return {};
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(io_errno(errno));
      }
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(room + at);
        at += entry->d_reclen;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (auto added = add(folder, fd->get(), entry->d_name, entry->d_type, share); !added) {
          return added;
        }
      }
    }
  }

  Result<void, StoreError> add(const Folder& folder, int fd, const char* name_text, unsigned char type,
                               Share& share) {
    const std::string_view name(name_text);
    const bool at_root = folder.path.empty();
    if (!unicode::is_valid_utf8(name)) {
      share.skipped.push_back({folder.path + "/" + unicode::decode_utf8_lossy(name), "not valid UTF-8"});
      return {};
    }
    if (at_root && name == trash_folder) return {};
    auto path = contracts::join_path(folder.path, name);
    if (!path) {
      share.skipped.push_back(
          {at_root ? std::string(name) : folder.path + "/" + std::string(name), path.error().message()});
      return {};
    }
    if (contracts::is_store_internal(*path)) return {};
    // The folder's path is in NFC already, so only a name that is not changes the joined text.
    std::string disk_path;
    const std::size_t prefix = at_root ? 0 : folder.path.size() + 1;
    if (!folder.disk_path.empty() || path->size() != prefix + name.size() || !path->ends_with(name)) {
      disk_path = at_root ? std::string(name) : folder.on_disk() + "/" + std::string(name);
    }
    // The listing's type spares a stat for folders, links and other non-files; files
    // need one for their times.
    struct stat st {};
    if (type == DT_REG || type == DT_UNKNOWN) {
      if (::fstatat(fd, name_text, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Gone since the listing (a scratch file, say): it is not there.
        if (errno == ENOENT) return {};
        return fail(io_errno(errno));
      }
      type = S_ISLNK(st.st_mode)   ? DT_LNK
             : S_ISDIR(st.st_mode) ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
                                   : DT_UNKNOWN;
    }
    if (type == DT_LNK) {
      share.skipped.push_back({std::move(*path), "symlink"});
    } else if (type == DT_DIR) {
      share.found.push_back(Folder{std::move(*path), std::move(disk_path)});
    } else if (type == DT_REG) {
      share.files.push_back(DiskFile{std::move(*path), std::move(disk_path), static_cast<std::uint64_t>(st.st_size),
                                     file_time_of(st.st_mtim).time.time_since_epoch().count(),
                                     file_time_of(st.st_ctim).time.time_since_epoch().count()});
    } else {
      // Named pipes, sockets and devices hold no page, and reading one could wait for ever.
      share.skipped.push_back({std::move(*path), "not a regular file"});
    }
    return {};
  }

  const int root_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Folder> pending_;  // found, not listed yet
  unsigned listing_ = 0;         // threads listing a folder now
  bool stop_ = false;
  std::optional<StoreError> error_;
  std::exception_ptr thrown_;
};

}  // namespace

Result<DiskWalk, StoreError> walk_vault(int root, unsigned threads) { return Walk(root).run(threads); }

}  // namespace nimbrel::vaultstore
