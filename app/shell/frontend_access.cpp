/*
 * Decides whether a front-end call may go through, using tables that are built on first use and
 * constant afterwards. The grouped list of plug-in commands is expanded into a map with one key
 * per command, holding grants for the window "main" on local pages. A call enters at gate(), which
 * lets an application command through unchecked or asks check_call(), where denials come before
 * grants. Opening a URL is judged separately, by the patterns in the "opener" scope. Labels,
 * remote page URLs and opened URLs are all compared by wildcard_match().
 */
#include "app/shell/frontend_access.h"

#include <fnmatch.h>

#include <initializer_list>

namespace nimbrel::app {
namespace {

// Neither the views nor the initializer_list own what they point to, so values of this type have
// to come from constants that live as long as the program.
struct PluginCommands {
  std::string_view prefix;
  std::initializer_list<std::string_view> commands;
};

// Granted plug-in commands; everything else of the catalogue stays refused.
const std::initializer_list<PluginCommands> granted = {
    {"plugin:app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "shell_version", "version"}},
    {"plugin:deep-link", {"get_current"}},
    {"plugin:dialog", {"message", "open", "save"}},
    {"plugin:event", {"emit", "emit_to", "listen", "unlisten"}},
    {"plugin:image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"plugin:menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"plugin:notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "remove_listener", "request_permission", "show"}},
    {"plugin:opener", {"open_url", "reveal_item_in_dir"}},
    {"plugin:path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"plugin:resources", {"close"}},
    {"plugin:tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"plugin:webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"plugin:window",
     {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
      "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
      "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
      "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
};

// Granted both by the event plug-in's default set and by its own two permissions.
constexpr std::string_view granted_twice[] = {"plugin:event|listen", "plugin:event|unlisten"};

// Fills only the allow table and the opener's scope. The deny table stays empty and
// app_permissions_declared stays false, which is what lets gate() pass application commands from
// local pages.
FrontEndAccess build() {
  // The empty webview list matches nothing, so this grant rests on the window label alone and
  // covers whatever webview sits in "main".
  const CommandGrant main_window{GrantOrigin{true, {}}, {"main"}, {}, std::nullopt};
  FrontEndAccess access;
  for (const auto& plugin : granted) {
    for (auto command : plugin.commands) {
      // The key has to equal the name a call arrives with: "plugin:dialog" and "open" give
      // "plugin:dialog|open".
      access.allow_table[std::string(plugin.prefix) + "|" + std::string(command)].push_back(main_window);
    }
  }
  // The result of find() is used unchecked, so a name in granted_twice must also be in the list
  // above. For these names check_call() returns two equal grants.
  for (auto name : granted_twice) access.allow_table.find(name)->second.push_back(main_window);
  GrantScope opener;
  // Each pattern becomes an object {"url": pattern}, the shape scope_value_matches() looks for. A
  // "file:" URL fits none of the four and is refused.
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"}) opener.allow.push_back({{"url", url}});
  access.plugin_scopes.emplace("opener", std::move(opener));
  return access;
}

// Local and remote exclude each other: a local grant does not fit a remote page, whatever its
// pattern, and a remote grant does not fit a local one.
bool origin_fits(const GrantOrigin& grant, const PageOrigin& page) {
  if (grant.local) return page.local;
  return !page.local && wildcard_match(grant.url_pattern, page.url);
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (wildcard_match(pattern, label)) return true;
  }
  return false;
}

// The origin must fit, and then either label is enough. A grant with both label lists empty
// applies to no call.
bool grant_applies(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label,
                   const PageOrigin& page) {
  return origin_fits(grant.origin, page) &&
         (any_matches(grant.webview_labels, webview_label) || any_matches(grant.window_labels, window_label));
}

// An entry that is no object, or has no string under "url", counts as no match. The type checks
// come first because get_ref() throws on a value of another type.
bool scope_value_matches(const nlohmann::json& value, std::string_view url) {
  if (!value.is_object()) return false;
  auto pattern = value.find("url");
  return pattern != value.end() && pattern->is_string() && wildcard_match(pattern->get_ref<const std::string&>(), url);
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // fnmatch wants C strings: a NUL inside either could only shorten the match.
  if (pattern.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos) return false;
  return ::fnmatch(std::string(pattern).c_str(), std::string(text).c_str(), FNM_NOESCAPE) == 0;
}

std::optional<std::vector<CommandGrant>> FrontEndAccess::check_call(std::string_view name,
                                                                    std::string_view window_label,
                                                                    std::string_view webview_label,
                                                                    const PageOrigin& page) const {
  if (auto denied = deny_table.find(name); denied != deny_table.end()) {
    for (const auto& grant : denied->second) {
      // Only the origin counts for a denial; the window and webview labels of a deny entry are not
      // consulted.
      if (origin_fits(grant.origin, page)) return std::nullopt;
    }
  }
  auto entry = allow_table.find(name);
  if (entry == allow_table.end()) return std::nullopt;
  std::vector<CommandGrant> applicable;
  for (const auto& grant : entry->second) {
    if (grant_applies(grant, window_label, webview_label, page)) applicable.push_back(grant);
  }
  // No fitting grant becomes nullopt, so a returned list holds at least one grant, and an empty
  // list from gate() can only mean an unchecked application command.
  if (applicable.empty()) return std::nullopt;
  return applicable;
}

GrantScope FrontEndAccess::plugin_scope(std::string_view plugin) const {
  auto scope = plugin_scopes.find(plugin);
  // A plug-in without an entry gets an empty scope, under which opener_url_allowed() refuses every
  // URL.
  return scope != plugin_scopes.end() ? scope->second : GrantScope{};
}

Result<std::vector<CommandGrant>, std::string> FrontEndAccess::gate(std::string_view name,
                                                                    std::string_view window_label,
                                                                    std::string_view webview_label,
                                                                    const PageOrigin& page) const {
  const bool plugin_command = name.starts_with("plugin:");
  // Once the flag is set, or when the page is remote, an application command needs an entry in the
  // allow table just like a plug-in command.
  if (!plugin_command && page.local && !app_permissions_declared) return std::vector<CommandGrant>{};
  auto grants = check_call(name, window_label, webview_label, page);
  if (!grants) return fail("Command " + std::string(name) + " not allowed by ACL");
  return std::move(*grants);
}

const FrontEndAccess& frontend_access() {
  // The first caller builds the object while other threads wait, as the language guarantees for a
  // local static; being const afterwards, it is read without a lock.
  static const FrontEndAccess access = build();
  return access;
}

bool opener_url_allowed(const FrontEndAccess& access, std::string_view url) {
  const GrantScope scope = access.plugin_scope("opener");
  for (const auto& value : scope.deny) {
    if (scope_value_matches(value, url)) return false;
  }
  for (const auto& value : scope.allow) {
    if (scope_value_matches(value, url)) return true;
  }
  return false;
}

}  // namespace nimbrel::app
