#include "platform/shell/opener.h"

#include <gtest/gtest.h>

namespace nimbrel::shell {
namespace {

// Launching needs a desktop session to succeed; what can be checked anywhere is that a
// refusal comes back as an error value with the desktop's text.
TEST(Opener, RefusalsAreErrors) {
  auto relative = open_path("notes/today.md");
  ASSERT_FALSE(relative.has_value());
  EXPECT_FALSE(relative.error().empty());

  auto unhandled = open_uri("nimbrel-test-no-handler:thing");
  ASSERT_FALSE(unhandled.has_value());
  EXPECT_FALSE(unhandled.error().empty());
}

}  // namespace
}  // namespace nimbrel::shell
