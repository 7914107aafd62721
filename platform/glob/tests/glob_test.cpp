/*
 * Compares the matcher with Python's wcmatch on a table of patterns and paths, then pins down
 * refusals, a costly pattern and the limit on braces. The table holds no expected answers, since
 * the library supplies them. Where the script cannot run, that comparison is skipped; the other
 * tests need nothing outside the process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/glob/glob.h"
#include "testing/run_program.h"

namespace nimbrel::glob {
namespace {

// Neither text may hold a tab or a newline, because the pairs travel to the script as
// tab-separated lines.
struct Case {
  const char* pattern;
  const char* path;
};

// Patterns the run scope builds and a job may write, against paths a vault holds.
const std::vector<Case> cases = {
    {"**", "x"},          {"**", ".trash/x"},     {"**", "a/b/c.md"},       {"*", "a.md"},
    {"*", "a/b"},         {"*", ".x"},            {"a/**", "a"},            {"a/**", "a/"},
    {"a/**", "a/b/c"},    {"a/*", "a/"},          {"a/*", "a/b"},           {"a/*", "a/b/c"},
    {"a/**/b", "a/b"},    {"a/**/b", "a/x/y/b"},  {"a/**/b", "a/xb"},       {"**/x", "x"},
    {"**/x", "p/q/x"},    {"a**", "abc"},         {"a**", "ab/c"},          {"?", "a"},
    {"?", "/"},           {"a?c", "abc"},         {"[!a]", "b"},            {"[^a]", "a"},
    {"[a-c]x", "bx"},     {"[a-c]x", "dx"},       {"{a,b}/*", "b/x"},       {"{a,b}/*", "c/x"},
    {"{a,b{c,d}}", "bd"}, {"{a,b{c,d}}", "b"},    {"Personal/*/**", "Personal/bob"},
    {"Personal/*/**", "Personal/bob/x.md"},       {"Personal/alice/**", "Personal/alice/n/x.md"},
    {"Sales/*", "Sales/plan.md"},                 {"Sales/*", "Sales/shared/plan.md"},
    {"Notes/*.md", "Notes/a.md"},                 {"Notes/*.md", "Notes/a.txt"},
    {"Wiki/**", "wiki/a.md"},                     {"*.{md,txt}", "x.txt"},
};

TEST(Glob, AgreesWithWcmatch) {
  // The flags bring the library to the same dialect: "**" across folders, braces as alternatives,
  // and leading dots matched like other characters.
  std::string script =
      "import sys\nfrom wcmatch import glob\nF=glob.GLOBSTAR|glob.BRACE|glob.DOTGLOB\n"
      "for line in sys.stdin.read().split('\\n'):\n"
      "  if not line: continue\n"
      "  p,s=line.split('\\t')\n"
      "  print(1 if glob.globmatch(s,p,flags=F) else 0)\n";
  std::string input;
  for (const Case& c : cases) input += std::string(c.pattern) + "\t" + c.path + "\n";
  auto run = testing::run_program({"/usr/bin/python3", "-c", script}, {.input = input, .error_output = testing::ErrorOutput::discard});
  if (!run || run->exit_code != 0) GTEST_SKIP() << "python3-wcmatch is not installed";
  // Each answer is one digit and a newline, so answer i sits at offset 2 * i. Checking the size
  // first keeps that indexing within the output.
  ASSERT_EQ(run->output.size(), cases.size() * 2);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto pattern = Pattern::compile(cases[i].pattern);
    ASSERT_TRUE(pattern) << cases[i].pattern;
    EXPECT_EQ(pattern->matches(cases[i].path), run->output[2 * i] == '1') << cases[i].pattern << " on " << cases[i].path;
  }
}

TEST(Glob, RefusesUnclosedGroupsAndStaysLinear) {
  for (const char* bad : {"a[b", "{a,b", "a}b"}) EXPECT_FALSE(Pattern::compile(bad)) << bad;
  // The path has no "b", so every way of sharing it among the nine stars must fail. Without the
  // memo of failed pairs that search would not end in reasonable time.
  auto pattern = Pattern::compile("*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(pattern);
  EXPECT_FALSE(pattern->matches(std::string(4000, 'a')));
  GlobSet set;
  EXPECT_TRUE(set.empty());
  // A backslash is an ordinary character here (the reference reads it as an escape).
  EXPECT_TRUE(Pattern::compile("a\\b")->matches("a\\b"));
  EXPECT_FALSE(Pattern::compile("a\\b")->matches("ab"));
  ASSERT_TRUE(set.add("Wiki/**"));
  ASSERT_TRUE(set.add("*"));
  EXPECT_TRUE(set.matches("root.md"));
  EXPECT_TRUE(set.matches("Wiki/a/b.md"));
  EXPECT_FALSE(set.matches("Notes/a.md"));
}

// Found by the fuzzer: braces in sequence multiply, and a pattern of 40 pairs stood for 2^40
// texts. Up to 1,024 alternatives a pattern compiles; beyond, it is refused at once.
TEST(Glob, BracesThatStandForTooMuchAreRefused) {
  std::string ten, many, nested = "x";
  for (int i = 0; i < 10; ++i) ten += "{a,b}";
  for (int i = 0; i < 40; ++i) many += "{a,b}";
  // Each round doubles the count, so twelve rounds stand for 4,096 alternatives. They are all the
  // same "x", which shows that duplicates count towards the limit.
  for (int i = 0; i < 12; ++i) nested = "{" + nested + "," + nested + "}";
  auto fits = Pattern::compile(ten);
  ASSERT_TRUE(fits);
  EXPECT_TRUE(fits->matches("abababbbba"));
  EXPECT_EQ(Pattern::compile(ten + "{c,d}").error(), "too many alternatives");
  EXPECT_EQ(Pattern::compile(many).error(), "too many alternatives");
  EXPECT_EQ(Pattern::compile("n/" + many + "/*.md").error(), "too many alternatives");
  EXPECT_FALSE(Pattern::compile(nested));
}

}  // namespace
}  // namespace nimbrel::glob
