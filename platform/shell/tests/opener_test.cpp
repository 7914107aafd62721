#include "platform/shell/opener.h"

#include <gtest/gtest.h>

#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nimbrel::shell {
namespace {

// Launching needs a desktop session to succeed; what can be checked anywhere is that a
// refusal comes back as an error value, and that a scheme no program takes is said as such.
TEST(Opener, RefusalsAreErrors) {
  // No desktop entries at all, so that no mail program of this machine's is started.
  nimbrel::testing::TempDir empty;
  nimbrel::testing::ScopedEnv dirs("XDG_DATA_DIRS", empty.path().string());
  nimbrel::testing::ScopedEnv home("XDG_DATA_HOME", empty.path().string());

  auto relative = open_path("notes/today.md");
  ASSERT_FALSE(relative.has_value());
  EXPECT_FALSE(relative.error().empty());

  struct Case {
    const char* uri;
    const char* said;
  };
  for (const Case& c : {Case{"mailto:ana@example.org", "no program on this computer is set up for mail links"},
                        Case{"MAILTO:ana@example.org", "no program on this computer is set up for mail links"},
                        Case{"nimbrel-test-no-handler:thing", "no program on this computer is set up for nimbrel-test-no-handler links"}}) {
    auto unhandled = open_uri(c.uri);
    ASSERT_FALSE(unhandled.has_value()) << c.uri;
    EXPECT_TRUE(unhandled.error().starts_with(c.said)) << c.uri << ": " << unhandled.error();
  }
}

}  // namespace
}  // namespace nimbrel::shell
