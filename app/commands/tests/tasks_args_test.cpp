/*
 * Decodes JSON arguments for the two task commands and compares either the resulting struct or the
 * exact error text. SetArgs may come as an object or as a positional array, while ListArgs must be
 * an object whose keys are shared between `vaults` and the nested filter. Each table goes through
 * check_all(), with decodes() for accepted input and fails() for refused input. Several inputs
 * hold two mistakes at once, so the tables also fix the order in which fields are read.
 */
#include "app/commands/tasks_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands::tasks_args {
namespace {

using test::decodes;
using test::fails;

// `line` may be left out and becomes 0, but an explicit null is refused; `today` takes null as
// absent. In the array form an error's length is the index of the first element that could not be
// filled: ["v"] lacks `path` at index 1, while ["v", "p"] fills `line` at index 2 by default and
// fails on `text` at index 3.
TEST(TasksArgs, SetArgs) {
  test::check_all({
      decodes(R"({"vault": "v", "path": "p", "text": "t", "done": true})",
              SetArgs{"v", "p", 0, "t", true}),
      decodes(R"(["v", "p", 4, "t", false])", SetArgs{"v", "p", 4, "t", false}),
      decodes(R"({"vault": "v", "path": "p", "line": 7, "text": "t", "done": true,
                  "today": "2024-05-01"})",
              SetArgs{"v", "p", 7, "t", true, "2024-05-01"}),
      decodes(R"(["v", "p", 0, "t", true, null])", SetArgs{"v", "p", 0, "t", true}),
      // A left-off `line` takes 0, and the missing `text` after it is the failure.
      fails<SetArgs>(R"(["v", "p"])", "invalid length 3, expected struct SetArgs with 6 elements"),
      fails<SetArgs>(R"(["v"])", "invalid length 1, expected struct SetArgs with 6 elements"),
      fails<SetArgs>(R"(["v", "p", 0, "t", true, null, 1])",
                     "invalid length 7, expected fewer elements in array"),
      fails<SetArgs>(R"({"vault": "v", "path": "p", "line": 3, "text": "t"})",
                     "missing field `done`"),
      fails<SetArgs>(R"({"vault": "v", "path": "p", "line": null, "text": "t", "done": true})",
                     "invalid type: null, expected usize"),
      fails<SetArgs>(R"({"vault": "v", "path": "p", "line": -1, "text": "t", "done": true})",
                     "invalid value: integer `-1`, expected usize"),
      fails<SetArgs>(R"({"vault": "v", "path": "p", "line": 1.5, "text": "t", "done": true})",
                     "invalid type: floating point `1.5`, expected usize"),
  });
}

// Null counts as absent for `vaults`, `tag` and `limit`, but an empty `vaults` list and a limit of
// 0 are kept as values of their own. Unknown keys are ignored and case matters, so "Vaults": 5
// does no harm. The limit 18446744073709551616 is 2^64, one more than a 64-bit unsigned integer
// holds; it is parsed as a floating point number, and therefore the error speaks of a type and not
// of a range.
TEST(TasksArgs, ListArgsReadsTheFilterFromTheSameObject) {
  const std::vector<std::string> ab{"a", "b"};
  test::check_all({
      decodes(R"({})", ListArgs{}),
      decodes(R"({"vaults": null, "tag": null, "limit": null})", ListArgs{}),
      decodes(R"({"vaults": []})", ListArgs{.vaults = std::vector<std::string>{}}),
      decodes(R"({"state": "all", "limit": 20, "colour": "red", "Vaults": 5})",
              ListArgs{.filter = {.state = TaskStateFilter::all, .limit = 20}}),
      decodes(R"({"state": {"done": null}})", ListArgs{.filter = {.state = TaskStateFilter::done}}),
      decodes(R"({"vaults": ["a", "b"], "state": "open", "folder": "Projects", "tag": "home",
                  "priority": "high", "limit": 0})",
              ListArgs{.vaults = ab,
                       .filter = {.folder = "Projects", .tag = "home", .priority = "high", .limit = 0}}),
      fails<ListArgs>(R"(null)", "invalid type: null, expected struct ListArgs"),
      fails<ListArgs>(R"([])", "invalid type: sequence, expected struct ListArgs"),
      fails<ListArgs>(R"(["a"])", "invalid type: sequence, expected struct ListArgs"),
      fails<ListArgs>(R"({"vaults": "a"})", "invalid type: string \"a\", expected a sequence"),
      fails<ListArgs>(R"({"vaults": ["a", 1]})", "invalid type: integer `1`, expected a string"),
      fails<ListArgs>(R"({"folder": 1})", "invalid type: integer `1`, expected a string"),
      fails<ListArgs>(R"({"priority": []})", "invalid type: sequence, expected a string"),
      fails<ListArgs>(R"({"limit": 2.5})", "invalid type: floating point `2.5`, expected usize"),
      fails<ListArgs>(R"({"limit": -1})", "invalid value: integer `-1`, expected usize"),
      fails<ListArgs>(R"({"limit": "5"})", "invalid type: string \"5\", expected usize"),
      fails<ListArgs>(R"({"limit": 18446744073709551616})",
                      "invalid type: floating point `1.8446744073709552e19`, expected usize"),
      // Among the filter's keys, the first in byte order is read first.
      fails<ListArgs>(R"({"tag": 2, "folder": 1})", "invalid type: integer `1`, expected a string"),
      // `vaults` is read before the filter, although `state` sorts first.
      fails<ListArgs>(R"({"state": null, "vaults": 5})",
                      "invalid type: integer `5`, expected a sequence"),
  });
}

// The state is either a plain string or a map with one key and a null value, so "done" and
// {"done": null} mean the same. Names must match in case. Unlike the other filter keys tested with
// null, `state` does not take it as absent: it has to be left out to get the default. Maps with no
// key and with two keys share one message.
TEST(TasksArgs, ListArgsState) {
  test::check_all({
      fails<ListArgs>(R"({"state": "closed"})",
                      "unknown variant `closed`, expected one of `open`, `done`, `all`"),
      fails<ListArgs>(R"({"state": "Open"})",
                      "unknown variant `Open`, expected one of `open`, `done`, `all`"),
      fails<ListArgs>(R"({"state": {"closed": null}})",
                      "unknown variant `closed`, expected one of `open`, `done`, `all`"),
      fails<ListArgs>(R"({"state": null})", "invalid type: null, expected string or map"),
      fails<ListArgs>(R"({"state": 3})", "invalid type: integer `3`, expected string or map"),
      fails<ListArgs>(R"({"state": ["all"]})", "invalid type: sequence, expected string or map"),
      fails<ListArgs>(R"({"state": {}})", "invalid value: map, expected map with a single key"),
      fails<ListArgs>(R"({"state": {"done": null, "all": null}})",
                      "invalid value: map, expected map with a single key"),
      fails<ListArgs>(R"({"state": {"done": 1}})", "invalid type: integer `1`, expected unit"),
      // Only null is a unit here; an empty object is not.
      fails<ListArgs>(R"({"state": {"done": {}}})", "invalid type: map, expected unit"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands::tasks_args
