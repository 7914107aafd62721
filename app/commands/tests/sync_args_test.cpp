/*
 * Checks in one table how the arguments of the pause, held-delete and missing-folder commands
 * decode from objects and from arrays, and which error text a bad input gives. Unknown choices
 * such as "later" decode without complaint.
 */
#include "app/commands/sync_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands::sync_args {
namespace {

using test::decodes;
using test::fails;

TEST(SyncArgs, Records) {
  // `paused` must be a real boolean, so 0 is refused. `path` may be left out or null, with the
  // same result, yet the length error for `["v"]` still counts it among the 3 elements.
  test::check_all({
      decodes(R"({"vault": "v", "paused": false})", PauseArgs{"v", false}),
      decodes(R"(["v", true])", PauseArgs{"v", true}),
      fails<PauseArgs>(R"({"vault": "v"})", "missing field `paused`"),
      fails<PauseArgs>(R"(["v"])", "invalid length 1, expected struct PauseArgs with 2 elements"),
      fails<PauseArgs>(R"({"vault": "v", "paused": 0})", "invalid type: integer `0`, expected a boolean"),

      // Answers are the commands' to judge.
      decodes(R"({"vault": "v", "choice": "later"})", AnswerDeletesArgs{"v", "later"}),
      decodes(R"(["v", "bringBack"])", AnswerDeletesArgs{"v", "bringBack"}),
      fails<AnswerDeletesArgs>(R"({"vault": "v"})", "missing field `choice`"),

      decodes(R"(["v", "relocate"])", AnswerFolderArgs{"v", "relocate"}),
      decodes(R"(["v", "stop", null])", AnswerFolderArgs{"v", "stop"}),
      decodes(R"({"vault": "v", "choice": "relocate", "path": "/new"})",
              AnswerFolderArgs{"v", "relocate", "/new"}),
      fails<AnswerFolderArgs>(R"(["v"])",
                              "invalid length 1, expected struct AnswerFolderArgs with 3 elements"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands::sync_args
