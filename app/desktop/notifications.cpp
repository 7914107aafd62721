/*
 * Shows a notification through the desktop shell, or prints it as one line when there is none, and
 * keeps the links by id. The overload that takes the state locks its desktop handle and passes the
 * handle's link table to the other overload, which does the showing.
 */
#include "app/desktop/notifications.h"

#include "app/desktop/desktop_handle.h"
#include "app/state/app_state.h"

namespace nimbrel::app::desktop {
namespace {

Result<void, ShellError> print_notification(const std::string& title, const std::string& body) {
  print_line("notification: " + one_line_text(title) + ": " + one_line_text(body));
  return {};
}

}  // namespace

void NotificationLinks::record(std::int32_t id, std::optional<std::string> link) {
  auto table = links_.lock();
  if (!table) return;
  auto& links = **table;
  // Ids count up and the map is ordered, so the first entry is the oldest: with 1 to 100 kept,
  // recording 101 drops 1.
  if (links.size() >= notification_links_limit) links.erase(links.begin());
  links.insert_or_assign(id, std::move(link));
}

std::optional<std::string> NotificationLinks::link_of(std::int32_t id) {
  auto table = links_.lock();
  if (!table) return std::nullopt;
  const auto found = (*table)->find(id);
  if (found == (*table)->end()) return std::nullopt;
  return found->second;
}

std::vector<std::int32_t> NotificationLinks::ids() {
  std::vector<std::int32_t> out;
  if (auto table = links_.lock()) {
    for (const auto& [id, link] : **table) out.push_back(id);
  }
  return out;
}

Result<void, ShellError> show_notification(DesktopServices* desktop, NotificationLinks& links,
                                           const std::string& title, const std::string& body,
                                           std::optional<std::string> link) {
  if (desktop == nullptr) return print_notification(title, body);
  const std::int32_t id = links.next_id();
  // Recorded before the notification is shown, so a tap that comes at once already finds its link.
  links.record(id, std::move(link));
  if (auto shown = desktop->show_notification(id, title, body); !shown) {
    return fail(ShellError::internal("notification: " + shown.error()));
  }
  return {};
}

Result<void, ShellError> show_notification(const AppState& state, const std::string& title, const std::string& body,
                                           std::optional<std::string> link) {
  // Holding the locked handle keeps the shell and its link table alive until the call returns.
  const auto handle = state.desktop.lock();
  if (!handle) return print_notification(title, body);
  return show_notification(handle.get(), handle->notification_links(), title, body, std::move(link));
}

}  // namespace nimbrel::app::desktop
