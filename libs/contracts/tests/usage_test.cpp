/*
 * Checks the JSON form of Usage both ways: the exact text it is written as, the values read back,
 * and the reasons given for refused input.
 */
#include "libs/contracts/usage.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nimbrel::contracts {
namespace {

using Json = nlohmann::json;
namespace pj = nimbrel::json;

TEST(Usage, ValueFormAndReading) {
  EXPECT_EQ((Usage{10, 20, std::nullopt}).serialize().dump(), R"({"inputTokens":10,"outputTokens":20})");
  EXPECT_EQ((Usage{1, 2, 0.25}).serialize().dump(), R"({"costUsd":0.25,"inputTokens":1,"outputTokens":2})");
  // Neither NaN nor infinity has a JSON form, so both become null, which reads back as no cost.
  // Such a value does not survive a round trip.
  const double not_finite[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
  for (const double cost : not_finite) {
    const Json value = Usage{1, 2, cost}.serialize();
    EXPECT_EQ(value.dump(), R"({"costUsd":null,"inputTokens":1,"outputTokens":2})");
    EXPECT_EQ(pj::from_value<Usage>(value), (Usage{1, 2, std::nullopt}));
  }
  // 4294967295 is the largest 32-bit count and must come back unchanged.
  EXPECT_EQ(pj::from_value<Usage>((Usage{4294967295u, 0, 1.5}).serialize()), (Usage{4294967295u, 0, 1.5}));
  EXPECT_EQ(pj::from_text<Usage>(R"({"inputTokens":1,"outputTokens":2,"costUsd":3})"), (Usage{1, 2, 3.0}));

  // Reduces a reading to "ok" or its reason, so a wrongly accepted text shows in the failure.
  const auto message = [](std::string_view text) {
    const auto usage = pj::from_text<Usage>(text);
    return usage ? std::string("ok") : usage.error().reason;
  };
  EXPECT_EQ(message(R"({"inputTokens":1})"), "missing field `outputTokens`");
  EXPECT_EQ(message(R"({"outputTokens":1})"), "missing field `inputTokens`");
  EXPECT_EQ(message(R"({"inputTokens":1,"inputTokens":1,"outputTokens":2})"), "duplicate field `inputTokens`");
  EXPECT_EQ(message(R"({"inputTokens":1,"outputTokens":2,"costUsd":"1"})"),
            "invalid type: string \"1\", expected f64");
  // One above the largest count is refused instead of wrapping round to 0.
  EXPECT_EQ(message(R"({"inputTokens":4294967296,"outputTokens":2})"),
            "invalid value: integer `4294967296`, expected u32");
}

}  // namespace
}  // namespace nimbrel::contracts
