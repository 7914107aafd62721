#pragma once
// The tray icon as the back end drives it: a few operations on its menu items and tooltip,
// and the key of the status last shown.
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime/guarded.h"

namespace nimbrel::app::desktop {

// The program implements this over its toolkit. Callable from any thread: each operation
// is carried out on the toolkit's main thread, and a caller on another thread waits for it.
// Failures are the toolkit's own and are ignored.
class TrayControl {
 public:
  virtual ~TrayControl() = default;
  virtual void set_item_text(std::string_view id, std::string text) = 0;
  virtual void set_item_enabled(std::string_view id, bool enabled) = 0;
  virtual void set_tooltip(std::string text) = 0;
};

struct TrayState {
  explicit TrayState(std::shared_ptr<TrayControl> tray) : control(std::move(tray)) {}

  const std::shared_ptr<TrayControl> control;
  // The key of the status applied last; empty before the first refresh.
  runtime::Guarded<std::string> last_key;
};

}  // namespace nimbrel::app::desktop
