/*
 * Turns a JSON event into compact text and passes it to the shell under one fixed event name,
 * logging a warning when that does not succeed.
 */
#include "app/shell/shell_event_sink.h"

#include <nlohmann/json.hpp>

#include "platform/json/writer.h"
#include "platform/log/log.h"

namespace nimbrel::app {

// Checked while compiling, so a name with a character outside the rule stops the build.
static_assert(is_valid_event_name(ui_event_name));

namespace {

Result<void, std::string> deliver(ShellEventTarget& shell, const nlohmann::json& payload) {
  auto text = json::write_compact(payload);
  if (!text) return fail(std::move(text.error().reason));
  return shell.deliver(ui_event_name, *text);
}

}  // namespace

void ShellEventSink::emit(const nlohmann::json& payload) noexcept {
  try {
    // The strong reference lasts until the delivery is over, so the shell cannot be destroyed in
    // the middle of it.
    auto shell = shell_.lock();
    if (!shell) {
      log::warn(event_log_target, event_not_delivered, {{"error", "the desktop shell is gone"}});
      return;
    }
    if (auto sent = deliver(*shell, payload); !sent) {
      log::warn(event_log_target, event_not_delivered, {{"error", sent.error()}});
    }
  } catch (const std::exception& e) {  // a shell that throws must not reach the producer
    log::warn(event_log_target, event_not_delivered, {{"error", e.what()}});
  }
}

}  // namespace nimbrel::app
