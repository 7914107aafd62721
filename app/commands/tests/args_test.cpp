#include "app/commands/args.h"

#include <gtest/gtest.h>

namespace nimbrel::app::commands {
namespace {

TEST(Args, EmptyTakesAnyObjectAndTheEmptyArray) {
  for (const char* text : {"{}", R"({"anything": [1, {"x": null}]})", "[]"}) {
    EXPECT_TRUE(deserialize<Empty>(nlohmann::json::parse(text))) << text;
  }
  struct Case {
    const char* text;
    const char* failure;
  };
  const Case refused[] = {
      {"[1]", "invalid length 1, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct Empty"},
      {"\"x\"", "invalid type: string \"x\", expected struct Empty"},
  };
  for (const auto& c : refused) {
    auto decoded = deserialize<Empty>(nlohmann::json::parse(c.text));
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error(), c.failure);
  }
}

TEST(Args, ArgumentErrorIsBadRequestWithEmptyDetails) {
  auto error = argument_error(deserialize<Empty>(nlohmann::json(nullptr)));
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().code, ErrorCode::bad_request);
  EXPECT_EQ(error.error().message(), "arguments: invalid type: null, expected struct Empty");
  EXPECT_EQ(error.error().details, nlohmann::json::object());
  EXPECT_TRUE(argument_error(deserialize<Empty>(nlohmann::json::object())));
}

}  // namespace
}  // namespace nimbrel::app::commands
