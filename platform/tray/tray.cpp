/*
 * Shows a TrayMenu as an app indicator whose GTK menu is built from the items. The item tree and
 * the map from id to widget describe the same menu, so each change by id goes to the widget and
 * then to the item. Replacing the items builds a new widget tree and swaps it in. A click travels
 * from the widget's signal to the on_choose of the item it was connected with.
 */
#include "platform/tray/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>
#include <utility>

namespace nimbrel::tray {

struct Tray::Native {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  // The widgets are borrowed from menu and last no longer than it does. std::less<> allows lookups
  // by string_view without building a string.
  std::map<std::string, GtkWidget*, std::less<>> widgets;  // by item id
};

namespace {

// data is the item that fill connected, so no lookup by id takes place here; an empty on_choose
// makes the click do nothing.
void on_activate(GtkMenuItem*, gpointer data) {
  const auto* item = static_cast<const TrayItem*>(data);
  if (item->on_choose) item->on_choose();
}

// Items stay where they are while their widgets live (set_items keeps the old
// items until the old widgets are gone), so the signal data never dangles.
void fill(GtkWidget* menu, const std::vector<TrayItem>& items, std::map<std::string, GtkWidget*, std::less<>>& widgets) {
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    if (item.kind == TrayItem::Kind::separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      // Done before the recursion so that a submenu is registered ahead of its children: if both
      // had the id "x", the submenu would win here and in find alike.
      widgets.try_emplace(item.id, widget);  // the first of an id, as TrayMenu::find sees it
      if (item.kind == TrayItem::Kind::submenu) {
        GtkWidget* submenu = gtk_menu_new();
        fill(submenu, item.children, widgets);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
      } else {
        g_signal_connect(widget, "activate", G_CALLBACK(on_activate), const_cast<TrayItem*>(&item));
      }
    }
    gtk_widget_show(widget);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
}

}  // namespace

Tray::Tray() : native_(std::make_unique<Native>()) {}

// The body runs before the members are destroyed, so the widgets go while menu_ still holds their
// items. Either pointer is null when create fails early.
Tray::~Tray() {
  if (native_->indicator != nullptr) g_object_unref(native_->indicator);
  if (native_->menu != nullptr) {
    gtk_widget_destroy(native_->menu);
    g_object_unref(native_->menu);
  }
}

Result<std::unique_ptr<Tray>, TrayError> Tray::create(const TrayOptions& options, std::vector<TrayItem> items) {
  if (gdk_display_get_default() == nullptr) return fail(TrayError{"no display for the tray icon"});
  std::unique_ptr<Tray> tray(new Tray());
  tray->native_->indicator =
      app_indicator_new(options.id.c_str(), options.icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (tray->native_->indicator == nullptr) return fail(TrayError{"the tray icon could not be made"});
  if (!options.title.empty()) app_indicator_set_title(tray->native_->indicator, options.title.c_str());
  app_indicator_set_status(tray->native_->indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The items must be in menu_ before rebuild, which reads them there and connects signals to
  // their addresses.
  tray->menu_ = TrayMenu(std::move(items));
  tray->rebuild();
  return tray;
}

// Overwrites native_->menu without releasing it, so a caller that already has a menu must take it
// out first, as set_items does.
void Tray::rebuild() {
  native_->widgets.clear();
  native_->menu = gtk_menu_new();
  // This reference is our own; the destructor or set_items gives it back after destroying the
  // widget.
  g_object_ref_sink(native_->menu);
  fill(native_->menu, menu_.items(), native_->widgets);
  app_indicator_set_menu(native_->indicator, GTK_MENU(native_->menu));
}

// Moving the old TrayMenu out hands over its vector's storage, so the old items keep their
// addresses until old_items is destroyed on return.
void Tray::set_items(std::vector<TrayItem> items) {
  // The old widgets point at the old items: both go only after the new menu is up.
  TrayMenu old_items = std::exchange(menu_, TrayMenu(std::move(items)));
  GtkWidget* old = std::exchange(native_->menu, nullptr);
  rebuild();
  gtk_widget_destroy(old);
  g_object_unref(old);
}

bool Tray::set_text(std::string_view id, std::string text) {
  auto widget = native_->widgets.find(id);
  if (widget == native_->widgets.end()) return false;
  // The label has to be set first, since text is moved into the model afterwards.
  gtk_menu_item_set_label(GTK_MENU_ITEM(widget->second), text.c_str());
  return menu_.set_text(id, std::move(text));
}

bool Tray::set_enabled(std::string_view id, bool enabled) {
  auto widget = native_->widgets.find(id);
  if (widget == native_->widgets.end()) return false;
  gtk_widget_set_sensitive(widget->second, enabled);
  return menu_.set_enabled(id, enabled);
}

void Tray::set_icon(const std::string& icon) { app_indicator_set_icon_full(native_->indicator, icon.c_str(), nullptr); }

void Tray::set_title(const std::string& title) { app_indicator_set_title(native_->indicator, title.c_str()); }

GtkMenu* Tray::native_menu() const { return GTK_MENU(native_->menu); }

}  // namespace nimbrel::tray
