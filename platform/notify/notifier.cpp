/*
 * Shows desktop notifications through libnotify and routes a click back to the caller's handler.
 * init must succeed before show, which escapes the body if the server reads markup, attaches the
 * click action and asks the service to display it. A shown notification keeps itself alive until
 * its "closed" signal, while a failed one is released at once.
 */
#include "platform/notify/notifier.h"

#include <libnotify/notify.h>

#include <memory>
#include <mutex>

namespace nimbrel::notify {
namespace {

struct Tap {
  TapHandler handler;
  std::optional<std::int32_t> id;
};

void on_default_action(NotifyNotification*, char*, gpointer data) {
  auto* tap = static_cast<Tap*>(data);
  // An empty std::function throws when called, and here that would unwind through GLib's C frames.
  if (tap->handler) tap->handler(tap->id);
}

void delete_tap(gpointer data) { delete static_cast<Tap*>(data); }

// The notification object must outlive its bubble for the action to reach us;
// it goes when the service reports it closed.
void on_closed(NotifyNotification* notification, gpointer) { g_object_unref(notification); }

std::mutex caps_mutex;
// Empty until a server has answered; that answer then holds for the rest of the process.
std::optional<bool> body_markup_cache;

// Servers with "body-markup" read the body as markup; escape it there so the
// text shows as written.
bool server_reads_markup() {
  std::lock_guard lock(caps_mutex);
  if (body_markup_cache) return *body_markup_cache;
  GList* caps = notify_get_server_caps();
  if (caps == nullptr) return false;  // not reachable now: ask again next time
  bool markup = false;
  for (GList* c = caps; c != nullptr; c = c->next) {
    if (std::string_view(static_cast<const char*>(c->data)) == "body-markup") markup = true;
  }
  g_list_free_full(caps, g_free);
  body_markup_cache = markup;
  return markup;
}

std::string escape_markup(const std::string& text) {
  // The escaped copy comes from GLib's allocator, so g_free must release it; "a < b" becomes "a
  // &lt; b".
  std::unique_ptr<char, decltype(&g_free)> escaped(g_markup_escape_text(text.c_str(), -1), g_free);
  return escaped.get();
}

}  // namespace

Result<void, NotifyError> init(std::string_view app_name) {
  static std::mutex init_mutex;
  std::lock_guard lock(init_mutex);
  if (notify_is_initted()) return {};
  if (!notify_init(std::string(app_name).c_str())) return fail(NotifyError{"notifications could not start"});
  return {};
}

Result<void, NotifyError> show(const Notification& notification, TapHandler on_tap) {
  if (!notify_is_initted()) return fail(NotifyError{"notifications are not initialised"});
  const std::string body = server_reads_markup() ? escape_markup(notification.body) : notification.body;
  NotifyNotification* n = notify_notification_new(notification.title.c_str(), body.c_str(), nullptr);
  // The notification owns the Tap from here on and frees it through delete_tap, so no path below
  // deletes it.
  notify_notification_add_action(n, "default", "Open", on_default_action,
                                 new Tap{std::move(on_tap), notification.id}, delete_tap);
  g_signal_connect(n, "closed", G_CALLBACK(on_closed), nullptr);
  GError* error = nullptr;
  if (!notify_notification_show(n, &error)) {
    NotifyError failure{error != nullptr ? error->message : "the notification could not be shown"};
    if (error != nullptr) g_error_free(error);
    // A bubble that never appeared sends no "closed" signal, so the reference is dropped here, and
    // the Tap goes with it.
    g_object_unref(n);
    return fail(std::move(failure));
  }
  return {};
}

}  // namespace nimbrel::notify
