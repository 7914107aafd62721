/*
 * Pins how JSON arguments for the sign-in commands decode, by key from an object or by position
 * from an array, and the exact message for each refusal. Decoding checks only presence, type and
 * number range; whether a value makes sense, such as a terminal size of zero or text that is not
 * base64, is left to the commands.
 */
#include "app/commands/signin_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands::signin_args {
namespace {

using test::decodes;
using test::fails;

// Sizes are u16, so 0 and 65535 are the accepted ends. An integer outside the range, such as 70000
// or -1, is an invalid value, while 80.5, null and "80" are an invalid type: nothing is rounded or
// converted. `1e20` is written as a floating point number, so it fails by type and not by range,
// and the message keeps its spelling.
TEST(SigninArgs, TerminalSizes) {
  test::check_all({
      decodes(R"({"session": "s1", "cols": 80, "rows": 24})", ResizeArgs{"s1", 80, 24}),
      decodes(R"(["s1", 80, 24])", ResizeArgs{"s1", 80, 24}),
      decodes(R"({"session": "s1", "cols": 0, "rows": 0})", ResizeArgs{"s1", 0, 0}),
      decodes(R"({"session": "s1", "cols": 65535, "rows": 1})", ResizeArgs{"s1", 65535, 1}),
      fails<ResizeArgs>(R"(["s1", 80])", "invalid length 2, expected struct ResizeArgs with 3 elements"),
      fails<ResizeArgs>(R"({"session": "s1", "cols": 70000, "rows": 24})",
                        "invalid value: integer `70000`, expected u16"),
      fails<ResizeArgs>(R"({"session": "s1", "cols": 80, "rows": -1})",
                        "invalid value: integer `-1`, expected u16"),
      fails<ResizeArgs>(R"({"session": "s1", "cols": 80.5, "rows": 24})",
                        "invalid type: floating point `80.5`, expected u16"),
      fails<ResizeArgs>(R"({"session": "s1", "cols": null, "rows": 24})",
                        "invalid type: null, expected u16"),
      fails<ResizeArgs>(R"({"session": "s1", "cols": "80", "rows": 24})",
                        "invalid type: string \"80\", expected u16"),

      decodes(R"({"server": "s", "id": "p", "cols": 80, "rows": 24})", OpenArgs{"s", "p", 80, 24}),
      decodes(R"(["s", "p", 80, 24])", OpenArgs{"s", "p", 80, 24}),
      fails<OpenArgs>(R"({"server": "s", "id": "p", "cols": 80})", "missing field `rows`"),
      fails<OpenArgs>(R"(["s", "p", 80])", "invalid length 3, expected struct OpenArgs with 4 elements"),
      fails<OpenArgs>(R"({"server": "s", "id": "p", "cols": 80, "rows": 1e20})",
                      "invalid type: floating point `1e20`, expected u16"),
  });
}

// Keys must match exactly: `database64` does not stand in for `dataBase64`, and the error names
// the missing field, not the unknown one. The callback query must arrive as one string; an object
// of parameters is refused as a map.
TEST(SigninArgs, SessionRecords) {
  test::check_all({
      decodes(R"({"session": "s1", "dataBase64": "aGk="})", WriteArgs{"s1", "aGk="}),
      decodes(R"(["s1", ""])", WriteArgs{"s1", ""}),
      fails<WriteArgs>(R"({"session": "s1", "database64": "aGk="})", "missing field `dataBase64`"),

      decodes(R"({"session": "s1", "code": "c"})", CodeArgs{"s1", "c"}),
      fails<CodeArgs>(R"({"session": "s1", "code": true})",
                      "invalid type: boolean `true`, expected a string"),
      fails<CodeArgs>(R"(["s1"])", "invalid length 1, expected struct CodeArgs with 2 elements"),

      decodes(R"(["s1", "code=x&state=y"])", CallbackArgs{"s1", "code=x&state=y"}),
      fails<CallbackArgs>(R"({"session": "s1", "query": {"a": "1"}})",
                          "invalid type: map, expected a string"),

      decodes(R"(["s1"])", SessionArgs{"s1"}),
      fails<SessionArgs>(R"({})", "missing field `session`"),
      fails<SessionArgs>(R"(["s1", "s2"])", "invalid length 2, expected fewer elements in array"),

      decodes(R"({"server": "s", "id": "p"})", EndArgs{"s", "p"}),
      fails<EndArgs>(R"(["s"])", "invalid length 1, expected struct EndArgs with 2 elements"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands::signin_args
