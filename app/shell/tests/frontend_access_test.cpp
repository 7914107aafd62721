/*
 * Tests which commands a page may call, depending on its window, web view and origin. Three of the
 * tests use the set returned by frontend_access and pin its totals, a table of calls and the URLs
 * the opener accepts. The remaining one fills an empty FrontEndAccess by hand, to reach deny
 * entries, remote origins and patterns.
 */
#include "app/shell/frontend_access.h"

#include <gtest/gtest.h>

namespace nimbrel::app {
namespace {

// The first member tells a local page from a remote one; the remote page carries its URL as well.
const PageOrigin local_page{true, {}};
const PageOrigin remote_page{false, "https://example.com/"};

TEST(FrontEndAccessSet, HoldsTheGrantedCommandsOnlyForTheMainWindow) {
  const auto& access = frontend_access();
  // A pinned total: granting or withdrawing a command name fails here until the number is changed
  // too.
  EXPECT_EQ(access.allow_table.size(), 115u);
  std::size_t grants = 0;
  const CommandGrant main_window{GrantOrigin{true, {}}, {"main"}, {}, std::nullopt};
  for (const auto& [name, list] : access.allow_table) {
    EXPECT_TRUE(name.starts_with("plugin:")) << name;
    for (const auto& grant : list) EXPECT_EQ(grant, main_window) << name;
    grants += list.size();
  }
  // There can be more grants than names because one name may hold several, as
  // "plugin:event|listen" does.
  EXPECT_EQ(grants, 117u);
  EXPECT_EQ(access.allow_table.at("plugin:event|listen").size(), 2u);
  EXPECT_TRUE(access.deny_table.empty());
  EXPECT_TRUE(access.command_scopes.empty());
  EXPECT_FALSE(access.app_permissions_declared);
}

TEST(FrontEndAccessSet, Gate) {
  struct Case {
    std::string name;
    std::string window;
    std::string webview;
    PageOrigin page;
    bool passes;
  };
  // Names must match exactly, so a capital letter or a trailing space is refused. Commands without
  // the "plugin:" prefix pass from windows other than main too, provided the page is local.
  const Case cases[] = {
      {"plugin:window|title", "main", "main", local_page, true},
      {"plugin:window|set_title", "main", "main", local_page, false},
      {"plugin:window|title", "settings", "main", local_page, false},  // the web view's label does not help
      {"plugin:window|title", "main", "other", local_page, true},
      {"plugin:window|title", "main", "main", remote_page, false},
      {"updates_status", "main", "main", local_page, true},
      {"updates_status", "other", "other", local_page, true},
      {"updates_status", "main", "main", remote_page, false},
      {"plugin:autostart|enable", "main", "main", local_page, false},
      {"plugin:updater|check", "main", "main", local_page, false},
      {"plugin:event|listen", "main", "main", local_page, true},
      {"plugin:opener|open_url", "main", "main", local_page, true},
      {"plugin:opener|open_path", "main", "main", local_page, false},
      {"plugin:Window|title", "main", "main", local_page, false},
      {"plugin:window|internal_toggle_maximize", "main", "main", local_page, true},
      {"plugin:window|start_dragging", "main", "main", local_page, false},
      {"plugin:notification|notify", "main", "main", local_page, true},
      {"plugin:window|title ", "main", "main", local_page, false},
  };
  for (const auto& c : cases) {
    auto result = frontend_access().gate(c.name, c.window, c.webview, c.page);
    EXPECT_EQ(result.has_value(), c.passes) << c.name << " from " << c.window;
    // The text is the same whether the command, the window or the page caused the refusal.
    if (!result) {
      EXPECT_EQ(result.error(), "Command " + c.name + " not allowed by ACL");
    }
  }
  // Two identical grants of one command act as one: both apply.
  EXPECT_EQ(frontend_access().gate("plugin:event|listen", "main", "main", local_page)->size(), 2u);
  // The command has no entry in the allow table, so it passes with an empty list of grants.
  EXPECT_TRUE(frontend_access().gate("app_info", "main", "main", local_page)->empty());
}

TEST(FrontEndAccessSet, DenyTableAndRemoteGrants) {
  FrontEndAccess access;
  // "m*" matches the window main, and the URL pattern matches pages below docs.example but not
  // those on another host.
  access.allow_table["plugin:x|a"] = {CommandGrant{GrantOrigin{false, "https://docs.example/*"}, {"m*"}, {}, {}}};
  // This grant names a web view and no window, so a call from the window "any" passes on the label
  // "pane".
  access.allow_table["plugin:x|b"] = {CommandGrant{GrantOrigin{true, {}}, {}, {"pane"}, {}}};
  // The "*" covers any window, so this entry hides the grant above until the table is cleared.
  access.deny_table["plugin:x|b"] = {CommandGrant{GrantOrigin{true, {}}, {"*"}, {}, {}}};
  EXPECT_TRUE(access.check_call("plugin:x|a", "main", "", {false, "https://docs.example/page"}));
  EXPECT_FALSE(access.check_call("plugin:x|a", "main", "", {false, "https://other.example/page"}));
  EXPECT_FALSE(access.check_call("plugin:x|a", "main", "", local_page));
  EXPECT_FALSE(access.check_call("plugin:x|b", "any", "pane", local_page));  // refused first
  access.deny_table.clear();
  EXPECT_TRUE(access.check_call("plugin:x|b", "any", "pane", local_page));
  // With the flag set, an application command without an allow entry is refused; the gate test
  // above sees app_info pass with the flag off.
  access.app_permissions_declared = true;
  EXPECT_FALSE(access.gate("app_info", "main", "main", local_page));
}

TEST(FrontEndAccessSet, OpenerScope) {
  const auto& access = frontend_access();
  ASSERT_EQ(access.plugin_scope("opener").allow.size(), 4u);
  EXPECT_TRUE(access.plugin_scope("dialog").allow.empty());
  for (const char* url : {"mailto:someone@example.com", "tel:+441234", "http://example.com/a?b", "https://x.y/"}) {
    EXPECT_TRUE(opener_url_allowed(access, url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "httpx://y", "nimbrel://today", ""}) {
    EXPECT_FALSE(opener_url_allowed(access, url)) << url;
  }
}

}  // namespace
}  // namespace nimbrel::app
