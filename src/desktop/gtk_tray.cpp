/*
 * Builds the tray icon from the app's menu description and lets the app change it later. Entries
 * are turned into platform items once, when the icon is created; a chosen item sends its id to the
 * app's menu handler. Later changes find an item by that same id and run on the GTK main thread.
 */
#include "src/desktop/gtk_tray.h"

#include <utility>
#include <vector>

#include "app/desktop/tray.h"
#include "platform/tray/tray.h"
#include "src/desktop/main_thread_call.h"

namespace nimbrel::program {
namespace {

// This tray has no icon of its own: a theme icon stands in.
constexpr const char* tray_icon_name = "accessories-text-editor";

// The setters may be called from any thread. Each waits until the main thread has made the change,
// so a caller must not hold a lock that the main thread needs; the waiting also keeps the captured
// references valid.
class GtkTrayControl final : public app::desktop::TrayControl {
 public:
  explicit GtkTrayControl(std::unique_ptr<tray::Tray> tray) : tray_(std::move(tray)) {}

  void set_item_text(std::string_view id, std::string text) override {
    call_on_main([&] { tray_->set_text(id, std::move(text)); });
  }
  void set_item_enabled(std::string_view id, bool enabled) override {
    call_on_main([&] { tray_->set_enabled(id, enabled); });
  }
  // Such icons have no tooltip; the title stands in where the panel shows one.
  void set_tooltip(std::string text) override {
    call_on_main([&] { tray_->set_title(text); });
  }

 private:
  std::unique_ptr<tray::Tray> tray_;
};

std::vector<tray::TrayItem> tray_items(const std::vector<app::desktop::TrayMenuEntry>& entries,
                                       const std::weak_ptr<app::DesktopHandle>& handle) {
  std::vector<tray::TrayItem> items;
  for (const auto& entry : entries) {
    switch (entry.kind) {
      case app::desktop::TrayMenuEntry::Kind::separator:
        items.push_back(tray::TrayItem::separator());
        break;
      case app::desktop::TrayMenuEntry::Kind::submenu:
        // A submenu's children are built by the same function, so menus may nest to any depth.
        items.push_back(tray::TrayItem::submenu(std::string(entry.id), std::string(entry.text), entry.enabled,
                                                tray_items(entry.items, handle)));
        break;
      case app::desktop::TrayMenuEntry::Kind::item:
        // The closure owns a copy of the id and holds the handle weakly: the menu does not keep
        // the handle alive, and a choice made after its end does nothing.
        items.push_back(tray::TrayItem::action(std::string(entry.id), std::string(entry.text), entry.enabled,
                                               [handle, id = std::string(entry.id)] {
                                                 if (auto h = handle.lock()) app::desktop::on_tray_menu_event(h, id);
                                               }));
        break;
    }
  }
  return items;
}

}  // namespace

Result<std::shared_ptr<app::desktop::TrayControl>, std::string> build_gtk_tray(
    std::weak_ptr<app::DesktopHandle> handle) {
  auto tray = tray::Tray::create(tray::TrayOptions{"nimbrel", tray_icon_name, "Nimbrel"},
                                 tray_items(app::desktop::tray_menu_entries(), handle));
  // On failure no control is made, and the caller gets the reason as text.
  if (!tray) return fail(tray.error().message());
  return std::shared_ptr<app::desktop::TrayControl>(std::make_shared<GtkTrayControl>(std::move(*tray)));
}

}  // namespace nimbrel::program
