#pragma once
// The tray menu as data: items with ids, texts, enabled states and what choosing
// them does, separators and submenus. Kept apart from the toolkit so the tray
// can be changed and asked by id from anywhere the caller likes.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::tray {

struct TrayItem {
  enum class Kind { action, separator, submenu };

  Kind kind = Kind::action;
  std::string id;  // how later changes find the item; empty for separators
  std::string text;
  bool enabled = true;
  std::function<void()> on_choose;  // actions only; may be empty
  std::vector<TrayItem> children;   // submenus only

  static TrayItem action(std::string id, std::string text, bool enabled, std::function<void()> on_choose) {
    return TrayItem{Kind::action, std::move(id), std::move(text), enabled, std::move(on_choose), {}};
  }
  static TrayItem separator() { return TrayItem{Kind::separator, {}, {}, true, {}, {}}; }
  static TrayItem submenu(std::string id, std::string text, bool enabled, std::vector<TrayItem> children) {
    return TrayItem{Kind::submenu, std::move(id), std::move(text), enabled, {}, std::move(children)};
  }
};

class TrayMenu {
 public:
  TrayMenu() = default;
  explicit TrayMenu(std::vector<TrayItem> items) : items_(std::move(items)) {}

  const std::vector<TrayItem>& items() const { return items_; }

  // The first item with this id, submenus searched depth first; null when none.
  const TrayItem* find(std::string_view id) const;

  // False when no item has the id.
  bool set_text(std::string_view id, std::string text);
  bool set_enabled(std::string_view id, bool enabled);

  // Runs the item's action when it is an enabled action whose submenus are
  // enabled too; reports whether it ran.
  bool choose(std::string_view id) const;

 private:
  TrayItem* find_mutable(std::string_view id);

  std::vector<TrayItem> items_;
};

}  // namespace nimbrel::tray
