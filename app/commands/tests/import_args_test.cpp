/*
 * Decodes the import command's arguments from JSON, given as an object or as a positional array,
 * and compares the record or the exact error text.
 */
#include "app/import/import_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::import_::import_args {
namespace {

using commands::test::decodes;
using commands::test::fails;

TEST(ImportArgs, Record) {
  // Leaving out `vault` and giving it as null both store no value, while `dryRun` takes no null.
  // Keys match by case, so `dryrun` is passed over as unknown and the flag stays false. An array
  // may end after its second element because the last two fields have defaults.
  commands::test::check_all({
      decodes(R"({"source": "folder", "path": "p"})", ImportArgs{"folder", "p"}),
      decodes(R"({"source": "folder", "path": "p", "vault": null, "dryrun": true})",
              ImportArgs{"folder", "p"}),
      // Sources are the command's to refuse.
      decodes(R"({"source": "x", "path": "p"})", ImportArgs{"x", "p"}),
      decodes(R"({"source": "contacts", "path": "p", "vault": "v", "dryRun": true})",
              ImportArgs{"contacts", "p", "v", true}),
      decodes(R"(["calendars", "p", null, true])",
              ImportArgs{"calendars", "p", std::nullopt, true}),
      decodes(R"(["folder", "p"])", ImportArgs{"folder", "p"}),
      fails<ImportArgs>(R"({"source": "folder", "path": "p", "dryRun": null})",
                        "invalid type: null, expected a boolean"),
      fails<ImportArgs>(R"({"path": "p"})", "missing field `source`"),
      fails<ImportArgs>(R"({})", "missing field `source`"),
      fails<ImportArgs>(R"(["folder"])",
                        "invalid length 1, expected struct ImportArgs with 4 elements"),
  });
}

}  // namespace
}  // namespace nimbrel::app::import_::import_args
