// The set-up's choices from the environment, as tables.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/desktop/main_window.h"
#include "app/desktop/setup.h"

namespace nimbrel::app::desktop {
namespace {

// The value is compared whole, without trimming: " 1", "1 " and "11" all give the plain page.
TEST(MainWindowContent, OnlyExactlyOneSelectsTheFixture) {
  struct Case {
    const char* value;
    std::string_view content;
  };
  for (const Case& c : {Case{nullptr, "index.html"}, Case{"0", "index.html"}, Case{"true", "index.html"},
                        Case{"11", "index.html"}, Case{" 1", "index.html"}, Case{"1 ", "index.html"},
                        Case{"", "index.html"}, Case{"1", "index.html?fixture=1"}}) {
    // A null pointer stands for an unset variable, which is a different case from "". It is turned
    // into nullopt here because a std::string must not be built from null.
    EXPECT_EQ(main_window_content(c.value ? std::optional<std::string>(c.value) : std::nullopt), c.content) << (c.value ? c.value : "(unset)");
  }
}

// The two variables are read differently. NIMBREL_APP_DATA counts as soon as it is set, even to
// "", while NIMBREL_NO_AUTOSTART counts only as exactly "1", so "true", "1.0" and "" still leave
// the default on.
TEST(StartAtLoginDefault, SkippedWhenDoneBeforeOrTheEnvironmentSaysSo) {
  struct Case {
    bool defaulted;
    const char* app_data;
    const char* no_autostart;
    bool expected;
  };
  for (const Case& c : {Case{false, nullptr, nullptr, true}, Case{true, nullptr, nullptr, false},
                        Case{false, "", nullptr, false}, Case{false, "/data", nullptr, false},
                        Case{false, nullptr, "1", false}, Case{false, nullptr, "true", true},
                        Case{false, nullptr, "1.0", true}, Case{false, nullptr, "", true}}) {
    // The arguments go in the order flag, data folder, no-autostart; the last two have the same
    // type, so swapping them would still compile.
    EXPECT_EQ(should_default_start_at_login(c.defaulted, c.app_data, c.no_autostart), c.expected)
        << c.defaulted << " " << (c.app_data ? c.app_data : "-") << " " << (c.no_autostart ? c.no_autostart : "-");
  }
}

}  // namespace
}  // namespace nimbrel::app::desktop
