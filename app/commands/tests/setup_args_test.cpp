/*
 * Checks that the payload argument decodes from an object or a one-element array, and that any
 * string passes, even an empty one, since decoding does not look at its content.
 */
#include "app/commands/setup_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands::setup_args {
namespace {

using test::decodes;
using test::fails;

TEST(SetupArgs, PayloadArgs) {
  test::check_all({
      decodes(R"({"payload": "nimbrel://link?c=1"})", PayloadArgs{"nimbrel://link?c=1"}),
      decodes(R"([""])", PayloadArgs{""}),
      fails<PayloadArgs>(R"({"payload": 5})", "invalid type: integer `5`, expected a string"),
      fails<PayloadArgs>(R"(["a", "b"])", "invalid length 2, expected fewer elements in array"),
      fails<PayloadArgs>(R"({})", "missing field `payload`"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands::setup_args
