/*
 * Pins how the arguments of a search decode from an object or an array, and the text of each
 * refusal. It covers the record only; what a search does with the values is not decided here, so a
 * `kind` of "other" passes.
 */
#include "app/commands/search_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands {
namespace {

using test::decodes;
using test::fails;
using search_args::SearchArgs;
using Vaults = std::vector<std::string>;

// Only `q` is required: it may be empty but not null, and as it comes first, `[]` reports length
// 0. For the other four, null equals absent. An empty `vaults` list is kept apart from an absent
// one, because the two are different scopes. One wrong item refuses the whole list.
TEST(SearchArgRecords, SearchArgs) {
  test::check_all({
      decodes(R"(["x"])", SearchArgs{.q = "x"}),
      decodes(R"({"q": "x", "kind": "other"})", SearchArgs{.q = "x", .kind = "other"}),
      // The scope comes right after the query in the array form.
      decodes(
          R"(["x", ["a", "b"], "work", "note", 3])",
          SearchArgs{
              .q = "x", .vaults = Vaults{"a", "b"}, .space = "work", .kind = "note", .limit = 3}),
      decodes(R"({"q": "", "vaults": null, "space": null, "kind": null, "limit": null})",
              SearchArgs{.q = ""}),
      decodes(R"({"q": "x", "vaults": []})", SearchArgs{.q = "x", .vaults = Vaults{}}),
      fails<SearchArgs>(R"({})", "missing field `q`"),
      fails<SearchArgs>(R"({"q": null})", "invalid type: null, expected a string"),
      fails<SearchArgs>(R"({"q": "x", "vaults": "v"})",
                        "invalid type: string \"v\", expected a sequence"),
      fails<SearchArgs>(R"({"q": "x", "vaults": ["a", 1]})",
                        "invalid type: integer `1`, expected a string"),
      fails<SearchArgs>(R"({"q": "x", "vaults": ["a", null]})",
                        "invalid type: null, expected a string"),
      fails<SearchArgs>(R"({"q": "x", "limit": -1})",
                        "invalid value: integer `-1`, expected usize"),
      fails<SearchArgs>(R"([])", "invalid length 0, expected struct SearchArgs with 5 elements"),
      fails<SearchArgs>(R"(["x", null, null, null, 3, 4])",
                        "invalid length 6, expected fewer elements in array"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands
