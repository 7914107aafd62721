/*
 * Checks the filter in two stages: parse_directive on single pieces, then filter_from_setting on
 * whole settings, asking the result through enabled, max_level and directives. The first two tests
 * are tables whose rows run in one loop, with SCOPED_TRACE naming the row in a failure. Settings
 * are passed in as arguments, so the environment isn't touched.
 */
#include "platform/log/filter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nimbrel::log {
namespace {

struct DirectiveCase {
  std::string text;
  std::optional<Directive> expected;  // nullopt: malformed
};

// The malformed rows fail for different reasons: "nimbrel_lib" has no '=' and so must be a level
// name, "=info" has an empty target, and "nimbrel_lib[sync]=debug" has brackets in the target.
TEST(ParseDirective, LevelsTargetsAndMalformedPieces) {
  const DirectiveCase cases[] = {
      {"info", Directive{"", LevelFilter::info}},
      {"TRACE", Directive{"", LevelFilter::trace}},
      {"Warn", Directive{"", LevelFilter::warn}},
      {"off", Directive{"", LevelFilter::off}},
      {" debug ", Directive{"", LevelFilter::debug}},
      {"nimbrel_lib::vaults=warn", Directive{"nimbrel_lib::vaults", LevelFilter::warn}},
      {"syncclient=off", Directive{"syncclient", LevelFilter::off}},
      {"verbose", std::nullopt},
      {"nimbrel_lib", std::nullopt},
      {"=info", std::nullopt},
      {"nimbrel_lib=", std::nullopt},
      {"nimbrel_lib=loud", std::nullopt},
      {"a=b=info", std::nullopt},
      {"a b=info", std::nullopt},
      {"nimbrel_lib[sync]=debug", std::nullopt},
      {"nimbrel_lib[{vault=1}]=debug", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_directive(c.text);
    if (c.expected) {
      // ASSERT leaves the test here, before *parsed would read a missing value; later rows then
      // don't run.
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(*parsed, *c.expected);
    } else {
      ASSERT_FALSE(parsed.has_value());
      // The error has to hold the whole text passed in, not just the half that failed to parse.
      EXPECT_EQ(parsed.error().directive, c.text);
    }
  }
}

struct FilterCase {
  std::optional<std::string> setting;  // nullopt: NIMBREL_LOG unset
  Level level;
  std::string target;
  bool logged;
};

// One row worked through: under "debug,nimbrel_lib::vaults=warn", target
// "nimbrel_lib::vaults::index" matches both directives, the 19-character one wins over the empty
// one, and info (3) is above warn (2), so nothing is logged.
TEST(FilterFromSetting, DecidesByLongestMatchingTarget) {
  using L = Level;
  const std::string vaults = "nimbrel_lib::vaults";
  const FilterCase cases[] = {
      // Default "info".
      {std::nullopt, L::error, vaults, true},
      {std::nullopt, L::warn, vaults, true},
      {std::nullopt, L::info, "syncclient::client", true},
      {std::nullopt, L::debug, vaults, false},
      {std::nullopt, L::trace, vaults, false},
      // A bare level plus a per-target override.
      {"debug,nimbrel_lib::vaults=warn", L::debug, "nimbrel_lib::state", true},
      {"debug,nimbrel_lib::vaults=warn", L::trace, "nimbrel_lib::state", false},
      {"debug,nimbrel_lib::vaults=warn", L::info, vaults, false},
      {"debug,nimbrel_lib::vaults=warn", L::warn, vaults, true},
      {"debug,nimbrel_lib::vaults=warn", L::info, "nimbrel_lib::vaults::index", false},
      // The longest target wins whatever the order.
      {"nimbrel_lib=trace,nimbrel_lib::vaults=error", L::warn, vaults, false},
      {"nimbrel_lib::vaults=error,nimbrel_lib=trace", L::warn, vaults, false},
      {"nimbrel_lib::vaults=error,nimbrel_lib=trace", L::trace, "nimbrel_lib::state", true},
      // Targets match by their beginning.
      {"nimbrel=warn", L::warn, vaults, true},
      {"nimbrel=warn", L::info, vaults, false},
      // Nothing covers a target outside every directive.
      {"nimbrel_lib=trace", L::error, "syncclient::client", false},
      // A later directive for the same target replaces the earlier one.
      {"warn,debug", L::debug, vaults, true},
      {"vaultstore=debug,vaultstore=error", L::warn, "vaultstore::store", false},
      // Empty pieces are skipped.
      {",debug,,", L::debug, vaults, true},
      // One malformed piece discards the whole value.
      {"debug,nimbrel_lib=loud", L::debug, vaults, false},
      {"debug,nimbrel_lib=loud", L::info, vaults, true},
      // The empty text and "off" log nothing.
      {"", L::error, vaults, false},
      {"off", L::error, vaults, false},
      // Not UTF-8: "info".
      {std::string("debug,x\xff=trace"), L::debug, vaults, false},
      {std::string("debug,x\xff=trace"), L::info, vaults, true},
      // The WebSocket client stays silent whatever the setting says.
      {"trace,nimbrel::ws::protocol=trace", L::error, "nimbrel::ws::protocol", false},
      {"trace,nimbrel::ws::stream=error", L::error, "nimbrel::ws::stream", false},
      {"trace", L::trace, "nimbrel::ws", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.setting ? "\"" + *c.setting + "\"" : "unset") << " level "
                                      << static_cast<int>(c.level) << " target " << c.target);
    // An unset value and an empty one must stay distinct here: the first gives info, the second
    // logs nothing. The view borrows from the row's string, which outlives the call.
    const Filter filter = filter_from_setting(c.setting ? std::optional<std::string_view>(*c.setting) : std::nullopt);
    EXPECT_EQ(filter.enabled(c.level, c.target), c.logged);
  }
}

TEST(FilterFromSetting, MaxLevelIsTheMostVerboseDirective) {
  EXPECT_EQ(filter_from_setting(std::nullopt).max_level(), LevelFilter::info);
  // The maximum runs over all directives whatever their target: warn (2), trace (5) and the two
  // off entries (0) give trace.
  EXPECT_EQ(filter_from_setting("warn,syncclient=trace").max_level(), LevelFilter::trace);
  EXPECT_EQ(filter_from_setting("").max_level(), LevelFilter::off);
  // The trace directive is replaced by off, and with no bare level only the two off entries
  // remain.
  EXPECT_EQ(filter_from_setting("nimbrel::ws::stream=trace").max_level(), LevelFilter::off);
}

TEST(FilterFromSetting, WebSocketDirectivesComeLastAndReplaceEarlierOnes) {
  const Filter filter = filter_from_setting("nimbrel::ws::stream=debug,info");
  // info comes first although it was written second: the stream=debug entry is erased when its off
  // entry is appended, and the off entries follow the order of websocket_targets.
  const std::vector<Directive> expected = {
      {"", LevelFilter::info},
      {"nimbrel::ws::protocol", LevelFilter::off},
      {"nimbrel::ws::stream", LevelFilter::off},
  };
  EXPECT_EQ(filter.directives(), expected);
}

}  // namespace
}  // namespace nimbrel::log
