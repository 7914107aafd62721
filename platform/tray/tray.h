#pragma once
// A tray icon (AppIndicator / StatusNotifierItem) with its menu. Such icons have
// no tooltip and no left click of their own: the menu is all there is, so status
// belongs in a disabled menu line, and the title stands in for a tooltip where
// the panel shows one.
//
// Everything here runs on the GTK main thread, after GTK is initialised; callers
// elsewhere hand the work over with g_main_context_invoke.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/tray/tray_menu.h"

typedef struct _GtkMenu GtkMenu;

namespace nimbrel::tray {

struct TrayError {
  std::string text;
  std::string message() const { return text; }
  friend bool operator==(const TrayError&, const TrayError&) = default;
};

struct TrayOptions {
  std::string id;     // the indicator's id, unique per application
  std::string icon;   // an icon theme name or the absolute path of an image file
  std::string title;  // may be empty
};

class Tray {
 public:
  // Fails when GTK has no display.
  static Result<std::unique_ptr<Tray>, TrayError> create(const TrayOptions& options, std::vector<TrayItem> items);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Replaces the whole menu.
  void set_items(std::vector<TrayItem> items);
  // False when no item has the id; the shown menu follows at once.
  bool set_text(std::string_view id, std::string text);
  bool set_enabled(std::string_view id, bool enabled);
  void set_icon(const std::string& icon);
  void set_title(const std::string& title);

  const TrayMenu& menu() const { return menu_; }
  // The toolkit menu on show, for inspection.
  GtkMenu* native_menu() const;

 private:
  struct Native;
  Tray();
  void rebuild();

  TrayMenu menu_;
  std::unique_ptr<Native> native_;
};

}  // namespace nimbrel::tray
