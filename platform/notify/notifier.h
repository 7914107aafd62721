#pragma once
// Desktop notifications through the freedesktop notification service. A click on
// the notification body (its "default" action) is the tap.
//
// Call these on the thread that runs the GLib main loop: taps arrive as events of
// its main context, and the tap handler runs there.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace nimbrel::notify {

struct NotifyError {
  std::string text;
  std::string message() const { return text; }
  friend bool operator==(const NotifyError&, const NotifyError&) = default;
};

// Once per process; a later call succeeds and keeps the first name.
Result<void, NotifyError> init(std::string_view app_name);

struct Notification {
  std::string title;
  std::string body;               // plain text, shown as written
  std::optional<std::int32_t> id; // the caller's own id, handed back with a tap
};

// Receives the notification's own id (none when it was shown without one).
using TapHandler = std::function<void(std::optional<std::int32_t> id)>;

// Shows the notification; fails when init has not run or the service cannot be
// reached. `on_tap` may be empty.
Result<void, NotifyError> show(const Notification& notification, TapHandler on_tap);

}  // namespace nimbrel::notify
