/*
 * Runs one table of JSON inputs through the decoding of SpacesArgs and PinsArgs and compares the
 * decoded value or the exact error text. Both records can be given as an object keyed by field
 * name or as an array by position.
 */
#include "app/commands/spaces_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands {
namespace {

using namespace spaces_args;
using Json = nlohmann::json;
using test::decodes;
using test::fails;

TEST(SpacesArgRecords, SpacesAndPinsKeepTheirValues) {
  // `pins` takes null and a bare number as valid values, while `spaces` must be an array, so null
  // is an error there. The array form needs exactly one element: `[]` is too short and `["a",
  // "b"]` too long.
  test::check_all({
      decodes(R"({"spaces": []})", SpacesArgs{}),
      // Elements are taken as they are; the command judges them.
      decodes(R"({"spaces": [1, "x", null, {}]})",
              SpacesArgs{{Json(1), Json("x"), Json(nullptr), Json::object()}}),
      decodes(R"([[{"name": "w", "builtIn": true}]])",
              SpacesArgs{{Json{{"name", "w"}, {"builtIn", true}}}}),
      fails<SpacesArgs>(R"({"spaces": {}})", "invalid type: map, expected a sequence"),
      fails<SpacesArgs>(R"({"spaces": null})", "invalid type: null, expected a sequence"),
      fails<SpacesArgs>(R"({})", "missing field `spaces`"),
      fails<SpacesArgs>(R"([])", "invalid length 0, expected struct SpacesArgs with 1 element"),

      decodes(R"({"pins": null})", PinsArgs{Json(nullptr)}),
      decodes(R"({"pins": 7})", PinsArgs{Json(7)}),
      decodes(R"([{"pinned": ["a.md"], "favorites": []}])",
              PinsArgs{Json{{"pinned", {"a.md"}}, {"favorites", Json::array()}}}),
      fails<PinsArgs>(R"({})", "missing field `pins`"),
      fails<PinsArgs>(R"(["a", "b"])", "invalid length 2, expected fewer elements in array"),
      fails<PinsArgs>(R"(7)", "invalid type: integer `7`, expected struct PinsArgs"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands
