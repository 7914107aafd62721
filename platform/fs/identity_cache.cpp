/*
 * Keeps pairs of identity and text in one small file that is read whole and replaced whole. The
 * string file_identity builds can serve as the key that cached_text looks up and cache_text
 * stores.
 */
#include "platform/fs/identity_cache.h"

#include <sys/stat.h>

#include <system_error>
#include <vector>

#include "platform/fs/atomic_file.h"

namespace nimbrel::fs {
namespace {

constexpr std::size_t cache_limit = 64 * 1024;

struct Entry {
  std::string identity;
  std::string text;
};

std::vector<Entry> read_entries(const std::filesystem::path& cache) {
  std::vector<Entry> entries;
  auto content = read_file_if_exists(cache);
  // A cache above the limit counts as empty, so the next cache_text that gets past its checks
  // starts the list afresh.
  if (!content || !*content || (*content)->size() > cache_limit) return entries;
  std::string_view rest = **content;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // The identity has spaces of its own: the text is what follows the last one.
    const auto space = line.rfind(' ');
    // The line "66 12 340 5.7 abc" gives the identity "66 12 340 5.7" and the text "abc"; a line
    // with either half empty is skipped.
    if (space == std::string_view::npos || space == 0 || space + 1 == line.size()) continue;
    entries.push_back({std::string(line.substr(0, space)), std::string(line.substr(space + 1))});
  }
  return entries;
}

}  // namespace

std::optional<std::string> file_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

std::optional<std::string> cached_text(const std::filesystem::path& cache, std::string_view identity) {
  std::optional<std::string> found;
  for (auto& entry : read_entries(cache)) {
    if (entry.identity == identity) found = std::move(entry.text);
  }
  return found;
}

void cache_text(const std::filesystem::path& cache, std::string_view identity, std::string_view text,
                std::size_t keep) {
  // A space in the text would shift the split at the last space, and a line break in either would
  // cut the entry in two.
  if (text.empty() || text.find_first_of(" \n") != std::string_view::npos || identity.find('\n') != identity.npos) {
    return;
  }
  auto entries = read_entries(cache);
  // Removing the old entry before appending moves the identity to the newest end.
  std::erase_if(entries, [&](const Entry& e) { return e.identity == identity; });
  entries.push_back({std::string(identity), std::string(text)});
  // With 9 entries and a keep of 8, first is 1 and the oldest is dropped.
  const std::size_t first = entries.size() > keep ? entries.size() - keep : 0;
  std::string content;
  for (std::size_t i = first; i < entries.size(); ++i) content += entries[i].identity + " " + entries[i].text + "\n";
  std::error_code ignored;
  std::filesystem::create_directories(cache.parent_path(), ignored);
  (void)write_file_atomically(cache, content, {.mode = 0600});
}

}  // namespace nimbrel::fs
