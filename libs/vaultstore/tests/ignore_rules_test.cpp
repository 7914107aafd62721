/*
 * Checks how rule text becomes rules, how rules decide on a path, and how rule files on disk reach
 * a reader. The first tests work on strings alone through parse_rules and IgnoreRules. The
 * IgnoreFiles fixture then gives each test its own vault, where the shared and the local rule file
 * are written, linked, retimed or removed. IgnoreRules::load reads both files at once, while
 * IgnoreCache is asked again after each change and has to notice it by itself or through
 * reload_ignore_rules.
 */
#include "libs/vaultstore/ignore_rules.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "libs/vaultstore/ignore_cache.h"
#include "libs/vaultstore/tests/ignore_cases.h"
#include "libs/vaultstore/tests/temp_vault.h"

namespace nimbrel::vaultstore {
namespace {

using testing::set_mtime;
using testing::TempVault;
using testing::write_file;
namespace fs = std::filesystem;

IgnoreRules rules_of(std::string_view text) { return IgnoreRules(parse_rules(text)); }

// The same table is put to git by the check-ignore test, which expects git to give each listed
// answer. A case where these rules depart from git would fail there, so it belongs in the next
// test.
TEST(IgnoreRules, AgreeWithTheSharedCaseTable) {
  for (const auto& c : testing::ignore_cases) {
    EXPECT_EQ(rules_of(c.rules).matches(c.path, c.is_dir), c.ignored)
        << "rules " << ::testing::PrintToString(std::string(c.rules)) << ", path \"" << c.path
        << "\"" << (c.is_dir ? " (folder)" : "");
  }
}

TEST(IgnoreRules, CasesWhereTheyDifferFromOtherIgnoreFiles) {
  // Only the root file named .nimbrelignore is out of reach, not paths below a folder of that
  // name, so "*.md" does match .nimbrelignore/x.md. In the class case the rule text is [\]] and
  // the first "]" closes a class holding just a backslash; the second is a literal, so the whole
  // matches the two characters \].
  const testing::IgnoreCase cases[] = {
      // The vault's settings folder and the shared rule file itself are out of reach.
      {"**", ".nimbrel/x.md", false, false},
      {"**", ".nimbrel/ignore.local", false, false},
      {"**", ".nimbrelignore", false, false},
      {"*.md", ".nimbrelignore/x.md", false, true},
      {"**", ".nimbrelignore/x", false, true},
      {".nimbrel/", ".nimbrel/a", false, false},
      // An unclosed class is a literal "["; a class has no escapes; a final "\" is literal.
      {"[ab", "[ab", false, true},
      {"[ab", "a", false, false},
      {"[!", "[!", false, true},
      {"[\\]]", "\\]", false, true},
      {"a\\", "a\\", false, true},
      // Line ends: CRLF and a stray CR before the end.
      {"a.md\r\nb.md\r\n", "b.md", false, true},
      {"a.md\r\r\n", "a.md", false, true},
      {"a.md\r", "a.md", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rules_of(c.rules).matches(c.path, c.is_dir), c.ignored)
        << "rules " << ::testing::PrintToString(std::string(c.rules)) << ", path " << c.path;
  }
}

// Comments, blank lines and rules with nothing left after "!" or "/" yield no rule at all, hence
// size 0. Paths without a single segment, "" and "///", match nothing even under "*".
TEST(IgnoreRules, NoRulesIgnoreNothingAndTheLocalFileIsAlwaysIgnored) {
  const IgnoreRules none;
  EXPECT_FALSE(none.matches("a.md", false));
  EXPECT_FALSE(rules_of("").matches("a.md", false));
  EXPECT_FALSE(rules_of("\n\n   \n# only a comment\n!\n/\n!/\n").matches("a.md", false));
  EXPECT_EQ(rules_of("\n\n   \n# only a comment\n!\n/\n!/\n").size(), 0u);
  EXPECT_FALSE(rules_of("*").matches("", false));
  EXPECT_FALSE(rules_of("*").matches("///", false));

  // The local file is ignored without any rule, but only under its exact vault path: with a
  // leading slash it is not, and "**" does not reach it either. The path is taken as a file, so
  // the folder rule "build/" leaves "build" alone.
  EXPECT_TRUE(is_ignored_file(none, ".nimbrel/ignore.local"));
  EXPECT_FALSE(is_ignored_file(rules_of("**"), "/.nimbrel/ignore.local"));
  EXPECT_TRUE(is_ignored_file(rules_of("**"), "notes/a.md"));
  EXPECT_FALSE(is_ignored_file(rules_of("build/"), "build"));
}

// A slash at the start or in the middle ties a rule to the root; without one the rule gets a
// leading any-depth segment, so "x" becomes **, x while "/x" stays x. A trailing slash only sets
// dir_only. Neighbouring "**" segments merge and empty ones vanish. Backslashes stay in the
// pattern, to be read when matching.
TEST(ParseRuleLine, BuildsSegmentsAndFlags) {
  using Kind = RuleSegment::Kind;
  const struct {
    std::string_view line;
    std::vector<std::u32string> segments;  // U"**" stands for any depth
    bool negated;
    bool dir_only;
  } cases[] = {
      {"x", {U"**", U"x"}, false, false},
      {"/x", {U"x"}, false, false},
      {"**/x", {U"**", U"x"}, false, false},
      {"**", {U"**"}, false, false},
      {"a**b", {U"**", U"a**b"}, false, false},
      {"a/b/", {U"a", U"b"}, false, true},
      {"!/a/**/**/b/", {U"a", U"**", U"b"}, true, true},
      {"a//b", {U"a", U"b"}, false, false},
      {"!#x", {U"**", U"#x"}, true, false},
      {"\\#x", {U"**", U"\\#x"}, false, false},
      {" lead", {U"**", U" lead"}, false, false},
      {"a\\ ", {U"**", U"a\\ "}, false, false},
      {"a   ", {U"**", U"a"}, false, false},
      {"naïve/", {U"**", U"naïve"}, false, true},
  };
  for (const auto& c : cases) {
    auto rule = parse_rule_line(c.line);
    ASSERT_TRUE(rule) << c.line;
    std::vector<std::u32string> segments;
    for (const auto& s : rule->segments) {
      segments.push_back(s.kind == Kind::any_depth ? std::u32string(U"**") : s.pattern);
    }
    EXPECT_EQ(segments, c.segments) << c.line;
    EXPECT_EQ(rule->negated, c.negated) << c.line;
    EXPECT_EQ(rule->dir_only, c.dir_only) << c.line;
  }
  // Trailing spaces go before the rule is judged, so "! " ends up as a bare "!" and gives no rule.
  for (auto line : {"", "   ", "#comment", "!", "/", "!/", "! "}) {
    EXPECT_FALSE(parse_rule_line(std::string_view(line))) << '"' << line << '"';
  }
}

// One bad byte becomes one U+FFFD, so the rule then matches a path that really contains that
// character.
TEST(ParseRules, InvalidUtf8IsReadWithReplacementCharacters) {
  const auto rules = parse_rules("bad\xff.md\n");
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].segments.back().pattern, U"bad\uFFFD.md");
  EXPECT_TRUE(IgnoreRules(rules).matches("bad\xef\xbf\xbd.md", false));
}

