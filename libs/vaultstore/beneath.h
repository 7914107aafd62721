#pragma once
// Reaching the items of a vault folder without ever leaving it. Every component
// of a vault path is resolved relative to the folder before it, and a symbolic
// link anywhere on the way, the last component included, is refused: whatever
// the caller checked, a link inside the vault cannot send a read, a write or a
// move elsewhere. The kernel walks the path in one call where it can (openat2
// with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS); elsewhere each component is
// opened with O_NOFOLLOW in turn.
//
// Paths are vault paths: "/"-separated, empty pieces skipped (as to_os_path
// does); a "." or ".." segment is refused, since it could climb out.
//
// Vault paths are in NFC, names on disk need not be: a page saved elsewhere as
// "Cafe" + U+0301 is indexed as "Caf" + U+00E9. A segment that is missing on
// disk under its own name stands for the name in its folder whose NFC form it
// is (the first in byte order, should there be several), so that such a page
// is read, written, moved and deleted where it lies and never gets a twin.
// Only an item being created (O_CREAT, a new folder) takes the name as given.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/vaultstore/io_error.h"
#include "platform/base/result.h"
#include "platform/fs/unique_fd.h"

namespace nimbrel::vaultstore {

using fs::UniqueFd;

// The refusals carry these codes: a symbolic link on the way is ELOOP, a "." or
// ".." segment is EXDEV (what the kernel answers for a path that would leave).
bool is_symlink_refusal(const StoreError& error);

// The vault's own folder, as the caller names it (a link there is the user's choice).
Result<UniqueFd, StoreError> open_vault_folder(const std::filesystem::path& root);

enum class Missing { fail, create };

// The folder at `path` below `folder` (the empty path gives `folder` again). With
// Missing::create, missing folders are made (0755) and each new entry is synced
// into its parent.
Result<UniqueFd, StoreError> open_folder_beneath(int folder, std::string_view path,
                                              Missing missing = Missing::fail);

// open(2) of the item at `path` below `folder` with `flags` (O_NOFOLLOW and
// O_CLOEXEC are added); the parent folders must exist. An open for reading only
// is of regular files: it never waits (on a named pipe, say), a folder fails
// with "is a directory" and anything else as not there (ENOENT).
Result<UniqueFd, StoreError> open_file_beneath(int folder, std::string_view path, int flags,
                                            mode_t mode = 0);

// The regular file `name` directly in the open folder `folder`, for reading (left
// non-blocking, which a regular file ignores), and its metadata; none when this one open
// cannot take it as it is: missing (it may be there in another normal form), a link,
// anything but a regular file, or a name that is no single segment. The caller then goes
// by open_file_beneath, which gives the answer for each of those.
std::optional<std::pair<UniqueFd, struct stat>> open_regular_in(int folder, const std::string& name);

// The item's own metadata (a link is reported as a link, never followed); none
// when it or a folder on the way does not exist.
Result<std::optional<struct stat>, StoreError> stat_beneath(int folder, std::string_view path);

struct ParentAndName {
  UniqueFd parent;
  std::string name;
};

// The folder holding the last segment of `path`, and that segment as it is
// named on disk. The empty path has no parent (EINVAL).
Result<ParentAndName, StoreError> open_parent_beneath(int folder, std::string_view path,
                                                   Missing missing = Missing::fail);

enum class Replace { allowed, refused };
// Which folders a move syncs: both, or only the target's, for a source whose
// name may outlive a power cut harmlessly (a staged file the next open clears);
// none for a caller that moves many files and syncs each target folder once.
enum class Synced { both, target, none };

// Moves the item at `from` to `to`, both below `folder`: the target's missing
// parent folders are made first; Replace::refused never replaces an existing
// item (fs::rename_no_replace: EEXIST). After the move the target's
// folder (and, with Synced::both, the source's, when it is another) is synced,
// so that the move is on disk before the caller records it.
Result<void, StoreError> rename_beneath(int folder, std::string_view from, std::string_view to,
                                     Replace replace, Synced synced = Synced::both);

// The folder at the vault path `path` below the vault folder `root`, open;
// none when it does not exist.
Result<std::optional<UniqueFd>, StoreError> open_folder_if_present(const std::filesystem::path& root,
                                                                std::string_view path);

// The metadata of the entry `name` of an open folder (a link as a link); none
// when it went away meanwhile.
Result<std::optional<struct stat>, StoreError> stat_at(int folder, const std::string& name);

// The names in an open folder, "." and ".." left out, in the order read.
Result<std::vector<std::string>, StoreError> list_folder(int folder);

// Removes the entry `name` of an open folder: a folder with everything in it,
// anything else (links included) as itself. Links are never followed. Stops at
// the first failure.
Result<void, StoreError> remove_tree_at(int folder, const std::string& name);

// What is left to read of an open file; the read stops once more than `most` bytes came, so
// that a longer file shows by its length.
Result<std::string, StoreError> read_rest(int fd, std::size_t most = std::string::npos);

// fsync(2) of an open file or folder.
Result<void, StoreError> sync_fd(int fd);

namespace detail {
// Tests switch the one-call kernel walk off to run the component walk.
void set_openat2_enabled(bool enabled);
}  // namespace detail

}  // namespace nimbrel::vaultstore
