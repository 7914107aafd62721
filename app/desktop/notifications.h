#pragma once
// System notifications: the one routine that shows them, and the table that remembers which
// link each shown notification carries, for the tap handler.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/desktop_services.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/runtime/guarded.h"

namespace nimbrel::app {
class AppState;
}

namespace nimbrel::app::desktop {

inline constexpr std::size_t notification_links_limit = 100;

class NotificationLinks {
 public:
  // 1, 2, 3, ... unique within the process.
  std::int32_t next_id() noexcept { return next_id_.fetch_add(1, std::memory_order_relaxed); }

  // Records the id with its link (or none), first evicting the smallest id when the table is
  // full. A poisoned table records nothing.
  void record(std::int32_t id, std::optional<std::string> link);

  // The link of a shown notification; none when it had none or is no longer kept.
  std::optional<std::string> link_of(std::int32_t id);

  // The kept ids, ascending.
  std::vector<std::int32_t> ids();

 private:
  std::atomic<std::int32_t> next_id_{1};
  runtime::Guarded<std::map<std::int32_t, std::optional<std::string>>> links_;
};

// Without a desktop shell (the state has no handle): writes "notification: {title}: {body}"
// on standard output (both through one_line_text) and takes no id. With one: takes an id,
// records the link in the handle's table, and shows the notification; the service's refusal
// is internal "notification: {e}" (the id stays used, its entry kept).
Result<void, ShellError> show_notification(const AppState& state, const std::string& title, const std::string& body,
                                           std::optional<std::string> link);
Result<void, ShellError> show_notification(DesktopServices* desktop, NotificationLinks& links,
                                           const std::string& title, const std::string& body,
                                           std::optional<std::string> link);

}  // namespace nimbrel::app::desktop
