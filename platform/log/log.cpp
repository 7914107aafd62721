#include "platform/log/log.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/log/filter.h"
#include "platform/log/line_format.h"
#include "platform/log/log_writer.h"

namespace nimbrel::log {
namespace {

struct Logger {
  Filter filter;
  LogWriter writer;
};

// Installed once and never freed: it lives until the process ends.
std::atomic<const Logger*> installed{nullptr};

}  // namespace

namespace detail {

std::atomic<std::uint8_t> max_level{0};

bool target_enabled(Level level, std::string_view target) noexcept {
  const Logger* logger = installed.load(std::memory_order_acquire);
  return logger != nullptr && logger->filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message, Fields fields) noexcept {
  const Logger* logger = installed.load(std::memory_order_acquire);
  if (logger == nullptr) return;
  try {
    const std::string line = format_line(std::chrono::system_clock::now(), level, target, message,
                                         std::span<const Field>(fields.begin(), fields.size()));
    logger->writer.write(line);
  } catch (...) {
    // Out of memory while formatting: the event is lost, the caller carries on.
  }
}

}  // namespace detail

void init_logging() noexcept {
  try {
    const char* setting = std::getenv("NIMBREL_LOG");
    auto* logger = new Logger{filter_from_setting(setting ? std::optional<std::string_view>(setting) : std::nullopt),
                              LogWriter()};
    const Logger* expected = nullptr;
    if (!installed.compare_exchange_strong(expected, logger, std::memory_order_acq_rel)) {
      delete logger;  // a logger is already installed; it stays
      return;
    }
    detail::max_level.store(static_cast<std::uint8_t>(logger->filter.max_level()), std::memory_order_release);
  } catch (...) {
    // Without memory for a logger the process runs without logging.
  }
}

}  // namespace nimbrel::log
