#pragma once
// Ignore-rule cases on which the vault's rules and git's ignore files are meant
// to agree: the vault's own matcher is tested against the expectation, and the
// same table is put to `git check-ignore` as a second opinion.
#include <string_view>

namespace nimbrel::vaultstore::testing {

struct IgnoreCase {
  std::string_view rules;  // the rule file's text
  std::string_view path;
  bool is_dir;
  bool ignored;
};

inline constexpr IgnoreCase ignore_cases[] = {
    // Negation: the last matching rule decides.
    {"*.md\n!keep.md\n", "keep.md", false, false},
    {"*.md\n!keep.md\n", "a.md", false, true},
    {"*.md\n!keep.md\n", "sub/a.md", false, true},
    {"*.md\n!keep.md\n", "sub/keep.md", false, false},
    // A file in an ignored folder stays ignored whatever follows.
    {"secret/\n!secret/keep.md\n", "secret/keep.md", false, true},
    {"secret/\n!secret/keep.md\n", "secret/a/b.md", false, true},
    // Comments and escapes.
    {"#notes.md\n", "#notes.md", false, false},
    {"\\#notes.md\n", "#notes.md", false, true},
    {"*\n!#x\n", "#x", false, false},
    {"*\n!#x\n", "y", false, true},
    {"\\!important.md\n", "!important.md", false, true},
    // Trailing spaces go unless escaped; leading ones stay.
    {"a.md   \n", "a.md", false, true},
    {"a\\ \n", "a ", false, true},
    {"a\\ \n", "a", false, false},
    {" lead.md\n", " lead.md", false, true},
    {" lead.md\n", "lead.md", false, false},
    // Wildcards within one component.
    {"[!a]*\n", "bcd", false, true},
    {"[!a]*\n", "abc", false, false},
    {"[^a]*\n", "bcd", false, true},
    {"[]x]\n", "]", false, true},
    {"[]x]\n", "x", false, true},
    {"[]x]\n", "y", false, false},
    {"[a-c]\n", "b", false, true},
    {"[a-c]\n", "d", false, false},
    {"[a-]\n", "a", false, true},
    {"[a-]\n", "-", false, true},
    {"[a-]\n", "b", false, false},
    {"?x\n", "ax", false, true},
    {"?x\n", "x", false, false},
    {"?x\n", "abx", false, false},
    {"a*\n", "a/b", false, true},
    {"*.MD\n", "x.md", false, false},
    {"a.md\n", "A.md", false, false},
    {"\\*.md\n", "*.md", false, true},
    {"\\*.md\n", "x.md", false, false},
    // "**".
    {"logs/**\n", "logs/x", false, true},
    {"logs/**\n", "logs/a/b", false, true},
    {"logs/**\n", "logs", true, false},
    {"a/**/b\n", "a/b", false, true},
    {"a/**/b\n", "a/x/b", false, true},
    {"a/**/b\n", "a/x/y/b", false, true},
    {"a/**/b\n", "b", false, false},
    {"**/foo\n", "foo", false, true},
    {"**/foo\n", "a/b/foo", false, true},
    {"a/**b\n", "a/xb", false, true},
    {"a/**b\n", "a/x/b", false, false},
    {"**\n", "a.md", false, true},
    {"**\n", "x/y", false, true},
    // Folders only, anchoring.
    {"build/\n", "build/x.md", false, true},
    {"build/\n", "a/build/y.md", false, true},
    {"build/\n", "build", false, false},
    {"build/\n", "build", true, true},
    {"/readme.md\n", "readme.md", false, true},
    {"/readme.md\n", "docs/readme.md", false, false},
    {"readme.md\n", "docs/readme.md", false, true},
    {"docs/*.tmp\n", "docs/a.tmp", false, true},
    {"docs/*.tmp\n", "x/docs/a.tmp", false, false},
    {"docs/*.tmp\n", "docs/sub/a.tmp", false, false},
    {"foo/bar\n", "foo/bar", false, true},
    {"foo/bar\n", "x/foo/bar", false, false},
    {"*.log\n!/keep/\n", "keep/a.log", false, true},
    {"logs\n!logs/today.log\n", "logs/today.log", false, true},
    {"*.tmp\n!*.tmp/\n", "x.tmp", true, false},
    {"*.tmp\n!*.tmp/\n", "x.tmp", false, true},
};

}  // namespace nimbrel::vaultstore::testing
