/*
 * Checks the menu as plain data, with no toolkit involved: finding items by id, changing them, and
 * choosing them. Each test gets a fresh fixture, so a change made in one does not reach the other.
 * Actions record their id in chosen when they run, which lets a test check both what ran and in
 * which order.
 */
#include "platform/tray/tray_menu.h"

#include <gtest/gtest.h>

namespace nimbrel::tray {
namespace {

// A menu shaped like an application's: a status line, actions, a submenu.
struct MenuFixture : ::testing::Test {
  std::vector<std::string> chosen;
  // id is copied into the item, not moved, because the lambda captures it too and the evaluation
  // order of the arguments is unspecified.
  TrayItem choice(std::string id, std::string text, bool enabled = true) {
    return TrayItem::action(id, std::move(text), enabled, [this, id] { chosen.push_back(id); });
  }
  TrayMenu menu{{
      choice("status", "Starting…", false),
      TrayItem::separator(),
      choice("open", "Open"),
      TrayItem::submenu("pause", "Pause", true, {choice("pause_hour", "For 1 hour"), choice("pause_forever", "Until I resume")}),
      choice("resume", "Resume", false),
      TrayItem::separator(),
      choice("quit", "Quit"),
  }};
};

TEST_F(MenuFixture, FindsItemsAtAnyDepthAndChangesThem) {
  ASSERT_NE(menu.find("pause_forever"), nullptr);
  EXPECT_EQ(menu.find("pause_forever")->text, "Until I resume");
  EXPECT_EQ(menu.find("pause")->kind, TrayItem::Kind::submenu);
  EXPECT_EQ(menu.find(""), nullptr);  // separators have no id to be found by
  EXPECT_EQ(menu.find("Open"), nullptr);

  EXPECT_TRUE(menu.set_text("status", "Synced"));
  EXPECT_TRUE(menu.set_enabled("pause_hour", false));
  EXPECT_FALSE(menu.set_text("missing", "x"));
  EXPECT_FALSE(menu.set_enabled("missing", true));
  EXPECT_EQ(menu.items()[0].text, "Synced");
  EXPECT_FALSE(menu.items()[3].children[0].enabled);
}

TEST_F(MenuFixture, ChoosingRunsOnlyReachableActions) {
  EXPECT_TRUE(menu.choose("open"));
  EXPECT_TRUE(menu.choose("pause_hour"));
  EXPECT_FALSE(menu.choose("status"));  // disabled
  EXPECT_FALSE(menu.choose("pause"));   // a submenu is no action
  EXPECT_FALSE(menu.choose("nothing"));
  // pause_forever keeps its own enabled flag; only its parent's flag changes.
  menu.set_enabled("pause", false);
  EXPECT_FALSE(menu.choose("pause_forever"));  // hidden behind a disabled submenu
  menu.set_enabled("resume", true);
  EXPECT_TRUE(menu.choose("resume"));
  // The exact list also shows that the refused choices ran nothing.
  EXPECT_EQ(chosen, (std::vector<std::string>{"open", "pause_hour", "resume"}));
}

}  // namespace
}  // namespace nimbrel::tray
