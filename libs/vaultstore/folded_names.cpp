/*
 * Compares vault paths with the names a disk lists, to find which existing item a path would hit
 * where case is ignored. names_on_disk walks the path from the root folder one segment at a time,
 * stats each and, unless the index knows the folder, lets listed_name give the disk's own
 * spelling, on which the later steps build. entry_in_the_way and name_taken supply the two halves
 * of a refusal: the entry that is there and the words for it.
 */
#include "libs/vaultstore/folded_names.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/open_store.h"
#include "libs/vaultstore/store_area.h"
#include "platform/fs/case_alias.h"
#include "platform/unicode/lower_case.h"
#include "platform/unicode/nfc.h"

namespace nimbrel::vaultstore {
namespace {

std::string upper_ascii(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool same_item(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The name `found` (the item the disk finds for `name`) has in `folder`: `name` itself when
// the folder lists it, else the one it lists that differs from it in case only (a disk through
// FUSE numbers each name on its own).
Result<std::string, StoreError> listed_name(int folder, const std::string& name, const struct stat& found) {
  auto names = list_folder(folder);
  if (!names) return fail(names.error());
  if (std::find(names->begin(), names->end(), name) != names->end()) return name;
  if (auto folded = ::nimbrel::fs::listed_as(*names, name)) return unicode::to_nfc(*folded);
  // Beyond ASCII: the one name that lower-cases as this one does, else the one with its inode.
  const std::string lowered = unicode::to_lower(unicode::to_nfc(name));
  std::optional<std::string> alike;
  for (const auto& listed : *names) {
    if (unicode::to_lower(unicode::to_nfc(listed)) != lowered) continue;
    // Two names that lower-case alike leave it open which one was found, so neither is taken and
    // the inode decides below.
    if (alike) {
      alike.reset();
      break;
    }
    alike = unicode::to_nfc(listed);
  }
  if (alike) return *alike;
  for (const auto& listed : *names) {
    auto st = stat_at(folder, listed);
    if (st && *st && same_item(**st, found)) return unicode::to_nfc(listed);
  }
  return name;
}

}  // namespace

bool disk_folds_case(const std::filesystem::path& root) {
  auto folder = open_vault_folder(root);
  if (!folder) return false;
  const std::string other = upper_ascii(settings_folder);
  auto folded = stat_at(folder->get(), other);
  if (!folded || !*folded) return false;
  auto names = list_folder(folder->get());
  // Finding the upper-case name is no proof by itself, as a separate item of that very name could
  // exist; the listing has to lead back to the settings folder.
  return names && ::nimbrel::fs::listed_as(*names, other) == std::string(settings_folder);
}

Result<OnDisk, StoreError> names_on_disk(const std::filesystem::path& root, std::string_view path,
                                         const std::function<bool(std::string_view)>& indexed_folder) {
  auto root_folder = open_vault_folder(root);
  if (!root_folder) return fail(root_folder.error());
  std::vector<std::string> segments;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) segments.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  OnDisk out;
  const auto append = [&](std::string_view name) {
    if (!out.path.empty()) out.path += '/';
    out.path += name;
  };
  // Owns the folder that `folder` borrows, so it must outlive each step; the next folder is opened
  // through the old descriptor before the assignment lets that go.
  UniqueFd opened;
  int folder = root_folder->get();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    auto st = stat_at(folder, segments[i]);
    if (!st) return fail(st.error());
    // A missing item, or a non-folder in the middle, ends the walk, and the rest is added as
    // asked. For "notes/delta.md/x" with a file "Notes/Delta.md" on disk the answer is
    // "Notes/delta.md/x", not existing.
    if (!*st || (!last && !S_ISDIR((*st)->st_mode))) {
      for (std::size_t rest = i; rest < segments.size(); ++rest) append(segments[rest]);
      return out;
    }
    std::string name = segments[i];
    const std::string asked = out.path.empty() ? name : out.path + "/" + name;
    // The path asked about starts with names already corrected, so "notes/sub" is looked up as
    // "Notes/sub". The last segment is checked against the listing whatever the index says.
    if (last || !indexed_folder(asked)) {
      auto listed = listed_name(folder, name, **st);
      if (!listed) return fail(listed.error());
      name = std::move(*listed);
    }
    append(name);
    if (last) break;
    auto next = open_folder_beneath(folder, name);
    if (!next) return fail(next.error());
    opened = std::move(*next);
    folder = opened.get();
  }
  out.exists = true;
  return out;
}

StoreError name_taken(contracts::Entry there, std::string_view asked) {
  std::string text = there.path == asked
                         ? "“" + std::string(asked) + "” exists already"
                         : "“" + std::string(asked) + "” cannot stand beside “" + there.path +
                               "” on this disk, which ignores case";
  return StoreError{StoreError::Conflict{std::move(there), std::move(text)}};
}

contracts::Entry entry_in_the_way(const std::filesystem::path& root, const std::string& path,
                                  const std::optional<contracts::Entry>& indexed) {
  if (indexed) return *indexed;
  if (auto read = stat_on_disk(root, path)) return std::move(*read);
  contracts::Entry bare;
  bare.path = path;
  if (auto folder = open_vault_folder(root)) {
    // Without a full entry the caller still learns whether a folder or a file is there; if this
    // stat fails too, is_dir keeps its default.
    if (auto st = stat_beneath(folder->get(), path); st && *st) bare.is_dir = S_ISDIR((*st)->st_mode);
  }
  return bare;
}

}  // namespace nimbrel::vaultstore
