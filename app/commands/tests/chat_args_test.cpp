/*
 * Checks how the JSON arguments of the chat commands become typed records, and the exact error
 * text when they do not. Each test is a table: decodes pairs a JSON text with the record it must
 * give, fails pairs one with its message, and check_all runs the list. A record may come as an
 * object with named fields or as an array with its fields in order, so several records are tried
 * in both forms. The cases share no state, so a new one can go anywhere in its table.
 */
#include "app/chat/chat_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands {
namespace {

using namespace chat::chat_args;
using test::decodes;
using test::fails;
using Attachments = std::vector<nlohmann::json>;

// Optional fields may be absent or null: in ["e", null, "v"] the null only holds the second place,
// so vault still gets "v". Attachments may be left out, which gives an empty list, but may not be
// null. An array may stop early if the rest is optional, so ["c", "hi", []] passes and ["c"] fails
// for want of text. The blank time zone " " is kept as it is.
TEST(ChatArgRecords, SendAndStart) {
  test::check_all({
      decodes(R"({"conversation": "c", "text": "hi"})",
              SendArgs{.conversation = "c", .text = "hi"}),
      decodes(R"({"conversation": "c", "text": "hi", "timeZone": null})",
              SendArgs{.conversation = "c", .text = "hi"}),
      decodes(R"(["c", "hi", []])", SendArgs{.conversation = "c", .text = "hi"}),
      // Attachments reach the command unchanged, whatever they hold.
      decodes(R"(["c", "", [{"upload": "u1"}, {"vault": "v", "path": "a.md"}, null], " "])",
              SendArgs{"c", "",
                       Attachments{{{"upload", "u1"}}, {{"vault", "v"}, {"path", "a.md"}}, nullptr},
                       " "}),
      fails<SendArgs>(R"({"conversation": "c", "text": "hi", "attachments": null})",
                      "invalid type: null, expected a sequence"),
      fails<SendArgs>(R"({"conversation": "c", "text": "hi", "attachments": "a"})",
                      "invalid type: string \"a\", expected a sequence"),
      fails<SendArgs>(R"({"conversation": "c", "attachments": []})", "missing field `text`"),
      fails<SendArgs>(R"({"conversation": "c", "text": "hi", "timeZone": 1})",
                      "invalid type: integer `1`, expected a string"),
      fails<SendArgs>(R"([])", "invalid length 0, expected struct SendArgs with 4 elements"),
      fails<SendArgs>(R"(["c"])", "invalid length 1, expected struct SendArgs with 4 elements"),
      fails<SendArgs>(R"(["c", "hi", [], null, 5])",
                      "invalid length 5, expected fewer elements in array"),

      decodes(R"({"endpoint": "e", "title": null})", StartArgs{.endpoint = "e"}),
      decodes(R"(["e"])", StartArgs{.endpoint = "e"}),
      decodes(R"(["e", "work", "v", ""])", StartArgs{"e", "work", "v", ""}),
      decodes(R"(["e", null, "v"])", StartArgs{.endpoint = "e", .vault = "v"}),
      fails<StartArgs>(R"({"title": "t"})", "missing field `endpoint`"),
      fails<StartArgs>(R"([])", "invalid length 0, expected struct StartArgs with 4 elements"),
  });
}

// Values are not converted: "yes" and null are both refused for the boolean allow, and true for
// the string asPage. EndpointsArgs has a single optional field, so {}, [] and [null] give the same
// record, while a second element is one too many and a bare string is no record at all.
TEST(ChatArgRecords, ConversationsUploadsAndEndpoints) {
  test::check_all({
      decodes(R"({"conversation": "c"})", ConversationArgs{"c"}),
      fails<ConversationArgs>(R"({"conversation": null})", "invalid type: null, expected a string"),
      fails<ConversationArgs>(R"([])",
                              "invalid length 0, expected struct ConversationArgs with 1 element"),

      decodes(R"(["c", "q", true])", ConfirmArgs{"c", "q", true}),
      fails<ConfirmArgs>(R"({"conversation": "c", "confirm": "q", "allow": "yes"})",
                         "invalid type: string \"yes\", expected a boolean"),
      fails<ConfirmArgs>(R"({"conversation": "c", "confirm": "q", "allow": null})",
                         "invalid type: null, expected a boolean"),
      // `confirm` sorts before `conversation`, so its value is looked at first.
      fails<ConfirmArgs>(R"({"conversation": 1, "confirm": 2})",
                         "invalid type: integer `2`, expected a string"),

      decodes(R"(["c", "n.png", "image/png", "aGk="])",
              UploadArgs{"c", "n.png", "image/png", "aGk="}),
      fails<UploadArgs>(R"({"conversation": "c", "name": "n", "mime": "m"})",
                        "missing field `bytesBase64`"),

      decodes(R"({"conversation": "c", "vault": "v", "asPage": "Inbox/answer"})",
              FileArgs{"c", "v", "Inbox/answer"}),
      fails<FileArgs>(R"({"conversation": "c", "vault": "v", "asPage": true})",
                      "invalid type: boolean `true`, expected a string"),
      fails<FileArgs>(R"(["c", "v"])",
                      "invalid length 2, expected struct FileArgs with 3 elements"),

      decodes(R"(["c", "e"])", EndpointSetArgs{"c", "e"}),
      fails<EndpointSetArgs>(R"({"conversation": "c"})", "missing field `endpoint`"),

      decodes(R"({})", EndpointsArgs{}),
      decodes(R"([])", EndpointsArgs{}),
      decodes(R"([null])", EndpointsArgs{}),
      decodes(R"(["work"])", EndpointsArgs{"work"}),
      fails<EndpointsArgs>(R"(["s", "x"])", "invalid length 2, expected fewer elements in array"),
      fails<EndpointsArgs>(R"("work")",
                           "invalid type: string \"work\", expected struct EndpointsArgs"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands
