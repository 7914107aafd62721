/*
 * Walks the item tree by id for lookups, changes and choosing. They all settle on the first match
 * in depth-first order, so when ids repeat, the later items cannot be reached by id.
 */
#include "platform/tray/tray_menu.h"

namespace nimbrel::tray {
namespace {

// Items is deduced as a const or a plain vector and the return type follows it, so find and
// find_mutable share one walk.
template <class Items>
auto find_in(Items& items, std::string_view id) -> decltype(&items.front()) {
  for (auto& item : items) {
    if (item.kind != TrayItem::Kind::separator && item.id == id) return &item;
    if (item.kind == TrayItem::Kind::submenu) {
      if (auto* found = find_in(item.children, id)) return found;
    }
  }
  return nullptr;
}

// The action only when it and every submenu above it are enabled, as a user sees it.
const TrayItem* reachable_action(const std::vector<TrayItem>& items, std::string_view id) {
  for (const auto& item : items) {
    if (item.kind == TrayItem::Kind::action && item.id == id) return item.enabled ? &item : nullptr;
    if (item.kind == TrayItem::Kind::submenu) {
      // Ends the search even if a later action has the same id, to agree with find.
      if (item.id == id) return nullptr;
      if (find_in(item.children, id) != nullptr) {
        return item.enabled ? reachable_action(item.children, id) : nullptr;
      }
    }
  }
  return nullptr;
}

}  // namespace

const TrayItem* TrayMenu::find(std::string_view id) const {
  return find_in(items_, id);
}

TrayItem* TrayMenu::find_mutable(std::string_view id) { return find_in(items_, id); }

bool TrayMenu::set_text(std::string_view id, std::string text) {
  TrayItem* item = find_mutable(id);
  if (item == nullptr) return false;
  item->text = std::move(text);
  return true;
}

bool TrayMenu::set_enabled(std::string_view id, bool enabled) {
  TrayItem* item = find_mutable(id);
  if (item == nullptr) return false;
  item->enabled = enabled;
  return true;
}

bool TrayMenu::choose(std::string_view id) const {
  const TrayItem* item = reachable_action(items_, id);
  // An enabled action with an empty on_choose also reports false.
  if (item == nullptr || !item->on_choose) return false;
  item->on_choose();
  return true;
}

}  // namespace nimbrel::tray