class IgnoreFiles : public ::testing::Test {
 protected:
  TempVault vault;
  fs::path shared() const { return vault.at(".nimbrelignore"); }
  fs::path local() const { return vault.at(".nimbrel/ignore.local"); }
};

// The last matching rule wins, which makes the order of the two files visible: a local "!keep.md"
// overrides the shared "*.md", but a shared "!keep.md" loses to a local "*.md".
TEST_F(IgnoreFiles, SharedRulesComeFirstThenLocalOnes) {
  write_file(shared(), "*.md\n");
  write_file(local(), "!keep.md\n");
  auto [stamp, rules] = IgnoreRules::load(vault.root);
  EXPECT_EQ(rules->size(), 2u);
  EXPECT_TRUE(rules->matches("a.md", false));
  EXPECT_FALSE(rules->matches("keep.md", false));
  EXPECT_TRUE(stamp.shared.present);
  EXPECT_EQ(stamp.local.size, 9u);

  write_file(shared(), "!keep.md\n");
  write_file(local(), "*.md\n");
  EXPECT_TRUE(IgnoreRules::load(vault.root).second->matches("keep.md", false));
}

TEST_F(IgnoreFiles, ARuleFileThatIsALinkIsNeitherReadNorStamped) {
  write_file(vault.outside / "rules", "*.md\n");
  fs::create_symlink(vault.outside / "rules", shared());
  auto [stamp, rules] = IgnoreRules::load(vault.root);
  EXPECT_TRUE(rules->empty());
  EXPECT_FALSE(stamp.shared.present);
  // Here the folder is the link and the rule file inside it is a plain file, which must not be
  // read either. create_symlink throws when the name exists, so this also relies on load not
  // having made .nimbrel.
  fs::create_symlink(vault.outside, vault.at(".nimbrel"));
  write_file(vault.outside / "ignore.local", "*.md\n");
  EXPECT_TRUE(read_rules_file(vault.root, local_ignore_file).empty());
}

