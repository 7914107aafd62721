#pragma once
// Where log lines go: standard error always, and the size-rotated log file
// (nimbrel.log, nimbrel.log.1 … nimbrel.log.4) once one has been installed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/log/file_descriptor.h"

namespace nimbrel::log {

inline constexpr std::uint64_t log_file_limit = 5'242'880;  // 5 MiB
inline constexpr std::uint64_t log_files_kept = 5;         // the current file included

struct LogFile {
  std::filesystem::path folder;
  std::uint64_t limit = log_file_limit;
  std::uint64_t keep = log_files_kept;
  FileDescriptor file;  // nimbrel.log in the folder, opened for appending
  std::uint64_t size = 0;
};

// nimbrel.log for 0, nimbrel.log.<n> otherwise.
std::filesystem::path log_file_path(const std::filesystem::path& folder, unsigned n);

class LogFileSlot {
 public:
  // Replaces the content, closing any earlier file; a poisoned slot drops the record.
  void install(LogFile record) noexcept;

  // Appends one whole line to the installed file, rotating first when the line
  // would take a non-empty file past its limit. Failures only mean the line is
  // not in the file; an empty or poisoned slot writes nothing.
  void write(std::string_view line) noexcept;

  // Runs `f(std::optional<LogFile>&)` under the lock unless the slot is poisoned.
  // An exception leaving `f` poisons the slot for good; it never reaches the caller.
  template <class F>
  void with_record(F&& f) noexcept {
    std::lock_guard lock(mutex_);
    if (poisoned_) return;
    try {
      f(record_);
    } catch (...) {
      poisoned_ = true;
    }
  }

  bool poisoned() const noexcept {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<LogFile> record_;
};

// The process-wide slot, empty until install_log_file.
LogFileSlot& log_file_slot() noexcept;

// Installs the open log file of `folder`, holding `size` bytes, with the
// 5 MiB limit and five files kept.
void install_log_file(std::filesystem::path folder, FileDescriptor file, std::uint64_t size) noexcept;

class LogWriter {
 public:
  LogWriter() noexcept : slot_(&log_file_slot()) {}
  explicit LogWriter(LogFileSlot& slot) noexcept : slot_(&slot) {}

  // Writes one formatted line to standard error and the slot's file; always
  // reports the whole line as written.
  std::size_t write(std::string_view line) const noexcept;

 private:
  LogFileSlot* slot_;
};

}  // namespace nimbrel::log
