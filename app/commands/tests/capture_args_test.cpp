/*
 * Decodes JSON texts into SaveArgs and ChatArgs and compares the result with an expected struct or
 * an exact error text. The cases are built with decodes and fails and run as one list by
 * check_all. An object is matched by key and an array by position, so a lack shows as a missing
 * field in one form and as a length in the other.
 */
#include "app/capture/capture_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::capture::capture_args {
namespace {

using commands::test::decodes;
using commands::test::fails;

// An array may end once the required fields are filled: [{}, "v"] decodes, [{}] fails with length
// 1, and a fifth element fails too. A null stands for no area but is refused for note.
TEST(CaptureArgs, SaveArgs) {
  commands::test::check_all({
      // The item is any value; the command judges it.
      decodes(R"({"item": null, "vault": "v"})", SaveArgs{.item = nullptr, .vault = "v"}),
      decodes(R"([{}, "v"])", SaveArgs{.item = nlohmann::json::object(), .vault = "v"}),
      decodes(R"({"item": {"kind": "text", "text": "t"}, "vault": "v", "area": "Work",
                  "note": "n"})",
              SaveArgs{.item = {{"kind", "text"}, {"text", "t"}},
                       .vault = "v",
                       .area = "Work",
                       .note = "n"}),
      decodes(R"([[1, 2], "v", null, "n"])",
              SaveArgs{.item = {1, 2}, .vault = "v", .note = "n"}),
      fails<SaveArgs>(R"({"item": 1})", "missing field `vault`"),
      fails<SaveArgs>(R"({"vault": "v"})", "missing field `item`"),
      fails<SaveArgs>(R"({"item": 1, "vault": "v", "note": null})",
                      "invalid type: null, expected a string"),
      fails<SaveArgs>(R"([{}])", "invalid length 1, expected struct SaveArgs with 4 elements"),
      fails<SaveArgs>(R"([{}, "v", null, "n", 5])",
                      "invalid length 5, expected fewer elements in array"),
  });
}

// The positions are item, note, space, and item alone is required, so [{}] is complete.
TEST(CaptureArgs, ChatArgs) {
  commands::test::check_all({
      decodes(R"([{}])", ChatArgs{.item = nlohmann::json::object()}),
      decodes(R"({"item": "anything", "note": "n", "space": "Work"})",
              ChatArgs{.item = "anything", .note = "n", .space = "Work"}),
      decodes(R"([null, "n", null])", ChatArgs{.item = nullptr, .note = "n"}),
      fails<ChatArgs>(R"({"item": {}, "note": null})", "invalid type: null, expected a string"),
      fails<ChatArgs>(R"({"item": 1, "space": 2})", "invalid type: integer `2`, expected a string"),
      fails<ChatArgs>(R"({"note": "n"})", "missing field `item`"),
      fails<ChatArgs>(R"([])", "invalid length 0, expected struct ChatArgs with 3 elements"),
  });
}

}  // namespace
}  // namespace nimbrel::app::capture::capture_args