TEST_F(IgnoreFiles, TheCacheNoticesEveryChangeOfTheLocalFile) {
  IgnoreCache cache(vault.root);
  EXPECT_FALSE(cache.ignore_rules()->matches("x.log", false));

  write_file(local(), "*.log\n");  // created
  EXPECT_TRUE(cache.ignore_rules()->matches("x.log", false));

  const auto held = cache.ignore_rules();
  write_file(local(), "*.tmp\n*.bak\n");  // resized
  EXPECT_FALSE(cache.ignore_rules()->matches("x.log", false));
  EXPECT_TRUE(cache.ignore_rules()->matches("x.bak", false));
  EXPECT_TRUE(held->matches("x.log", false));  // a holder keeps the list it had

  const auto when = std::chrono::system_clock::now() - std::chrono::hours(1);
  set_mtime(local(), when);
  EXPECT_TRUE(cache.ignore_rules()->matches("x.bak", false));
  // Both texts are 12 bytes, so with the time put back neither size nor time tells them apart;
  // only the explicit reload picks up the new text.
  write_file(local(), "*.tmp\n*.old\n");  // same size, then the same time again
  set_mtime(local(), when);
  EXPECT_TRUE(cache.ignore_rules()->matches("x.bak", false));  // not noticed
  cache.reload_ignore_rules();
  EXPECT_TRUE(cache.ignore_rules()->matches("x.old", false));
  // The reload above saw 12 bytes at `when`. The new text is 12 bytes again, so one second of
  // difference is all the cache has to go by. The time is set after the write as well, because
  // writing moves it.
  set_mtime(local(), when + std::chrono::seconds(1));  // only the time changes
  write_file(local(), "*.tmp\n*.new\n");
  set_mtime(local(), when + std::chrono::seconds(1));
  EXPECT_TRUE(cache.ignore_rules()->matches("x.new", false));

  fs::remove(local());  // removed
  EXPECT_FALSE(cache.ignore_rules()->matches("x.new", false));
}

// Nothing between starting and joining the readers may return early, as an ASSERT would:
// destroying a thread that is still joinable ends the process.
TEST_F(IgnoreFiles, ReadersAndReloadsMayRunAtOnce) {
  IgnoreCache cache(vault.root);
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // Until the first round has written the file the list is empty, so zero rules are accepted
        // too.
        const auto rules = cache.ignore_rules();
        // Whatever list a reader holds is whole: one rule or two, never a mix.
        EXPECT_TRUE(rules->size() <= 2);
        (void)rules->matches("a/x.log", false);
        std::this_thread::yield();
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    write_file(local(), round % 2 ? "*.log\n" : "*.log\n*.tmp\n");
    if (round % 5 == 0) cache.reload_ignore_rules();
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  // The last round is 19, an odd one, so the file ends with the single "*.log" rule.
  cache.reload_ignore_rules();
  EXPECT_EQ(cache.ignore_rules()->size(), 1u);
}

}  // namespace
}  // namespace nimbrel::vaultstore
