#pragma once
// The desktop run's sink: hands each event to the desktop shell, which shows it to its
// web views and to the listeners registered with it.
#include <memory>
#include <string>
#include <string_view>

#include "app/shell/event_sink.h"
#include "platform/base/result.h"

namespace nimbrel::app {

// What the sink needs of the desktop shell; the shell implements it over its application
// handle. `deliver` may be called from any thread.
class ShellEventTarget {
 public:
  virtual ~ShellEventTarget() = default;
  // Delivers the event `name` with its compact JSON text; a failure carries its text.
  virtual Result<void, std::string> deliver(std::string_view name, std::string_view payload) = 0;
};

// The shell's rule for event names: letters, digits, "-", "/", ":" and "_", at least one.
constexpr bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

class ShellEventSink final : public EventSink {
 public:
  // Held weakly: the shell keeps the state, which keeps this sink. Once the shell is gone,
  // events are dropped with the warning.
  explicit ShellEventSink(std::weak_ptr<ShellEventTarget> shell) : shell_(std::move(shell)) {}

  // Any failure (name refused, payload not writable, delivery refused) is logged as the
  // warning "event not delivered" with its text under "error"; nothing is retried.
  void emit(const nlohmann::json& payload) noexcept override;

 private:
  std::weak_ptr<ShellEventTarget> shell_;
};

}  // namespace nimbrel::app
