#include "libs/vaultstore/rescan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "libs/contracts/vault_path.h"
#include "libs/vaultstore/disk_moves.h"
#include "libs/vaultstore/store_area.h"
#include "platform/log/log.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::vaultstore {
namespace {

constexpr std::string_view log_target = "vaultstore::store";

struct DiskFile {
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;
};

std::int64_t millis(codec::UtcTime time) {
  return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}

struct Walk {
  std::map<std::string, DiskFile> files;
};

Result<Walk, StoreError> walk(int root_fd) {
  Walk result;
  std::vector<std::string> stack{""};
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    auto fd = open_folder_beneath(root_fd, folder);
    if (!fd) return fail(fd.error());
    auto names = list_folder(fd->get());
    if (!names) return fail(names.error());
    for (const auto& name : *names) {
      const auto skipped = [&](const std::string& path, const std::string& reason) {
        log::debug(log_target, "skipped while scanning", {{"path", path}, {"reason", reason}});
      };
      if (!unicode::is_valid_utf8(name)) {
        skipped(folder + "/" + unicode::decode_utf8_lossy(name), "not valid UTF-8");
        continue;
      }
      if (folder.empty() && name == trash_folder) continue;
      auto path = contracts::join_path(folder, name);
      if (!path) {
        skipped(folder.empty() ? name : folder + "/" + name, path.error().message());
        continue;
      }
      if (contracts::is_store_internal(*path)) continue;
      struct stat st {};
      if (::fstatat(fd->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(io_errno(errno));
      }
      if (S_ISLNK(st.st_mode)) {
        skipped(*path, "symlink");
      } else if (S_ISDIR(st.st_mode)) {
        stack.push_back(std::move(*path));
      } else {
        const FileStat stat = file_stat_of(st);
        result.files.emplace(std::move(*path), DiskFile{stat.size, millis(stat.modified)});
      }
    }
  }
  return result;
}

}  // namespace

Result<contracts::FileChunks, StoreError> chunk_file_beneath(int folder, std::string_view path) {
  auto file = open_file_beneath(folder, path, O_RDONLY);
  if (!file) return fail(file.error());
  contracts::Chunker chunker;
  std::vector<std::uint8_t> block(65536);
  for (;;) {
    const ssize_t n = ::read(file->get(), block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_errno(errno));
    }
    chunker.update(std::span(block.data(), static_cast<std::size_t>(n)));
  }
  return std::move(chunker).finish();
}

Result<std::vector<Change>, StoreError> rescan_folder(VaultIndex& index,
                                                      const std::filesystem::path& root,
                                                      const IgnoreRules& rules) {
  auto root_fd = open_vault_folder(root);
  if (!root_fd) return fail(root_fd.error());
  auto disk = walk(root_fd->get());
  if (!disk) return fail(disk.error());
  auto rows = index.list_files();
  if (!rows) return fail(rows.error());
  std::map<std::string, Entry> indexed;
  for (auto& row : *rows) indexed.emplace(row.path, std::move(row));

  std::vector<PendingChange> puts;
  for (const auto& [path, file] : disk->files) {
    if (path == local_ignore_file || rules.matches(path, false)) continue;
    const auto row = indexed.find(path);
    if (row != indexed.end() && row->second.size == file.size &&
        millis(row->second.mod_time) == file.modified_ms) {
      continue;
    }
    auto chunks = chunk_file_beneath(root_fd->get(), path);
    if (!chunks) return fail(chunks.error());
    if (auto stored = index.store_chunk_list(chunks->hash, chunks->chunks); !stored) {
      return fail(stored.error());
    }
    if (row != indexed.end() && row->second.hash == chunks->hash) continue;
    puts.push_back(PendingChange{ChangeOrigin::local(), path, std::nullopt, chunks->hash, file.size,
                                 ModTime(std::chrono::milliseconds(file.modified_ms)), ChangeOp::Put});
  }
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  for (const auto& [path, row] : indexed) {
    if (disk->files.contains(path)) continue;
    puts.push_back(PendingChange{ChangeOrigin::local(), path, std::nullopt, std::nullopt, 0,
                                 ModTime(now), ChangeOp::Delete});
  }
  return index.record_change(puts);
}

}  // namespace nimbrel::vaultstore
