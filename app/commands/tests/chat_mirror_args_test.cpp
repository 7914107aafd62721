/*
 * Checks that a `MirrorArgs` record decodes from a JSON object by field name or from an array by
 * position, and pins the exact failure texts.
 */
#include "app/chat/chat_mirror_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands {
namespace {

using chat::chat_mirror_args::MirrorArgs;
using test::decodes;
using test::fails;

// The flag is neither coerced nor defaulted: `1` is refused, and leaving `enabled` out is an
// error.
TEST(ChatMirrorArgRecords, MirrorArgs) {
  test::check_all({
      decodes(R"({"conversation": "c", "enabled": true})", MirrorArgs{"c", true}),
      decodes(R"(["c", false])", MirrorArgs{"c", false}),
      fails<MirrorArgs>(R"({"conversation": "c", "enabled": 1})",
                        "invalid type: integer `1`, expected a boolean"),
      fails<MirrorArgs>(R"({"conversation": "c"})", "missing field `enabled`"),
      fails<MirrorArgs>(R"(["c"])", "invalid length 1, expected struct MirrorArgs with 2 elements"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands
