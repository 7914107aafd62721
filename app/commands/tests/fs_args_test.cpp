/*
 * Pins how several argument records decode from JSON, and the exact text of each refusal.
 * `decodes` and `fails` pair a JSON text with a check, and `check_all` parses and runs the rows in
 * order. A failed expectation prints the row's text and lets later rows run, whereas text that is
 * not valid JSON makes the parser throw and ends that test. Records come as objects keyed by name
 * or as arrays by position, so reordering a record's fields breaks the array rows.
 */
#include "app/commands/fs_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands {
namespace {

using namespace fs_args;
using test::decodes;
using test::fails;

// Optional fields may be left out or null in an object; in an array they may be null or cut off
// the end. Two elements are therefore enough here, yet the refusal of a single one still names the
// full count of 5.
TEST(FsArgRecords, WriteArgs) {
  // Two kinds of refusal guard the ends of the revision's range. `-1` still parses as an integer,
  // so it is an invalid value. 18446744073709551616 is one more than 64 unsigned bits hold, so the
  // parser turns it into a float and it is an invalid type.
  test::check_all({
      decodes(R"({"vault": "v", "path": "a.md"})", WriteArgs{.vault = "v", .path = "a.md"}),
      decodes(
          R"({"vault": "v", "path": "a.md", "text": "", "parentRev": 18446744073709551615})",
          WriteArgs{.vault = "v", .path = "a.md", .text = "", .parent_rev = 18446744073709551615u}),
      // Null is none, not 0.
      decodes(R"({"vault": "v", "path": "a.md", "parentRev": null, "bytesBase64": null})",
              WriteArgs{.vault = "v", .path = "a.md"}),
      // Position 4 is the content, position 5 the revision.
      decodes(R"(["v", "a.md", null, "aGk=", 0])",
              WriteArgs{.vault = "v", .path = "a.md", .bytes_base64 = "aGk=", .parent_rev = 0}),
      decodes(R"(["v", "a.md", "hi"])", WriteArgs{.vault = "v", .path = "a.md", .text = "hi"}),
      decodes(R"(["v", "a.md"])", WriteArgs{.vault = "v", .path = "a.md"}),
      fails<WriteArgs>(R"(["v"])", "invalid length 1, expected struct WriteArgs with 5 elements"),
      fails<WriteArgs>(R"(["v", "a.md", null, null, 1, 2])",
                       "invalid length 6, expected fewer elements in array"),
      fails<WriteArgs>(R"(["v", "a.md", null, 0])", "invalid type: integer `0`, expected a string"),
      fails<WriteArgs>(R"({"vault": "v", "path": "a.md", "text": 5})",
                       "invalid type: integer `5`, expected a string"),
      // `parentRev` sorts before `path`, so its value is looked at first.
      fails<WriteArgs>(R"({"vault": "v", "path": 7, "parentRev": -1})",
                       "invalid value: integer `-1`, expected u64"),
      fails<WriteArgs>(R"({"path": "a.md", "parentRev": 1})", "missing field `vault`"),
      fails<WriteArgs>(R"({"vault": "v", "path": "a.md", "parentRev": 2.5})",
                       "invalid type: floating point `2.5`, expected u64"),
      fails<WriteArgs>(R"({"vault": "v", "path": "a.md", "parentRev": "5"})",
                       "invalid type: string \"5\", expected u64"),
      fails<WriteArgs>(R"({"vault": "v", "path": "a.md", "parentRev": 18446744073709551616})",
                       "invalid type: floating point `1.8446744073709552e19`, expected u64"),
  });
}

// How an offending value is described: integers told from floats by their text, floats in
// their shortest form, strings quoted with escapes.
TEST(FsArgRecords, OffendingValues) {
  // `rev` is pasted into the JSON unquoted, so a string case must bring its own quotes. The other
  // fields are valid, which leaves `parentRev` as the only cause of failure. The joined texts are
  // temporaries, which is fine because `fails` copies the failure text into its check.
  const auto refused = [](const char* rev, const char* found) {
    return fails<RenameArgs>(
        std::string(R"({"vault": "v", "from": "a", "to": "b", "parentRev": )") + rev + "}",
        std::string("invalid type: ") + found + ", expected u64");
  };
  // A decimal point or exponent makes a number a float even when it is whole, so `1e3` is refused
  // as `1000.0`. The rows sit on both sides of the switch to exponent form: 9999999999999998.0 is
  // written out and 1e16 is not, 0.00001 is written out and 1.5e-7 is not. The smallest signed
  // 64-bit integer has its own `fails` row because it stays an integer and gives "invalid value",
  // while one less becomes a float.
  test::check_all({
      refused("1.0", "floating point `1.0`"),
      refused("1e3", "floating point `1000.0`"),
      refused("1e20", "floating point `1e20`"),
      refused("1.5e-7", "floating point `1.5e-7`"),
      refused("0.00001", "floating point `0.00001`"),
      refused("-0.5", "floating point `-0.5`"),
      refused("9999999999999998.0", "floating point `9999999999999998.0`"),
      refused("1e16", "floating point `1e16`"),
      refused("-9223372036854775809", "floating point `-9.223372036854776e18`"),
      refused("true", "boolean `true`"),
      refused("[]", "sequence"),
      refused("{}", "map"),
      refused(R"("a\"b\\c\td\u0001e\u0301")", R"(string "a\"b\\c\td\u{1}e\u{301}")"),
      fails<RenameArgs>(
          R"({"vault": "v", "from": "a", "to": "b", "parentRev": -9223372036854775808})",
          "invalid value: integer `-9223372036854775808`, expected u64"),
  });
}

// `PathArgs`, `RenameArgs`, `DeleteArgs`, `ChangesArgs` and `CheckArgs` are built by position
// here, so swapping two string fields such as `from` and `to` would still compile and show up only
// as "another record".
TEST(FsArgRecords, PathTreeRenameDeleteChangesCheck) {
  // The order of checks decides which failure is told. Object values are visited in sorted key
  // order, so with both fields wrong `path` is blamed before `vault`. Missing fields go by record
  // order instead: `{}` names `vault`, although `from` sorts first. In an array the elements are
  // decoded before a surplus is noticed, so `[5, "a.md", 3]` complains of the 5 and not of the
  // length. Unknown keys such as `colour` are ignored, and key names are case-sensitive.
  test::check_all({
      decodes(R"({"vault": "v", "path": "a.md", "colour": [1, 2]})", PathArgs{"v", "a.md"}),
      decodes(R"(["v", "a.md"])", PathArgs{"v", "a.md"}),
      // The parsed value keeps the last of a repeated key.
      decodes(R"({"path": "a.md", "vault": "first", "vault": "second"})",
              PathArgs{"second", "a.md"}),
      fails<PathArgs>(R"({"vault": 1, "path": 2})", "invalid type: integer `2`, expected a string"),
      fails<PathArgs>(R"({"Vault": "v", "path": "a.md"})", "missing field `vault`"),
      fails<PathArgs>(R"({"vault": null, "path": "a.md"})",
                      "invalid type: null, expected a string"),
      fails<PathArgs>(R"(["v"])", "invalid length 1, expected struct PathArgs with 2 elements"),
      fails<PathArgs>(R"(["v", "a.md", 3])", "invalid length 3, expected fewer elements in array"),
      fails<PathArgs>(R"([5, "a.md", 3])", "invalid type: integer `5`, expected a string"),
      fails<PathArgs>(R"(null)", "invalid type: null, expected struct PathArgs"),
      fails<PathArgs>(R"("x")", "invalid type: string \"x\", expected struct PathArgs"),
      fails<PathArgs>(R"(2.0)", "invalid type: floating point `2.0`, expected struct PathArgs"),

      decodes(R"({"vault": "v"})", TreeArgs{.vault = "v"}),
      decodes(R"({"vault": "v", "prefix": null, "depth": null})", TreeArgs{.vault = "v"}),
      decodes(R"(["v", "", 2])", TreeArgs{.vault = "v", .prefix = "", .depth = 2}),
      decodes(R"(["v", null, 18446744073709551615])",
              TreeArgs{.vault = "v", .depth = 18446744073709551615u}),
      fails<TreeArgs>(R"({"vault": "v", "depth": -1})",
                      "invalid value: integer `-1`, expected usize"),
      fails<TreeArgs>(R"({"vault": "v", "depth": 1.0})",
                      "invalid type: floating point `1.0`, expected usize"),
      fails<TreeArgs>(R"([])", "invalid length 0, expected struct TreeArgs with 3 elements"),

      decodes(R"(["v", "a.md", "b.md"])", RenameArgs{"v", "a.md", "b.md", std::nullopt}),
      decodes(R"({"vault": "v", "from": "a", "to": "b", "parentRev": 3})",
              RenameArgs{"v", "a", "b", 3}),
      fails<RenameArgs>(R"(["v", "a.md"])",
                        "invalid length 2, expected struct RenameArgs with 4 elements"),
      fails<RenameArgs>(R"({})", "missing field `vault`"),
      fails<RenameArgs>(R"({"vault": "v"})", "missing field `from`"),

      decodes(R"({"vault": "v", "path": "a.md"})", DeleteArgs{"v", "a.md", std::nullopt}),
      decodes(R"(["v", "a.md", 4])", DeleteArgs{"v", "a.md", 4}),
      fails<DeleteArgs>(R"(["v"])", "invalid length 1, expected struct DeleteArgs with 3 elements"),

      decodes(R"({"vault": "v", "sinceRev": 0})", ChangesArgs{"v", 0, std::nullopt}),
      decodes(R"(["v", 5, 10])", ChangesArgs{"v", 5, 10}),
      fails<ChangesArgs>(R"({"vault": "v"})", "missing field `sinceRev`"),
      fails<ChangesArgs>(R"(["v"])",
                         "invalid length 1, expected struct ChangesArgs with 3 elements"),
      fails<ChangesArgs>(R"({"vault": "v", "sinceRev": null})", "invalid type: null, expected u64"),
      fails<ChangesArgs>(R"({"vault": "v", "sinceRev": 1, "limit": "10"})",
                         "invalid type: string \"10\", expected usize"),

      decodes(R"(["a.md"])", CheckArgs{"a.md"}),
      decodes(R"({"path": ""})", CheckArgs{""}),
      fails<CheckArgs>(R"([])", "invalid length 0, expected struct CheckArgs with 1 element"),
      fails<CheckArgs>(R"(["a.md", "b.md"])", "invalid length 2, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands
