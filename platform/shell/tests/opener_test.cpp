#include "platform/shell/opener.h"

#include <gtest/gtest.h>

namespace nimbrel::shell {
namespace {

// Launching needs a desktop session to succeed; what can be checked anywhere is that a
// refusal comes back as an error value, and that a scheme no program takes is said as such.
TEST(Opener, RefusalsAreErrors) {
  auto relative = open_path("notes/today.md");
  ASSERT_FALSE(relative.has_value());
  EXPECT_FALSE(relative.error().empty());

  auto unhandled = open_uri("nimbrel-test-no-handler:thing");
  ASSERT_FALSE(unhandled.has_value());
  EXPECT_EQ(unhandled.error(), "no program on this computer is set up for nimbrel-test-no-handler links");
}

TEST(Opener, NoProgramForASchemeIsSaidInItsWords) {
  struct Case {
    const char* uri;
    const char* said;
  };
  for (const Case& c : {Case{"mailto:ana@example.org", "no program on this computer is set up for mail links; "
                                                       "choose one in your desktop's default applications"},
                        Case{"MAILTO:ana@example.org", "no program on this computer is set up for mail links; "
                                                       "choose one in your desktop's default applications"},
                        Case{"tel:+351210000000", "no program on this computer is set up for phone links"},
                        Case{"file:///home/ana/a.xyz", "no program on this computer is set up to open this kind of file"},
                        Case{"gemini://example.org/", "no program on this computer is set up for gemini links"}}) {
    EXPECT_EQ(no_program_text(c.uri), c.said) << c.uri;
  }
}

}  // namespace
}  // namespace nimbrel::shell
