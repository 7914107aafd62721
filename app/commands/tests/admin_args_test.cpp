/*
 * Checks how JSON arguments of the administration commands decode, from objects by key and from
 * arrays by position, and the exact wording of each refusal listed. Every case is a literal text
 * paired with the record or the message it must give.
 */
#include "app/commands/admin_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands::admin_args {
namespace {

using test::decodes;
using test::fails;

// The settings value may be any JSON, so an explicit null decodes, while leaving the key out is a
// missing field. An array that is too short is refused with its own length and the full count, as
// with two elements where PeerAddArgs has three.
TEST(AdminArgs, ServerRecords) {
  test::check_all({
      decodes(R"(["S"])", ServerArgs{"S"}),
      fails<ServerArgs>(R"(5)", "invalid type: integer `5`, expected struct ServerArgs"),

      decodes(R"({"server": "S", "settings": null})", SettingsArgs{"S", nullptr}),
      decodes(R"({"server": "S", "settings": [1, 2]})", SettingsArgs{"S", {1, 2}}),
      decodes(R"(["S", {"a": {"b": 1.5}}])", SettingsArgs{"S", {{"a", {{"b", 1.5}}}}}),
      fails<SettingsArgs>(R"({"server": "S"})", "missing field `settings`"),
      fails<SettingsArgs>(R"(["S"])", "invalid length 1, expected struct SettingsArgs with 2 elements"),

      decodes(R"({"server": "S", "kind": "device", "id": "D"})", PeerAddArgs{"S", "device", "D"}),
      // Any kind passes; the handler refuses it.
      decodes(R"(["S", "phone", "D"])", PeerAddArgs{"S", "phone", "D"}),
      fails<PeerAddArgs>(R"({"server": "S", "kind": 1, "id": "D"})",
                         "invalid type: integer `1`, expected a string"),
      fails<PeerAddArgs>(R"(["S", "device"])",
                         "invalid length 2, expected struct PeerAddArgs with 3 elements"),

      decodes(R"({"server": "S", "id": "D"})", PeerRemoveArgs{"S", "D"}),
      fails<PeerRemoveArgs>(R"({"server": "S"})", "missing field `id`"),
  });
}

// Keys match by exact case: `runid` does not fill `runId`, which is then reported as missing. Too
// many elements get a different message from too few, one that does not name the record. An empty
// rule text is a valid value.
TEST(AdminArgs, JobsRunsAndRules) {
  test::check_all({
      decodes(R"(["V", "N"])", JobArgs{"V", "N"}),
      fails<JobArgs>(R"({"vault": "V"})", "missing field `name`"),

      decodes(R"({"vault": "V", "runId": "R"})", RunArgs{"V", "R"}),
      decodes(R"(["V", "R"])", RunArgs{"V", "R"}),
      fails<RunArgs>(R"({"vault": "V", "runid": "R"})", "missing field `runId`"),

      decodes(R"({"vault": "V", "name": "N"})", RuleArgs{"V", "N"}),
      fails<RuleArgs>(R"(["V"])", "invalid length 1, expected struct RuleArgs with 2 elements"),

      decodes(R"({"vault": "V", "name": "N", "text": "T"})", RulePutArgs{"V", "N", "T"}),
      decodes(R"(["V", "N", ""])", RulePutArgs{"V", "N", ""}),
      fails<RulePutArgs>(R"(["V", "N"])", "invalid length 2, expected struct RulePutArgs with 3 elements"),
      fails<RulePutArgs>(R"(["V", "N", "T", "X"])", "invalid length 4, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands::admin_args
