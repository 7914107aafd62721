/*
 * Both functions open the vault root and work relative to that descriptor: one renames an item
 * into the trash, the other climbs from a path removing emptied folders, and reports no errors.
 */
#include "libs/vaultstore/trash.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/store_area.h"
#include "platform/codec/ulid.h"

namespace nimbrel::vaultstore {

Result<void, StoreError> move_to_trash(const std::filesystem::path& root, std::string_view path) {
  if (path.empty()) return fail(io_other("trash target has no parent"));
  auto folder = open_vault_folder(root);
  if (!folder) return fail(folder.error());
  const std::string target =
      std::string(trash_folder) + "/" + codec::Ulid::generate().to_string() + "/" + std::string(path);
  // A fresh ULID folder, so there is never anything to replace.
  return rename_beneath(folder->get(), path, target, Replace::refused);
}

void prune_empty_folders(const std::filesystem::path& root, std::string_view path) {
  auto folder = open_vault_folder(root);
  if (!folder) return;
  std::string_view dir = path;
  for (;;) {
    // For "a/b/c.md" the rounds try "a/b", then "a", and end when no slash is left.
    const auto slash = dir.rfind('/');
    if (slash == std::string_view::npos) return;
    dir = dir.substr(0, slash);
    if (dir.empty()) return;
    // Comparing the whole first component leaves a folder such as ".trash2" prunable.
    const auto first = dir.substr(0, dir.find('/'));
    if (first == trash_folder || first == settings_folder) return;
    auto parent = open_parent_beneath(folder->get(), dir);
    if (!parent) return;
    // The kernel refuses to remove a non-empty folder, so this call is also the emptiness test; a
    // folder that stays keeps its ancestors non-empty.
    if (::unlinkat(parent->parent.get(), parent->name.c_str(), AT_REMOVEDIR) != 0) return;
  }
}

}  // namespace nimbrel::vaultstore
