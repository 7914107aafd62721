/*
 * Decodes JSON texts into the argument records of the notification commands and holds each to an
 * exact value or an exact error text. A record may come as an object, by field name, or as an
 * array, by position.
 */
#include "app/commands/notify_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands {
namespace {

using namespace notify_args;
using test::decodes;
using test::fails;

// LevelArgs and VaultArgs need all their fields. FocusArgs needs none: a field that is absent or
// null stays unset, so `[null, "c"]` sets the conversation alone, yet a null in place of the whole
// record is refused.
TEST(NotifyArgRecords, LevelsFocusAndPush) {
  // Arrays fail in two wordings: one too short names the record and its size, one too long only
  // asks for fewer elements.
  test::check_all({
      // The level's text is the command's to judge.
      decodes(R"({"vault": "v", "level": "loud"})", LevelArgs{"v", "loud"}),
      decodes(R"(["v", "all"])", LevelArgs{"v", "all"}),
      fails<LevelArgs>(R"({"level": "all"})", "missing field `vault`"),
      fails<LevelArgs>(R"(["v"])", "invalid length 1, expected struct LevelArgs with 2 elements"),

      decodes(R"({"vault": "v"})", VaultArgs{"v"}),
      decodes(R"(["v"])", VaultArgs{"v"}),
      fails<VaultArgs>(R"({"vault": 5})", "invalid type: integer `5`, expected a string"),
      fails<VaultArgs>(R"(null)", "invalid type: null, expected struct VaultArgs"),

      decodes(R"({})", FocusArgs{}),
      decodes(R"([])", FocusArgs{}),
      decodes(R"({"conversation": null})", FocusArgs{}),
      decodes(R"(["v"])", FocusArgs{.vault = "v"}),
      decodes(R"({"vault": "v", "conversation": "c"})", FocusArgs{"v", "c"}),
      decodes(R"([null, "c"])", FocusArgs{.conversation = "c"}),
      fails<FocusArgs>(R"(["v", "c", "x"])", "invalid length 3, expected fewer elements in array"),
      fails<FocusArgs>(R"(null)", "invalid type: null, expected struct FocusArgs"),
      fails<FocusArgs>(R"({"vault": true})", "invalid type: boolean `true`, expected a string"),

      decodes(R"({"choice": "relay"})", PushSelectArgs{"relay"}),
      fails<PushSelectArgs>(R"({})", "missing field `choice`"),
      fails<PushSelectArgs>(R"(["a", "b"])", "invalid length 2, expected fewer elements in array"),
      fails<PushSelectArgs>(R"([])",
                            "invalid length 0, expected struct PushSelectArgs with 1 element"),
      decodes(R"(["ask"])", PushPermissionArgs{"ask"}),
      fails<PushPermissionArgs>(R"({"action": null})", "invalid type: null, expected a string"),
      fails<PushPermissionArgs>(
          R"([])", "invalid length 0, expected struct PushPermissionArgs with 1 element"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands
