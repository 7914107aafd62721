#include "app/shell/console_event_sink.h"

#include <nlohmann/json.hpp>

#include "platform/json/writer.h"
#include "platform/log/log.h"

namespace nimbrel::app {

void ConsoleEventSink::emit(const nlohmann::json& payload) noexcept {
  std::string line;
  try {
    auto text = json::write_compact(payload);
    if (!text) {
      log::warn(event_log_target, event_not_delivered, {{"error", text.error().reason}});
      return;
    }
    line = std::move(*text);
    line += '\n';
  } catch (const std::exception& e) {  // out of memory
    log::warn(event_log_target, event_not_delivered, {{"error", e.what()}});
    return;
  }
  // A failed write to standard output has nowhere better to be reported.
  ::flockfile(out_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
  ::funlockfile(out_);
}

}  // namespace nimbrel::app
