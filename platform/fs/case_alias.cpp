/*
 * Compares names without regard to ASCII case, reads a folder's names through an open descriptor,
 * and picks from such a list the entry a name stands for. listed_as works on names already read,
 * so its answer is only as fresh as that list.
 */
#include "platform/fs/case_alias.h"
#include "platform/fs/last_error.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>

namespace nimbrel::fs {

bool equal_but_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Result<std::vector<std::string>, std::error_code> folder_names(int folder) {
  // closedir also closes the descriptor behind the stream, so it gets a duplicate and `folder`
  // stays open.
  const int fd = ::dup(folder);
  if (fd < 0) return fail(last_error());
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const auto error = last_error();
    ::close(fd);
    return fail(error);
  }
  // The duplicate shares the read position with `folder`: start from the top.
  ::rewinddir(dir);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const auto error = last_error();
  ::closedir(dir);
  if (error.value() != 0) return fail(error);
  return names;
}

std::optional<std::string> listed_as(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& listed : names) {
    if (listed == name) return listed;
  }
  std::optional<std::string> found;
  for (const auto& listed : names) {
    if (!equal_but_case(listed, name)) continue;
    // With "A.md" and "a.MD" listed, "a.md" gives none.
    if (found) return std::nullopt;
    found = listed;
  }
  return found;
}

}  // namespace nimbrel::fs
