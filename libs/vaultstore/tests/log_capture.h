#pragma once
// Test support: the log lines written while one of these lives, read back from
// a log file in a temporary folder. Logging is set up once per process from
// NIMBREL_LOG ("info" when unset); `ok()` is false when warnings of the store
// are filtered out, and tests then skip what they would read here.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "libs/vaultstore/tests/temp_vault.h"
#include "platform/log/log.h"
#include "platform/log/log_writer.h"
#include "testing/temp_dir.h"

namespace nimbrel::vaultstore::testing {

class LogCapture {
 public:
  LogCapture() {
    if (std::getenv("NIMBREL_LOG") == nullptr) ::setenv("NIMBREL_LOG", "info", 1);
    log::init_logging();
    auto file = log::open_for_append(log::log_file_path(folder_.path(), 0));
    if (!file) return;
    log::install_log_file(folder_.path(), std::move(*file), 0);
    ok_ = log::enabled(log::Level::info, "vaultstore::store");
  }
  ~LogCapture() { log::install_log_file(folder_.path(), log::FileDescriptor(), 0); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool ok() const { return ok_; }
  std::string text() const { return read_file(log::log_file_path(folder_.path(), 0)); }
  bool holds(std::string_view piece) const { return text().find(piece) != std::string::npos; }

 private:
  nimbrel::testing::TempDir folder_;
  bool ok_ = false;
};

}  // namespace nimbrel::vaultstore::testing
