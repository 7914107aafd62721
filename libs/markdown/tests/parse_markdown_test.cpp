// Pages through the parser: front matter detection, headings, and line numbers that
// count the front matter's lines.
#include <gtest/gtest.h>

#include "libs/markdown/parsed_page.h"

namespace nimbrel::markdown {
namespace {

TEST(FrontMatterDetection, BlockAtTheTopIsReadAndNumberedIn) {
  const ParsedPage page = parse_markdown("---\ntitle: A\n---\n# H\n");
  ASSERT_TRUE(page.front_matter);
  EXPECT_EQ(page.front_matter->at("title"), "A");
  EXPECT_EQ(page.front_matter_keys, std::vector<std::string>{"title"});
  EXPECT_FALSE(page.front_matter_error);
  EXPECT_EQ(page.body_start_line, 4u);
  EXPECT_EQ(page.headings, (std::vector<Heading>{{"H", 1, 4}}));
}

// An empty block still counts as front matter. The map and the key list are present but empty,
// which callers can tell apart from the nullopt of a page without a block.
TEST(FrontMatterDetection, EmptyBlock) {
  const ParsedPage page = parse_markdown("---\n---\nx");
  ASSERT_TRUE(page.front_matter);
  EXPECT_TRUE(page.front_matter->empty());
  EXPECT_EQ(page.front_matter_keys, std::vector<std::string>{});
  EXPECT_FALSE(page.front_matter_error);
  EXPECT_EQ(page.body_start_line, 3u);
}

TEST(FrontMatterDetection, NoBlock) {
  struct Case {
    const char* name;
    std::string_view text;
  };
  const Case cases[] = {
      {"unclosed", "---\n# H\n"},
      {"single line", "---"},
      {"leading space", " ---\na: 1\n---\n# H\n"},
      {"byte-order mark", "\xEF\xBB\xBF---\na: 1\n---\n# H\n"},
      {"dots do not close", "---\na: 1\n...\n# H\n"},
      {"empty page", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedPage page = parse_markdown(c.text);
    EXPECT_FALSE(page.front_matter);
    EXPECT_FALSE(page.front_matter_keys);
    EXPECT_FALSE(page.front_matter_error);
    EXPECT_EQ(page.body_start_line, 1u);
  }
  // The dashes of an unclosed block are an ordinary line; the lines keep their numbers.
  EXPECT_EQ(parse_markdown("---\n# H\n").headings, (std::vector<Heading>{{"H", 1, 2}}));
}

TEST(FrontMatterDetection, TrailingWhiteSpaceAndCrLfDelimiters) {
  // Spaces, tabs and the carriage return after the dashes are ignored on both delimiters. The
  // value compares equal to the number 1, so scalars keep their type.
  const ParsedPage page = parse_markdown("---  \r\na: 1\r\n--- \t\r\n# H\r\n");
  ASSERT_TRUE(page.front_matter);
  EXPECT_EQ(page.front_matter->at("a"), 1);
  EXPECT_EQ(page.headings, (std::vector<Heading>{{"H", 1, 4}}));
}

TEST(FrontMatterDetection, BrokenBlockKeepsKeysAndTheRestParses) {
  const ParsedPage page = parse_markdown("---\ntitle: [unclosed\narea: Home\n---\n# H\n");
  ASSERT_TRUE(page.front_matter);
  EXPECT_TRUE(page.front_matter->empty());
  EXPECT_EQ(page.front_matter_keys, (std::vector<std::string>{"title", "area"}));
  EXPECT_TRUE(page.front_matter_error);
  EXPECT_EQ(page.headings, (std::vector<Heading>{{"H", 1, 5}}));
}

TEST(Headings, AtxAndSetext) {
  struct Case {
    const char* text;
    std::vector<Heading> headings;
  };
  // Closing hashes are dropped only after a space, so `# Title ##` loses them and `# Title#` does
  // not. A heading needs one to six hashes followed by white space or the line's end. An
  // underlined heading takes the line number of its text, not of its underline, and needs
  // paragraph text directly above: after a list item or a blank line `---` makes none. Headings
  // inside quotes are left out. Four spaces of indent mean code, or plain continuation when a
  // paragraph is already open.
  const Case cases[] = {
      {"# Title ##", {{"Title", 1, 1}}},
      {"# Title#", {{"Title#", 1, 1}}},
      {"# ##", {{"", 1, 1}}},
      {"#", {{"", 1, 1}}},
      {"###### Six", {{"Six", 6, 1}}},
      {"####### x", {}},
      {"#x", {}},
      {"   ## Indented three", {{"Indented three", 2, 1}}},
      {"#\tTab", {{"Tab", 1, 1}}},
      {"> # Quoted", {}},
      {"Title\n===", {{"Title", 1, 1}}},
      {"  Sub title  \n---", {{"Sub title", 2, 1}}},
      {"Para\n-", {{"Para", 2, 1}}},
      {"- item\n---", {}},
      {"> quoted\n===", {}},
      {"\n---", {}},
      {"a\n\n===", {}},
      {"```\n# not\n```\n# yes", {{"yes", 1, 4}}},
      {"    # code", {}},
      {"text\n    # still text", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_markdown(c.text).headings, c.headings);
  }
}

}  // namespace
}  // namespace nimbrel::markdown

namespace nimbrel::markdown {
namespace {

// Keeps only the link targets, in page order, for tables that ask where links are found and not
// how they split.
std::vector<std::string> targets(std::string_view text) {
  std::vector<std::string> out;
  for (const WikiLink& link : parse_markdown(text).links) out.push_back(link.target);
  return out;
}

TEST(WikiLinks, PartsOfOneLink) {
  struct Case {
    const char* text;
    WikiLink link;
  };
  // The first `#` and the first `|` split a link, and later ones stay in the text: `a|b|c` shows
  // `b|c`. Parts are trimmed, and an empty heading or alias becomes nullopt, while an empty target
  // stays an empty string. In a table row the pipe is written `\|`, and the backslash must not end
  // up in the heading. With nested openings the last `[[` before the close wins, and the embed
  // flag follows that one: `x![[a [[b]]` is no embed, `[[a ![[b]]` is.
  const Case cases[] = {
      {"[[Page#Part|Shown]]", {"Page", "Part", "Shown", false, 1}},
      {"| [[Page#Part\\|Shown]] |", {"Page", "Part", "Shown", false, 1}},
      {"[[#Part]]", {"", "Part", std::nullopt, false, 1}},
      {"![[img.png]]", {"img.png", std::nullopt, std::nullopt, true, 1}},
      {"[[ Page # | ]]", {"Page", std::nullopt, std::nullopt, false, 1}},
      {"[[a|b|c]]", {"a", std::nullopt, "b|c", false, 1}},
      {"[[a#b#c]]", {"a", "b#c", std::nullopt, false, 1}},
      {"[[a [[b]]", {"b", std::nullopt, std::nullopt, false, 1}},
      {"x![[a [[b]]", {"b", std::nullopt, std::nullopt, false, 1}},
      {"[[a ![[b]]", {"b", std::nullopt, std::nullopt, true, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_markdown(c.text).links, std::vector<WikiLink>{c.link});
  }
}

TEST(WikiLinks, WhereLinksAreAndAreNot) {
  struct Case {
    const char* text;
    std::vector<std::string> targets;
  };
  // A fence closes only on a run at least as long as its opening, so `~~~` leaves `~~~~` open to
  // the end of the page. A backtick fence may not have a backtick after its opening run, so that
  // line is ordinary text and the link below it counts; a tilde fence has no such limit. Code
  // spans close on a run of equal length, and an unmatched backtick hides nothing.
  const Case cases[] = {
      {"[[ ]] [[]] [[a] ] [[a", {}},
      {"[[a]] and [[b]]", {"a", "b"}},
      {"```\n[[a]]\n```\n[[b]]", {"b"}},
      {"~~~~\n~~~\n[[a]]", {}},
      {"``` js `\n[[a]]", {"a"}},
      {"~~~ js `\n[[a]]", {}},
      {"`[[x]]` [[y]]", {"y"}},
      {"``a ` b`` [[c]]", {"c"}},
      {"`unmatched [[d]]", {"d"}},
      {"    [[code]]", {}},
      {"# [[In heading]]", {"In heading"}},
      {"> [[quoted]]", {"quoted"}},
      {"Title\n===\n[[a]]", {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(targets(c.text), c.targets);
  }
}

TEST(WikiLinks, LineNumbersCountFrontMatterAndCrLf) {
  const auto links = parse_markdown("---\r\na: 1\r\n---\r\n\r\nsee [[x]]\r\n").links;
  ASSERT_EQ(links.size(), 1u);
  // Three lines of front matter and one blank line come first; each CRLF counts as one line end.
  EXPECT_EQ(links[0].line, 5u);
}

TEST(Tags, Table) {
  struct Case {
    const char* text;
    std::vector<std::string> tags;
  };
  // Each tag is listed once, at its first appearance, and case makes a different tag. It needs at
  // least one character besides digits and slashes: `#2024/05` is none, `#2024x` is one. A `#`
  // straight after a word does not start a tag, so `#a#b` yields just `a`. A no-break space ends
  // one tag and lets the next begin. Duplicates are matched on the whole name, so `ab`, `a` and
  // `abc` stay apart.
  const Case cases[] = {
      {"#tag #tag #Tag", {"tag", "Tag"}},
      {"#123 #2024/05 #/", {}},
      {"#2024x", {"2024x"}},
      {"a#b", {}},
      {"#a/b-c_d", {"a/b-c_d"}},
      {"# Title", {}},
      {"##", {}},
      {"#a#b", {"a"}},
      {"#a.b, #c", {"a", "c"}},
      {"`#code` #real", {"real"}},
      {"#日本語 #café\u00A0#nbsp", {"日本語", "café", "nbsp"}},
      {"x\n#a\n#b #a", {"a", "b"}},
      {"#ab #a #abc #a\n#AB #ab #a/b", {"ab", "a", "abc", "AB", "a/b"}},
      {"```\n#fenced\n```", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_markdown(c.text).tags, c.tags);
  }
}

TEST(Tags, ManyTagsOverManyLinesKeepFirstAppearance) {
  // Line i names t{i}, then again t{i / 2}, seen on an earlier line (or just now).
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 20'000; ++i) {
    text += "#t" + std::to_string(i) + " text #t" + std::to_string(i / 2) + "\n";
    expected.push_back("t" + std::to_string(i));
  }
  EXPECT_EQ(parse_markdown(text).tags, expected);
}

TEST(Tags, CollectAppendsOnlyNewOnes) {
  std::vector<std::string> tags = {"a"};
  // The vector is both input and output: `a` is already there and is not added again, and the
  // existing order stands.
  collect_inline_tags("#b #a #c", tags);
  EXPECT_EQ(tags, (std::vector<std::string>{"a", "b", "c"}));
  // A task's own line: code, HTML and escapes hold no tag.
  collect_inline_tags("- [ ] Call <!-- #hidden --> `#code` \\#escaped #d", tags);
  EXPECT_EQ(tags, (std::vector<std::string>{"a", "b", "c", "d"}));
}

// The task on the last line of `text`, if any.
std::optional<PageTask> task_of(std::string_view text) {
  // The parser returns tasks in page order, so the last entry serves tables whose task follows
  // other lines.
  const auto tasks = parse_markdown(text).tasks;
  if (tasks.empty()) return std::nullopt;
  return tasks.back();
}

TEST(Tasks, MarkersAndText) {
  PageTask pay{.text = "Pay", .due = "2024-05-01", .line = 1};
  pay.priority = TaskPriority::high;
  PageTask done{.text = "Done", .state = U'x', .done = true, .done_date = "2024-05-01", .done_note = "moved", .line = 1};
  // A question takes the rest of the line, so a date marker after `❓` stays in its text and sets
  // no due date.
  PageTask ask{.text = "Ask", .question = "why? 📅 2024-05-01", .line = 1};
  PageTask tomorrow{.text = "A", .line = 1};
  PageTask glued{.text = "A", .due = "2024-05-01", .line = 1};
  PageTask empty_text{.text = "", .due = "2024-05-01", .line = 1};
  PageTask replaced{.text = "B", .scheduled = "2024-02-02", .line = 1};
  replaced.priority = TaskPriority::low;
  PageTask reset{.text = "C", .line = 1};
  PageTask note_no_date{.text = "D", .state = U'x', .done = true, .done_note = "", .line = 1};
  PageTask cancelled{.text = "dropped", .state = U'-', .line = 1};
  PageTask upper{.text = "y", .state = U'X', .done = true, .line = 1};
  PageTask wide{.text = "wide", .state = U'é', .line = 1};
  PageTask question_first{.text = "", .question = "", .line = 1};

  struct Case {
    const char* text;
    PageTask task;
  };
  // A marker without a valid date is removed from the text along with its value, and it also
  // clears an earlier date of the same kind: `📅 2024-01-01 📅 soon` leaves no due date. Repeated
  // markers keep the last value, so B ends with 2024-02-02 and low priority. A variation selector
  // may stand between the emoji and the date; its literal is split in two because a hex escape
  // would otherwise swallow the digits of the year. `✅→` gives an empty note, which differs from
  // no note. The state is one whole code point, so `é` fits though it takes two bytes.
  const Case cases[] = {
      {"- [ ] Pay 📅 2024-05-01 ⏫", pay},
      {"- [x] Done ✅ 2024-05-01 → moved", done},
      {"- [ ] Ask ❓ why? 📅 2024-05-01", ask},
      {"- [ ] A 📅 tomorrow", tomorrow},
      {"- [ ] A 📅\xEF\xB8\x8F" "2024-05-01", glued},
      {"- [ ] 📅 2024-05-01", empty_text},
      {"- [ ] B ⏳ 2024-01-01 🔼 ⏳ 2024-02-02 🔽", replaced},
      {"- [ ] C 📅 2024-01-01 📅 soon", reset},
      {"* [x] D ✅→", note_no_date},
      {"+ [-] dropped", cancelled},
      {"- [X] y", upper},
      {"- [é] wide", wide},
      {"- [ ] ❓", question_first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(task_of(c.text), c.task);
  }
}

TEST(Tasks, WhichLinesAreTasks) {
  struct Case {
    const char* text;
    bool task;
    std::size_t indent;
  };
  // Indent counts characters, so a tab is 1, and inside a quote it starts after the `>` and its
  // one space. Four spaces make code at the top level or under a heading but a nested task inside
  // a list, even after a blank line. The bullet needs a space after it, the brackets need one
  // character between them, and some text must follow. Rows without a task carry an indent of 0
  // that is not checked.
  const Case cases[] = {
      {"> - [ ] quoted", true, 0},
      {">   - [ ] quoted", true, 2},
      {"  - [ ] two", true, 2},
      {"- a\n    - [ ] nested", true, 4},
      {"- a\n\t- [ ] tab", true, 1},
      {"# H\n    - [ ] x", false, 0},
      {"    - [ ] first line", false, 0},
      {"- a\n\n    - [ ] after blank in a list", true, 4},
      {"1. [ ] x", false, 0},
      {"-\t[ ] x", false, 0},
      {"- [ ]x", false, 0},
      {"- [] x", false, 0},
      {"- [ ]", false, 0},
      {"- [ ]   ", false, 0},
      {"- [ ] ok", true, 0},
      {"```\n- [ ] fenced\n```", false, 0},
      {"# - [ ] heading", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto task = task_of(c.text);
    EXPECT_EQ(task.has_value(), c.task);
    if (task) {
      EXPECT_EQ(task->indent, c.indent);
    }
  }
}

TEST(Tasks, TaggedTaskKeepsItsTagsInTheText) {
  // The priority marker leaves the text but the tag stays, and the same tag is also collected for
  // the page.
  const ParsedPage page = parse_markdown("# Home\n- [ ] Call #phone 🔼\n");
  ASSERT_EQ(page.tasks.size(), 1u);
  EXPECT_EQ(page.tasks[0].text, "Call #phone");
  EXPECT_EQ(page.tasks[0].line, 2u);
  EXPECT_EQ(page.tags, std::vector<std::string>{"phone"});
}

}  // namespace
}  // namespace nimbrel::markdown
