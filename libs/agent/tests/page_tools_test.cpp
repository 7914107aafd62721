/*
 * Checks the page tools at two levels. Pure helpers that cut out a section, normalise a heading,
 * count matches or judge front matter are called directly on strings, with tables of inputs and
 * exact results. Whole tools are called by name with JSON arguments through the fixture's ok() and
 * error(), which give the answer or the error text to compare. Every fixture test calls start()
 * before it puts pages or runs a tool, and then works on the same vault, search and context as the
 * tools, so it can also check what a call recorded.
 */
#include <gtest/gtest.h>

#include "libs/agent/tests/tool_bench.h"
#include "libs/agent/tools/edit_tools.h"
#include "libs/agent/tools/page_tools.h"
#include "testing/run_program.h"

namespace nimbrel::agent::testing {
namespace {

class PageTools : public ToolFixture {};

// The line ends are mixed on purpose: "## Goals" and its first line end in CRLF, the rest in LF. A
// section has to come back byte for byte, so a reader that normalised line ends would fail the
// table below.
constexpr std::string_view plan = "# Plan\n\n## Goals\r\nBuy milk.\r\n### Detail\nTwo litres.\n## Risks\nNone.\n";

TEST(PageSection, HeadingRulesAndTheNotFoundList) {
  struct Case {
    const char* heading;
    std::string section;
  };
  // A section runs from its heading to the next one of the same or a higher level. "Goals"
  // therefore keeps "### Detail" and stops before "## Risks", while "Plan" at level one covers the
  // whole text. The spellings show what the lookup strips from a request: case, outer blanks,
  // leading # signs, the [[ ]] of a link and a page name before the #, so "[[Plan#Goals]]" comes
  // down to "goals".
  const Case cases[] = {
      {"Goals", "## Goals\r\nBuy milk.\r\n### Detail\nTwo litres.\n"},
      {"  ## goals ", "## Goals\r\nBuy milk.\r\n### Detail\nTwo litres.\n"},
      {"GOALS", "## Goals\r\nBuy milk.\r\n### Detail\nTwo litres.\n"},
      {"[[Goals]]", "## Goals\r\nBuy milk.\r\n### Detail\nTwo litres.\n"},
      {"[[Plan#Goals]]", "## Goals\r\nBuy milk.\r\n### Detail\nTwo litres.\n"},
      {"#Goals", "## Goals\r\nBuy milk.\r\n### Detail\nTwo litres.\n"},
      {"Risks", "## Risks\nNone.\n"},
      {"Plan", std::string(plan)},
  };
  for (const Case& c : cases) {
    auto section = page_section(plan, "Plan.md", c.heading);
    ASSERT_TRUE(section) << c.heading;
    EXPECT_EQ(*section, c.section) << c.heading;
  }
  // The error lists the page's headings in page order and without their levels, so a caller that
  // guessed wrong can pick a real one at once.
  EXPECT_EQ(page_section(plan, "Plan.md", "Budget").error().message(),
            "not found: no heading \"Budget\" in Plan.md; its headings are: Plan | Goals | Detail | Risks");
  // The heading is quoted after trimming: " x " is reported as "x".
  EXPECT_EQ(page_section("no headings\n", "a.md", " x ").error().message(),
            "not found: no heading \"x\" in a.md; the page has no headings");
  // The no-break space counts as a blank, and the run of space, no-break space, space shrinks to
  // one space. Lower-casing also covers letters outside ASCII, as the next line shows.
  EXPECT_EQ(parse_heading_line("## Next \u00A0 Steps "), "next steps");
  EXPECT_EQ(parse_heading_line("\u00C4RGER"), "\u00E4rger");
}

TEST(EditHelpers, OccurrencesOverlapAndCountWithoutPositions) {
  // Matches may overlap: in "aaa" the text "aa" starts at 0 and at 1. A search that jumped past
  // each match would report one and hide that the place is ambiguous.
  EXPECT_EQ(find_occurrences("aaa", "aa").count, 2u);
  EXPECT_EQ(find_occurrences("x\u00E9\u00E9y", "\u00E9").count, 2u);
  // first is a byte offset counted from zero: "ca" begins at 2 in "abcabc".
  const auto one = find_occurrences("abcabc", "ca");
  EXPECT_EQ(one.count, 1u);
  EXPECT_EQ(one.first, 2u);
  // Ten MiB of one letter hold 10,485,760 matches. The result carries a count and the first
  // offset, so its size doesn't grow with the number of matches.
  const std::string big(10 << 20, 'a');
  EXPECT_EQ(find_occurrences(big, "a").count, big.size());
}

// The front-matter verdicts, checked against what python3-yaml reads from the same block.
TEST(EditHelpers, FrontMatterRules) {
  struct Case {
    const char* path;
    const char* text;
    const char* refusal;  // empty: accepted
  };
  // A type is demanded under Wiki/, also when that folder lies deeper as in Sales/shared/Wiki/;
  // elsewhere a plain page passes, but a type that is given must be on the list. 2024-02-30 has
  // the right shape and fails because there is no such day, while 20240101 is a YAML integer and
  // is let through. A list of tags may be empty but not hold the number 2. CRLF line ends and a
  // closing --- without a newline are accepted; an empty block holds no mapping and is refused.
  const Case cases[] = {
      {"Wiki/Topic.md", "no front matter\n", "pages under Wiki/ need YAML frontmatter with a type"},
      {"Wiki/Topic.md", "---\ntype: entity\n---\nbody\n", ""},
      {"Sales/shared/Wiki/a.md", "---\ntitle: x\n---\n", "pages under Wiki/ need a type"},
      {"Notes/today.md", "plain\n", ""},
      {"Notes/today.md", "---\ntype: memo\n---\n",
       "type must be one of source, entity, concept, synthesis, subject, deliverable, daily, company, report"},
      {"Notes/today.md", "---\ntype: entity\nnever closed\n", "frontmatter is not closed with ---"},
      {"Notes/a.md", "---\ncreated: 2024-13-01\n---\n", "created must be YYYY-MM-DD"},
      {"Notes/a.md", "---\ncreated: 20240101\n---\n", ""},
      {"Notes/a.md", "---\nupdated: 2024-02-30\n---\n", "updated must be YYYY-MM-DD"},
      {"Notes/a.md", "---\ntags: one\n---\n", "tags must be a list of strings"},
      {"Notes/a.md", "---\ntags: [a, 2]\n---\n", "tags must be a list of strings"},
      {"Notes/a.md", "---\ntags: []\n---\n", ""},
      {"Notes/a.md", "---\r\ntype: entity\r\n---\r\nbody\r\n", ""},
      {"Notes/a.md", "---\ntype: entity\n---", ""},
      {"Notes/a.md", "---\n---\nbody\n", "frontmatter must be a mapping"},
      {"Notes/a.md", "---\n- a\n---\n", "frontmatter must be a mapping"},
  };
  for (const Case& c : cases) {
    auto verdict = check_page_frontmatter(c.path, c.text);
    // The page text is printed as JSON so that its line ends show up as \r and \n in a failure
    // message.
    EXPECT_EQ(verdict ? std::string() : verdict.error(), c.refusal) << c.path << ": " << nlohmann::json(c.text).dump();
  }
  // The parser's own words follow the prefix, so just the prefix is compared.
  auto bad = check_page_frontmatter("a.md", "---\nkey: [unclosed\n---\n");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("frontmatter is not YAML: ")) << bad.error();

