#pragma once
// A copy on a disk that ignores case (exFAT and FAT sticks, a case-folding folder of ext4):
// there "gamma.md" is "Gamma.md", and a new file by the one name would replace the other.
// These find the names such a disk holds already, so that a write or a move never replaces
// a file it did not name, and say the refusal in a person's words. Blocking.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "libs/contracts/entry.h"
#include "libs/vaultstore/io_error.h"
#include "platform/base/result.h"

namespace nimbrel::vaultstore {

// Whether the disk of the copy in `root` takes names that differ in case only as one: its
// settings folder is found under a name of another case. False where that cannot be told.
bool disk_folds_case(const std::filesystem::path& root);

// What the disk holds at a vault path: the path with the names it has on disk, as far as
// the disk has them ("Notes/Delta.md" for "notes/delta.md"; "Notes/new.md" for
// "notes/new.md" where only the folder is there), the rest as given; and whether the whole
// path is there. `indexed_folder` says whether the index knows a folder by that very path,
// which spares reading its parent's names.
struct OnDisk {
  std::string path;
  bool exists = false;
};
Result<OnDisk, StoreError> names_on_disk(const std::filesystem::path& root, std::string_view path,
                                         const std::function<bool(std::string_view)>& indexed_folder);

// The refusal of `asked`, a name that `there` holds already: "“Daily/Garden.md” exists
// already", or, where the names differ (in case), "“plan.md” cannot stand beside “Plan.md” on
// this disk, which ignores case". A conflict, with `there` as the entry in the way.
StoreError name_taken(contracts::Entry there, std::string_view asked);

// The entry of what is at `path` on disk for a refusal: the index's where it has one, else
// read from the disk; a bare entry of that path where neither can tell.
contracts::Entry entry_in_the_way(const std::filesystem::path& root, const std::string& path,
                                  const std::optional<contracts::Entry>& indexed);

}  // namespace nimbrel::vaultstore
