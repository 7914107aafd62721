// The agent's move helpers: the log page of a move, its refusal, and the page summary.
#include <gtest/gtest.h>

#include "libs/markdown/move_log.h"

namespace nimbrel::markdown {
namespace {

const codec::Ulid vault = *codec::Ulid::parse("01ARZ3NDEKTSV4RRFFQ69G5FAV");

// Pins both the order in which log pages are offered and the path rules that drop some of them.
TEST(MoveLogPage, Candidates) {
  std::vector<std::string> asked;
  // Refusing every path keeps the search going to its end, so `asked` records the whole candidate
  // list and the result must be nullopt.
  const MayWrite anything = [&](const codec::Ulid&, std::string_view path) {
    asked.emplace_back(path);
    return false;
  };
  struct Case {
    std::string_view from;
    std::vector<std::string> candidates;
  };
  // A page inside a folder spelled exactly `Wiki` gets just the outermost one's log. Otherwise the
  // search climbs from the page's own folder to the root: `Areas/x/page.md` tries `Areas/x`, then
  // `Areas`, then the top. Lower-case `wiki` counts as an ordinary folder.
  const Case cases[] = {
      {"Notes/Wiki/topic/page.md", {"Notes/Wiki/log.md"}},
      {"Wiki/Wiki/page.md", {"Wiki/log.md"}},
      {"Areas/x/page.md", {"Areas/x/Wiki/log.md", "Areas/Wiki/log.md", "Wiki/log.md"}},
      {"page.md", {"Wiki/log.md"}},
      {"notes/wiki/page.md", {"notes/wiki/Wiki/log.md", "notes/Wiki/log.md", "Wiki/log.md"}},
      {"Bad:/page.md", {"Wiki/log.md"}},  // a candidate that fails the path rules is not offered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    asked.clear();
    EXPECT_EQ(move_log_page(anything, vault, c.from), std::nullopt);
    EXPECT_EQ(asked, c.candidates);
  }
}

TEST(MoveLogPage, FirstWritableCandidateInCheckedForm) {
  // `Areas/x/Wiki/log.md` is refused, so the second candidate wins before the root is tried.
  const MayWrite areas = [](const codec::Ulid&, std::string_view path) { return path.starts_with("Areas/Wiki"); };
  EXPECT_EQ(move_log_page(areas, vault, "Areas/x/page.md"), "Areas/Wiki/log.md");
  // Written decomposed, the folder comes back composed.
  const MayWrite any = [](const codec::Ulid&, std::string_view) { return true; };
  EXPECT_EQ(move_log_page(any, vault, "Cafe\xCC\x81/page.md"), "Caf\xC3\xA9/Wiki/log.md");
}

TEST(MoveRefusedError, PageOrRefusal) {
  EXPECT_EQ(move_refused_error("Wiki/log.md"), "Wiki/log.md");
  EXPECT_EQ(move_refused_error(std::nullopt).error(),
            "refused: a job's move is logged in Wiki/log.md and this job may not write it; nothing was moved");
}

TEST(SummarizePaths, FirstTwentySortedThenTheRest) {
  std::vector<PagePlace> items;
  // Input runs from p124 down to p100. The cut comes before the sort: the first twenty given, p124
  // to p105, are kept and then sorted, while p100 to p104 become the "5 more".
  for (int i = 24; i >= 0; --i) items.push_back({vault, "p" + std::to_string(100 + i) + ".md"});
  std::string expected;
  for (int i = 105; i <= 124; ++i) expected += (i > 105 ? ", p" : "p") + std::to_string(i) + ".md";
  EXPECT_EQ(summarize_paths(items), expected + " and 5 more");
  EXPECT_EQ(summarize_paths({}), "");
  EXPECT_EQ(summarize_paths({{vault, "b.md"}, {vault, "a.md"}}), "a.md, b.md");
}

}  // namespace
}  // namespace nimbrel::markdown
