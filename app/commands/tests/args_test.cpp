/*
 * Checks how command arguments decode from JSON, and how a failed decode becomes the error a
 * command answers. Each text is parsed first, so the refusals concern shape, never JSON syntax.
 * The failure texts are compared word for word, so rewording a decoder message breaks these tests.
 */
#include "app/commands/args.h"

#include <gtest/gtest.h>

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands {
namespace {

// Empty has no fields: unknown keys of an object are ignored, yet an array may hold no element, so
// [1] is already one too long.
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

// The decoder's text gets the prefix "arguments: ", and details is an empty object, not null. A
// successful decode passes through as success.
TEST(Args, ArgumentErrorIsBadRequestWithEmptyDetails) {
  auto error = argument_error(deserialize<Empty>(nlohmann::json(nullptr)));
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().code, ErrorCode::bad_request);
  EXPECT_EQ(error.error().message(), "arguments: invalid type: null, expected struct Empty");
  EXPECT_EQ(error.error().details, nlohmann::json::object());
  EXPECT_TRUE(argument_error(deserialize<Empty>(nlohmann::json::object())));
}

using test::decodes;
using test::fails;

// The array form is positional and strict about length, while the object form ignores extra keys
// but matches names by exact case.
TEST(VaultArgs, OneKeyRecord) {
  test::check_all({
      decodes(R"({"vault": "v"})", VaultArgs{"v"}),
      decodes(R"(["v"])", VaultArgs{"v"}),
      decodes(R"({"vault": "v", "other": [1, {"x": null}]})", VaultArgs{"v"}),
      // The parsed value keeps a repeated key's last value.
      decodes(R"({"vault": "a", "vault": "b"})", VaultArgs{"b"}),
      fails<VaultArgs>(R"({})", "missing field `vault`"),
      fails<VaultArgs>(R"({"Vault": "v"})", "missing field `vault`"),
      fails<VaultArgs>(R"({"vault": null})", "invalid type: null, expected a string"),
      fails<VaultArgs>(R"([])", "invalid length 0, expected struct VaultArgs with 1 element"),
      fails<VaultArgs>(R"(["v", "w"])", "invalid length 2, expected fewer elements in array"),
      fails<VaultArgs>(R"(true)", "invalid type: boolean `true`, expected struct VaultArgs"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands
