#include "platform/base/redact.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

TEST(RedactOutsideText, HidesBearerTokens) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"bad request: Authorization: Bearer eyJhbGciOi.x-y_z", "bad request: Authorization: Bearer [redacted]"},
      {R"({"authorization":"bearer abc123","x":1})", R"({"authorization":"bearer [redacted]","x":1})"},
      {"BEARER\tT0K3N, and BEARER  other", "BEARER\t[redacted], and BEARER  [redacted]"},
      {"headers: [Bearer a\\nBearer b]", "headers: [Bearer [redacted]\\nBearer [redacted]"},
      {"the bearer of bad news", "the bearer [redacted] bad news"},  // a leak costs more than a word
      {"no token here", "no token here"},
      {"Bearer", "Bearer"},
      {"Bearer ", "Bearer "},
      {"forebearer xyz", "forebearer xyz"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_outside_text(c.text), c.expected) << c.text;
}

TEST(RedactOutsideText, BoundsTheLengthAtACharacterBoundary) {
  EXPECT_EQ(redact_outside_text(std::string(2000, 'x')), std::string(1024, 'x') + "\u2026");
  // "é" is two bytes: a cut inside it moves back to its start.
  std::string accented = std::string(1023, 'a') + "\u00e9\u00e9";
  EXPECT_EQ(redact_outside_text(accented), std::string(1023, 'a') + "\u2026");
  EXPECT_EQ(redact_outside_text("short", 5), "short");
  // A token is hidden before the cut, so no part of it survives.
  EXPECT_EQ(redact_outside_text(std::string(10, 'a') + " Bearer secretsecret", 20), "aaaaaaaaaa Bearer [r\u2026");
}

}  // namespace
}  // namespace nimbrel
