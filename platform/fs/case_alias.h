#pragma once
// Names on a disk that ignores case (exFAT, FAT, a case-folding folder of ext4), where
// "notes.md" finds "Notes.md". Such a disk through FUSE numbers each name it is asked for on
// its own, so that the two names need not show the same inode: what a name stands for is
// told from the names its folder lists.
#include <optional>
#include <system_error>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace nimbrel::fs {

// Whether the two names differ, if at all, in the case of ASCII letters only.
bool equal_but_case(std::string_view a, std::string_view b);

// The names in the open folder `folder`, "." and ".." left out, in the order read.
Result<std::vector<std::string>, std::error_code> folder_names(int folder);

// The one name `names` lists for `name` on a disk that ignores case: `name` itself when listed,
// else the only listed name that differs from it in case; none where there is no such name or
// more than one.
std::optional<std::string> listed_as(const std::vector<std::string>& names, std::string_view name);

}  // namespace nimbrel::fs
