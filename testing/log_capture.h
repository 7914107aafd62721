#pragma once
// The log lines written while one of these lives, read back from a log file in a
// temporary folder. Logging is set up once per process from NIMBREL_LOG ("info" when
// unset); `ok()` is false when a level and target the test reads are filtered out, and
// tests then skip what they would read here.
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "platform/log/log.h"
#include "platform/log/log_writer.h"
#include "testing/temp_dir.h"

namespace nimbrel::testing {

class LogCapture {
 public:
  // The levels and targets whose lines the test reads.
  explicit LogCapture(std::initializer_list<std::pair<log::Level, std::string_view>> needed) {
    if (std::getenv("NIMBREL_LOG") == nullptr) ::setenv("NIMBREL_LOG", "info", 1);
    log::init_logging();
    auto file = log::open_for_append(log::log_file_path(folder_.path(), 0));
    if (!file) return;
    log::install_log_file(folder_.path(), std::move(*file), 0);
    ok_ = true;
    for (const auto& [level, target] : needed) ok_ = ok_ && log::enabled(level, target);
  }
  ~LogCapture() { log::install_log_file(folder_.path(), log::FileDescriptor(), 0); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool ok() const { return ok_; }
  std::string text() const {
    std::ifstream in(log::log_file_path(folder_.path(), 0), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool holds(std::string_view piece) const { return text().find(piece) != std::string::npos; }
  // How many lines hold every piece.
  int count(std::initializer_list<std::string_view> pieces) const {
    int found = 0;
    const std::string all = text();
    std::size_t start = 0;
    while (start < all.size()) {
      std::size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      const std::string_view line(all.data() + start, end - start);
      bool holds_all = true;
      for (auto piece : pieces) holds_all = holds_all && line.find(piece) != std::string_view::npos;
      if (holds_all) ++found;
      start = end + 1;
    }
    return found;
  }

 private:
  TempDir folder_;
  bool ok_ = false;
};

}  // namespace nimbrel::testing
