#include "platform/log/log_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>

namespace nimbrel::log {
namespace {

bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

enum class Rotation { done, interrupted, failed };

Rotation rotate(LogFile& log) {
  const auto keep = static_cast<unsigned>(std::max<std::uint64_t>(log.keep, 1));
  // When nimbrel.log is already gone (an earlier rotation moved it but could not
  // open its successor, or someone removed it), shifting again would only push
  // the older files out: just start a new current file.
  if (path_exists(log_file_path(log.folder, 0))) {
    ::unlink(log_file_path(log.folder, keep - 1).c_str());
    for (unsigned n = keep - 1; n >= 1; --n) {
      const auto from = log_file_path(log.folder, n - 1);
      if (!path_exists(from)) continue;
      if (::rename(from.c_str(), log_file_path(log.folder, n).c_str()) != 0) {
        return errno == EINTR ? Rotation::interrupted : Rotation::failed;
      }
    }
  }
  auto file = open_for_append(log_file_path(log.folder, 0));
  if (!file) return Rotation::failed;
  log.file = std::move(*file);
  log.size = 0;
  return Rotation::done;
}

void write_to_file(LogFile& log, std::string_view line) {
  bool started = false;  // once part of the line is in the file, the rest follows it there
  while (!line.empty()) {
    if (!started && log.size > 0 && log.size + line.size() > log.limit) {
      const Rotation rotation = rotate(log);
      if (rotation == Rotation::interrupted) continue;
      if (rotation == Rotation::failed) return;
    }
    const ssize_t written = ::write(log.file.get(), line.data(), line.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    started = true;
    log.size += static_cast<std::uint64_t>(written);
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

void write_to_stderr(std::string_view line) noexcept {
  // stdio's own lock on stderr keeps the line whole against other users of stderr.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

std::filesystem::path log_file_path(const std::filesystem::path& folder, unsigned n) {
  if (n == 0) return folder / "nimbrel.log";
  return folder / ("nimbrel.log." + std::to_string(n));
}

void LogFileSlot::install(LogFile record) noexcept {
  // A poisoned slot skips the body, and the record closes its file on the way out.
  with_record([&](std::optional<LogFile>& slot) { slot = std::move(record); });
}

void LogFileSlot::write(std::string_view line) noexcept {
  with_record([&](std::optional<LogFile>& slot) {
    if (slot) write_to_file(*slot, line);
  });
}

LogFileSlot& log_file_slot() noexcept {
  // Never destroyed: threads may still log while the process exits.
  alignas(LogFileSlot) static unsigned char storage[sizeof(LogFileSlot)];
  static LogFileSlot* const slot = new (storage) LogFileSlot;
  return *slot;
}

void install_log_file(std::filesystem::path folder, FileDescriptor file, std::uint64_t size) noexcept {
  log_file_slot().install(LogFile{std::move(folder), log_file_limit, log_files_kept, std::move(file), size});
}

std::size_t LogWriter::write(std::string_view line) const noexcept {
  write_to_stderr(line);
  slot_->write(line);
  return line.size();
}

}  // namespace nimbrel::log