  // python3-yaml agrees on what is a mapping and which dates are strings.
  auto yaml = nimbrel::testing::run_program(
      {"/usr/bin/python3", "-c",
       "import yaml\nfor t in ['created: 2024-13-01','tags: one','- a','created: 20240101']:\n"
       "  v=yaml.safe_load(t)\n  print(type(v).__name__, type(list(v.values())[0]).__name__ if isinstance(v,dict) else '-')\n"},
      {.error_output = nimbrel::testing::ErrorOutput::discard});
  // The comparison is made when the script ran and ended with 0; a machine without python3 or its
  // yaml module skips it instead of failing.
  if (yaml && yaml->exit_code == 0) {
    EXPECT_EQ(yaml->output, "dict str\ndict str\nlist -\ndict int\n");
  }
}

TEST_F(PageTools, ReadPageRecordsThePageAndCapsItsLength) {
  start();
  put("Plan.md", std::string(plan));
  EXPECT_EQ(ok("read_page", {{"path", "Plan.md"}, {"heading", "Plan#Risks"}}), "## Risks\nNone.\n");
  // A heading of the wrong type, like the blank one below, counts as no heading at all and gives
  // the whole page.
  EXPECT_EQ(ok("read_page", {{"path", "Plan.md"}, {"heading", 5}}), plan);
  EXPECT_EQ(ok("read_page", {{"path", "Plan.md"}, {"heading", "  "}}), plan);
  // Each successful read adds an entry, even for the same page: three reads of Plan.md make three.
  EXPECT_EQ((**context->read_pages.lock()).size(), 3u);
  std::string long_page;
  // Even positions hold a two-byte letter and odd ones a one-byte letter, so the page has 200,001
  // characters in 300,002 bytes. The cap counts characters: the one over the limit is the last
  // two-byte letter, hence the minus 2 below. A cap in bytes would cut far earlier and could split
  // a letter.
  for (int i = 0; i < 200001; ++i) long_page += i % 2 ? "a" : "\u00E9";
  put("Long.md", long_page);
  const std::string capped = ok("read_page", {{"path", "Long.md"}});
  EXPECT_TRUE(capped.ends_with("\n[truncated]"));
  EXPECT_EQ(capped.size(), long_page.size() - 2 + std::string("\n[truncated]").size());
  // A page of exactly 200,000 characters is at the limit, not over it, and gets no marker.
  put("Exact.md", std::string(200000, 'x'));
  EXPECT_EQ(ok("read_page", {{"path", "Exact.md"}}).size(), 200000u);
}

TEST_F(PageTools, HostileArgumentsTouchNothing) {
  start();
  put("Personal/bob/x.md", "bob's\n");
  put("Personal/alice/mine.md", "mine\n");
  const std::string v = vault.to_string();
  struct Case {
    nlohmann::json args;
    std::string error;
  };
  // Bob's page exists, yet the refusal is worded as not found. A path that isn't a string and
  // arguments that are an array both end in "path is required".
  const Case cases[] = {
      {{{"path", "../x"}}, "invalid arguments: path: dot segment"},
      {{{"path", "/etc/passwd"}}, "invalid arguments: path: absolute path"},
      {{{"path", 7}}, "invalid arguments: path is required"},
      {nlohmann::json::array(), "invalid arguments: path is required"},
      {{{"path", "a.md"}, {"vault", "nope"}}, "invalid arguments: vault is not an id: nope"},
      {{{"path", ".trash/x"}}, "invalid arguments: path: hidden segment: .trash"},
      {{{"path", "Personal/bob/x.md"}}, "not found: " + v + ":Personal/bob/x.md"},
      {{{"path", "missing.md"}}, "not found: no such file"},
  };
  for (const Case& c : cases) EXPECT_EQ(error("read_page", c.args), c.error) << c.args.dump();
  EXPECT_EQ(ok("read_page", {{"path", "Personal/alice/mine.md"}}), "mine\n");
  // The eight refused calls above recorded nothing; the single entry comes from the read of
  // alice's own page.
  EXPECT_EQ((**context->read_pages.lock()).size(), 1u);
  // Control characters and backslashes are the path rules' to refuse.
  EXPECT_TRUE(error("read_page", {{"path", std::string("a\x01.md")}}).starts_with("invalid arguments: path: "));
  EXPECT_TRUE(error("write_page", {{"path", "a\\b.md"}, {"content", "x"}}).starts_with("invalid arguments: path: "));
}

TEST_F(PageTools, ListDirShowsOnlyWhatTheRunMayRead) {
  start();
  put("Top.md", "t\n");
  put("Notes/a.md", "a\n");
  put("Notes/deep/b.md", "b\n");
  put("Personal/bob/x.md", "x\n");
  const auto root_listing = nlohmann::json::parse(ok("list_dir", nlohmann::json::object()));
  std::vector<std::string> paths;
  for (const auto& e : root_listing["entries"]) paths.push_back(e["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"Notes", "Top.md"}));  // bob's folder leaves no trace
  // An absent path and an empty one both mean the root of the vault. A null path is different and
  // is refused at the end of this test.
  EXPECT_EQ(ok("list_dir", {{"path", ""}}), root_listing.dump());
  // A recursive listing names the folders it descends into as well as their files, each with its
  // path from the vault's root.
  const auto deep = nlohmann::json::parse(ok("list_dir", {{"path", "Notes"}, {"recursive", true}}));
  paths.clear();
  for (const auto& e : deep["entries"]) paths.push_back(e["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"Notes/a.md", "Notes/deep", "Notes/deep/b.md"}));
  EXPECT_EQ(error("list_dir", {{"path", "Personal/bob"}}), "not found: Personal/bob");
  EXPECT_EQ(error("list_dir", {{"path", nullptr}}), "invalid arguments: path is required");
}

// A model guesses: a member of the wrong type, or arguments that are no object, read as if the
// member were absent, and each tool then names what it misses in its own order.
TEST_F(PageTools, ArgumentsOfTheWrongTypeCountAsAbsent) {
  start();
  struct Case {
    const char* tool;
    nlohmann::json args;
    const char* missing;
  };
  // A null counts as absent too, as the rows for "new" and "to" show. Each row expects the name of
  // one member, so the order in which a tool checks its members is part of what is tested.
  const Case cases[] = {
      {"read_page", {{"path", 5}}, "path"},
      {"read_page", nlohmann::json::array({"a.md"}), "path"},
      {"write_page", {{"path", "a.md"}, {"content", false}}, "content"},
      {"edit_page", {{"path", "a.md"}, {"old", 1}, {"new", "x"}}, "old"},
      {"edit_page", {{"path", "a.md"}, {"old", "x"}, {"new", nullptr}}, "new"},
      {"append_log", {{"line", {"a"}}}, "line"},
      {"move_page", {{"from", "a.md"}, {"to", nullptr}}, "to"},
      {"delete_page", {{"path", 3}}, "path"},
      {"calendar_write", {{"calendar", "c"}, {"summary", 2}, {"start", "2026-01-01"}}, "summary"},
      {"contacts_write", {{"book", "b"}, {"fn", {{"x", 1}}}, {"emails", "a@b"}}, "fn"},
      {"save_attachment", {{"upload", 1}, {"folder", "Attachments"}}, "upload"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error(c.tool, c.args), std::string("invalid arguments: ") + c.missing + " is required") << c.tool << c.args;
  }
}

TEST_F(PageTools, SearchLimitsAndScope) {
  start();
  // The first thirty hits lie in bob's folder and the last ten, p30.md to p39.md, are visible. A
  // search limited to 10 must still return ten, so hidden hits have to be dropped before the list
  // is cut to the limit; the other way round it would come back empty.
  for (int i = 0; i < 40; ++i) {
    search::SearchHit hit;
    hit.vault = vault;
    hit.path = i < 30 ? "Personal/bob/" + std::to_string(i) + ".md" : "p" + std::to_string(i) + ".md";
    hit.snippet = "s";
    search->hits.push_back(hit);
  }
  const auto hits = nlohmann::json::parse(ok("search", {{"query", "x"}, {"limit", 10}}))["hits"];
  ASSERT_EQ(hits.size(), 10u);
  EXPECT_EQ(hits[0]["path"], "p30.md");
  EXPECT_TRUE(hits[0]["heading"].is_null());
  EXPECT_FALSE(hits[0].contains("vault"));
  // The index is asked for four times the limit, which leaves room for hits that the scope drops.
  // A limit is first brought into 1 to 50: 0 becomes 1 and asks for 4, 500 becomes 50 and asks for
  // 200. A negative, fractional or text limit falls back to 10 and asks for 40.
  for (const auto& [limit, asked] : std::vector<std::pair<nlohmann::json, std::uint64_t>>{
           {0, 4}, {500, 200}, {-3, 40}, {2.5, 40}, {"7", 40}}) {
    // Clearing the record makes at(0) the query of this round and not of an earlier one.
    search->asked.clear();
    ok("search", {{"query", "x"}, {"limit", limit}});
    EXPECT_EQ(search->asked.at(0).limit, asked) << limit.dump();
  }
  EXPECT_EQ(error("search", {{"query", 3}}), "invalid arguments: query is required");
  // This id is well formed but names no vault of the run, so the answer is "not found" and not
  // "not an id".
  const std::string other = "01BX5ZZKBKACTAV9WEVGEMMVRY";
  EXPECT_EQ(error("search", {{"query", "x"}, {"vault", other}}), "not found: vault " + other);
  // A hit without front matter still gets an empty object when the caller asks for it. The text
  // "true" in the next call is no boolean and leaves the member out.
  const auto with_front = nlohmann::json::parse(ok("search", {{"query", "x"}, {"frontmatter", true}, {"limit", 1}}));
  EXPECT_EQ(with_front["hits"][0]["frontmatter"], nlohmann::json::object());
  EXPECT_FALSE(nlohmann::json::parse(ok("search", {{"query", "x"}, {"frontmatter", "true"}}))["hits"][0].contains("frontmatter"));
}

}  // namespace
}  // namespace nimbrel::agent::testing
