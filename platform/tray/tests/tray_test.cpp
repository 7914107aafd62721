/*
 * Builds real trays and compares the GTK widgets with the items they came from. The native menu is
 * read back into plain values, so labels, sensitivity and nesting can be compared in one step, and
 * activating a widget stands in for a user's click. The tests are skipped when GTK cannot open a
 * display.
 */
#include "platform/tray/tray.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

namespace nimbrel::tray {
namespace {

struct Shown {
  std::string label;  // "-" for a separator
  bool sensitive;
  std::vector<Shown> children;
  // The comparison takes in children as well, so one EXPECT_EQ covers a whole menu tree.
  friend bool operator==(const Shown&, const Shown&) = default;
};

std::vector<Shown> shown(GtkWidget* menu) {
  std::vector<Shown> out;
  // The list belongs to the caller but the widgets in it stay the container's, so only the list is
  // freed.
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* c = children; c != nullptr; c = c->next) {
    auto* widget = GTK_WIDGET(c->data);
    // A separator is a GtkMenuItem too, so it has to be picked out before the label is read.
    if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
      out.push_back({"-", true, {}});
      continue;
    }
    // This reads the widget's own flag: a child of an insensitive submenu can still show as
    // sensitive.
    Shown item{gtk_menu_item_get_label(GTK_MENU_ITEM(widget)), gtk_widget_get_sensitive(widget) != 0, {}};
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) item.children = shown(sub);
    out.push_back(std::move(item));
  }
  g_list_free(children);
  return out;
}

// Separators count towards n. The widget is borrowed from the menu and must not be used once that
// menu is destroyed.
GtkWidget* nth(GtkWidget* menu, guint n) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  auto* widget = GTK_WIDGET(g_list_nth_data(children, n));
  g_list_free(children);
  return widget;
}

class TrayOnDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    // Being static, the result of initialising GTK is computed once and shared by the tests in
    // this process.
    static const bool display = gtk_init_check(nullptr, nullptr);
    if (!display) GTEST_SKIP() << "no display (run under xvfb-run -a dbus-run-session)";
  }
  std::vector<std::string> chosen;
  TrayItem choice(std::string id, std::string text, bool enabled = true) {
    return TrayItem::action(id, std::move(text), enabled, [this, id] { chosen.push_back(id); });
  }
};

TEST_F(TrayOnDisplay, ShowsTheMenuAndFollowsChanges) {
  auto tray = Tray::create({"nimbrel-test", "dialog-information", "Test"},
                           {choice("status", "Starting…", false), TrayItem::separator(), choice("open", "Open"),
                            TrayItem::submenu("pause", "Pause", true, {choice("pause_hour", "For 1 hour")}),
                            choice("resume", "Resume", false)});
  ASSERT_TRUE(tray) << tray.error().message();
  GtkWidget* menu = GTK_WIDGET((*tray)->native_menu());
  EXPECT_EQ(shown(menu), (std::vector<Shown>{{"Starting…", false, {}},
                                             {"-", true, {}},
                                             {"Open", true, {}},
                                             {"Pause", true, {{"For 1 hour", true, {}}}},
                                             {"Resume", false, {}}}));

  // These calls change the existing widgets in place, so the menu pointer fetched above stays
  // valid.
  EXPECT_TRUE((*tray)->set_text("status", "Synced"));
  EXPECT_TRUE((*tray)->set_enabled("pause", false));
  EXPECT_TRUE((*tray)->set_enabled("resume", true));
  EXPECT_FALSE((*tray)->set_text("nothing", "x"));
  (*tray)->set_icon("dialog-warning");
  (*tray)->set_title("Test: Synced");
  EXPECT_EQ(shown(menu)[0], (Shown{"Synced", false, {}}));
  EXPECT_FALSE(shown(menu)[3].sensitive);
  EXPECT_TRUE(shown(menu)[4].sensitive);
  EXPECT_EQ((*tray)->menu().find("status")->text, "Synced");

  gtk_menu_item_activate(GTK_MENU_ITEM(nth(menu, 2)));
  // Index 4 is "Resume", as the separator takes index 1. It was built disabled, yet its handler
  // was connected at that time.
  gtk_menu_item_activate(GTK_MENU_ITEM(nth(menu, 4)));
  EXPECT_EQ(chosen, (std::vector<std::string>{"open", "resume"}));
}

TEST_F(TrayOnDisplay, ReplacingTheItemsRebuildsTheMenu) {
  auto tray = Tray::create({"nimbrel-test-2", "dialog-information", ""}, {choice("a", "A"), choice("b", "B")});
  ASSERT_TRUE(tray);
  (*tray)->set_items({choice("c", "C"), TrayItem::separator(), choice("d", "D", false)});
  // Fetched only after set_items, which destroys the previous GTK menu.
  GtkWidget* menu = GTK_WIDGET((*tray)->native_menu());
  EXPECT_EQ(shown(menu), (std::vector<Shown>{{"C", true, {}}, {"-", true, {}}, {"D", false, {}}}));
  EXPECT_FALSE((*tray)->set_enabled("a", true));  // gone with the old menu
  gtk_menu_item_activate(GTK_MENU_ITEM(nth(menu, 0)));
  EXPECT_EQ(chosen, (std::vector<std::string>{"c"}));
}

}  // namespace
}  // namespace nimbrel::tray
