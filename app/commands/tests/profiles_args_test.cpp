/*
 * Decodes JSON texts into the argument records of the profile commands and compares the value, or
 * the exact error text, with what is expected. Both records come as an object or as an array by
 * position.
 */
#include "app/commands/profiles_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands::profiles_args {
namespace {

using test::decodes;
using test::fails;

// A phrase kind is written as its bare name or as an object with that name as its one key and null
// as the value, so "own" and {"own": null} mean the same. Names are matched with their case.
TEST(ProfilesArgs, CreateArgsWithPhraseKind) {
  // The errors follow the depth reached: a wrong type, then an object without exactly one key,
  // then an unknown name, and last a known name whose value is not null.
  test::check_all({
      decodes(R"({"name": "Work", "phrase": "own"})", CreateArgs{"Work", PhraseKind::own}),
      decodes(R"(["Work", "main"])", CreateArgs{"Work", PhraseKind::main}),
      decodes(R"({"name": "Work", "phrase": {"own": null}})", CreateArgs{"Work", PhraseKind::own}),
      fails<CreateArgs>(R"({"name": "Work"})", "missing field `phrase`"),
      fails<CreateArgs>(R"(["Work"])", "invalid length 1, expected struct CreateArgs with 2 elements"),
      fails<CreateArgs>(R"({"name": "Work", "phrase": "Own"})",
                        "unknown variant `Own`, expected `main` or `own`"),
      fails<CreateArgs>(R"({"name": "Work", "phrase": {"mine": null}})",
                        "unknown variant `mine`, expected `main` or `own`"),
      fails<CreateArgs>(R"({"name": "Work", "phrase": null})",
                        "invalid type: null, expected string or map"),
      fails<CreateArgs>(R"({"name": "Work", "phrase": ["own"]})",
                        "invalid type: sequence, expected string or map"),
      fails<CreateArgs>(R"({"name": "Work", "phrase": true})",
                        "invalid type: boolean `true`, expected string or map"),
      fails<CreateArgs>(R"({"name": "Work", "phrase": {}})",
                        "invalid value: map, expected map with a single key"),
      fails<CreateArgs>(R"({"name": "Work", "phrase": {"own": null, "main": null}})",
                        "invalid value: map, expected map with a single key"),
      fails<CreateArgs>(R"({"name": "Work", "phrase": {"own": 1}})",
                        "invalid type: integer `1`, expected unit"),
  });
}

// An array that is too long is refused, not cut down to its first element.
TEST(ProfilesArgs, IdArgs) {
  test::check_all({
      decodes(R"({"id": "p"})", IdArgs{"p"}),
      decodes(R"(["p"])", IdArgs{"p"}),
      fails<IdArgs>(R"(["p1", "p2"])", "invalid length 2, expected fewer elements in array"),
      fails<IdArgs>(R"(5)", "invalid type: integer `5`, expected struct IdArgs"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands::profiles_args
