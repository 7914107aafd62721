/*
 * Checks the decoding of the pause and autostart arguments, from objects and from positional
 * arrays. Each row pairs a JSON text with the record or the exact failure expected. Limits that
 * depend on meaning are left to the command.
 */
#include "app/commands/background_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands::background_args {
namespace {

using test::decodes;
using test::fails;

// minutes may be left out or null, and both decode to none. It must fit 32 unsigned bits:
// 4294967295 passes and 4294967296 does not. Numbers are not rounded and strings are not
// converted.
TEST(BackgroundArgs, Pause) {
  test::check_all({
      decodes(R"([true])", PauseArgs{true}),
      decodes(R"([true, null])", PauseArgs{true}),
      // 0 passes here; the command refuses it.
      decodes(R"([true, 0])", PauseArgs{true, 0u}),
      decodes(R"({"paused": false, "minutes": 4294967295})", PauseArgs{false, 4294967295u}),
      fails<PauseArgs>(R"({"paused": true, "minutes": 4294967296})",
                       "invalid value: integer `4294967296`, expected u32"),
      fails<PauseArgs>(R"({"paused": true, "minutes": -5})",
                       "invalid value: integer `-5`, expected u32"),
      fails<PauseArgs>(R"({"paused": true, "minutes": 1.5})",
                       "invalid type: floating point `1.5`, expected u32"),
      fails<PauseArgs>(R"({"paused": true, "minutes": "5"})",
                       "invalid type: string \"5\", expected u32"),
      fails<PauseArgs>(R"({"minutes": 5})", "missing field `paused`"),
      fails<PauseArgs>(R"([])", "invalid length 0, expected struct PauseArgs with 2 elements"),
  });
}

// 1 does not stand for true.
TEST(BackgroundArgs, Autostart) {
  test::check_all({
      decodes(R"({"enabled": true})", AutostartArgs{true}),
      decodes(R"([false])", AutostartArgs{false}),
      fails<AutostartArgs>(R"({})", "missing field `enabled`"),
      fails<AutostartArgs>(R"({"enabled": 1})", "invalid type: integer `1`, expected a boolean"),
      fails<AutostartArgs>(R"([true, 1])", "invalid length 2, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands::background_args
