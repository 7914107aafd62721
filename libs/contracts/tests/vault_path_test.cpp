/*
 * Checks the rules for paths inside a vault: how they are normalised or refused, compared, joined,
 * split and turned into paths of the operating system. Most cases go through outcome, which turns
 * a result into one text so that a table can list accepted and refused paths side by side. Joining
 * applies the same rules to the joined path, so its tests lean on those of normalize_path.
 */
#include "libs/contracts/vault_path.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/contracts/tests/repeat.h"

namespace nimbrel::contracts {
namespace {

// The outcome as one text: the normalised path after "ok: ", or the refusal's message.
std::string outcome(std::string_view path) {
  // The path is given once as a view and once as an owned string, so each table row covers both
  // and any difference between them fails.
  auto result = normalize_path(path);
  auto owned = normalize_path(std::string(path));
  EXPECT_EQ(result, owned) << "both forms agree on " << path;
  return result ? "ok: " + *result : result.error().message();
}

// The order of the checks shows when a path breaks two rules. "/a\\b" is reported as absolute, not
// for its backslash, and "a//\x01" for its control character, not its empty segment. A refusal
// about a single segment names that segment only, not the whole path.
TEST(NormalizePath, EveryRuleAndItsText) {
  // Both spellings look the same but differ in bytes: two for the composed letter, three for the
  // other. Paths are composed before they are returned, and so are the segments quoted in
  // refusals.
  const std::string e_acute = "\u00e9";             // composed
  const std::string e_decomposed = "e\u0301";       // e + combining acute
  struct Case {
    std::string path;
    std::string expected;
  };
  // Reserved Windows names are judged by the part before the first dot, in any case: "Prn.tar.gz"
  // fails for Prn. com and lpt need exactly one digit from 1 to 9, so com0, COM and com10 pass.
  // Dot folders such as .nimbrel are allowed only as the first segment and in that exact case;
  // below them, other hidden names pass too. .keep is accepted as the last segment at any depth,
  // .nimbrelignore only as the whole path.
  const Case cases[] = {
      {"", "ok: "},
      {"notes/today.md", "ok: notes/today.md"},
      {"/", "absolute path"},
      {"/notes/a.md", "absolute path"},
      {"notes/", "empty segment"},
      {"notes//a.md", "empty segment"},
      {"./a.md", "dot segment"},
      {"a/../b.md", "dot segment"},
      {"a/..", "dot segment"},
      {"a/...", "not portable to Windows: ..."},
      {"a\\b.md", "backslash in path"},
      {"a\\", "backslash in path"},
      {"a/b\tc.md", "control character in path"},
      {"a//\x01", "control character in path"},  // before the segment rules
      {"a/b\u0085.md", "control character in path"},
      {"a/b\x7f", "control character in path"},
      {"/a\\b", "absolute path"},
      {"a/wh?t.md", "not portable to Windows: wh?t.md"},
      {"a/x\"y", "not portable to Windows: x\"y"},
      {"a*b", "not portable to Windows: a*b"},
      {"c:d", "not portable to Windows: c:d"},
      {"a<b", "not portable to Windows: a<b"},
      {"a>b", "not portable to Windows: a>b"},
      {"a|b", "not portable to Windows: a|b"},
      {"notes /a.md", "not portable to Windows: notes "},
      {"notes/a.", "not portable to Windows: a."},
      {"con", "not portable to Windows: con"},
      {"x/CON.txt", "not portable to Windows: CON.txt"},
      {"Prn.tar.gz", "not portable to Windows: Prn.tar.gz"},
      {"aux", "not portable to Windows: aux"},
      {"nUl.md", "not portable to Windows: nUl.md"},
      {"com1", "not portable to Windows: com1"},
      {"LPT9.log", "not portable to Windows: LPT9.log"},
      {"com0", "ok: com0"},
      {"lpt0.txt", "ok: lpt0.txt"},
      {"COM", "ok: COM"},
      {"LPT.md", "ok: LPT.md"},
      {"com10", "ok: com10"},
      {"console.md", "ok: console.md"},
      {"nullable/auxiliary.md", "ok: nullable/auxiliary.md"},
      {".git", "hidden segment: .git"},
      {"a/b/.hidden.md", "hidden segment: .hidden.md"},
      {"notes/.obsidian/app.json", "hidden segment: .obsidian"},
      {".nimbrel/index.db", "ok: .nimbrel/index.db"},
      {".nimbrel/.cache/x", "ok: .nimbrel/.cache/x"},
      {".obsidian/.plugins/x.json", "ok: .obsidian/.plugins/x.json"},
      {".stfolder/.x", "ok: .stfolder/.x"},
      {".stversions/a/.b", "ok: .stversions/a/.b"},
      {".nimbrelignore", "ok: .nimbrelignore"},
      {".keep", "ok: .keep"},
      {"a/b/.keep", "ok: a/b/.keep"},
      {".keep/x", "hidden segment: .keep"},
      {"a/.keep.md", "hidden segment: .keep.md"},
      {"a/.nimbrelignore", "hidden segment: .nimbrelignore"},
      {".nimbrelignore/x", "hidden segment: .nimbrelignore"},
      {".Nimbrel/x", "hidden segment: .Nimbrel"},
      {".obsidian.bak/x", "hidden segment: .obsidian.bak"},
      {"caf" + e_decomposed + ".md", "ok: caf" + e_acute + ".md"},
      {"caf" + e_acute + ".md", "ok: caf" + e_acute + ".md"},
      {".caf" + e_decomposed, "hidden segment: .caf" + e_acute},
      {"a/caf" + e_decomposed + "?", "not portable to Windows: caf" + e_acute + "?"},
      {"a/b\xff.md", "not portable to Windows: b\ufffd.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.path), c.expected) << c.path;
}

// The limits are 1024 bytes for the path and 255 for a segment, and both give the same refusal.
TEST(NormalizePath, LengthLimitsCountBytesAfterNfc) {
  // Five segments of 200 bytes and four slashes make 1004 bytes.
  const std::string segment = repeat("a", 255);
  // A slash and 19 more letters bring the 1004 bytes to exactly 1024; the 20th letter goes over.
  const std::string base = repeat(repeat("a", 200) + "/", 4) + repeat("a", 200);
  EXPECT_EQ(outcome(base + "/" + repeat("b", 19)), "ok: " + base + "/" + repeat("b", 19));  // 1024
  EXPECT_EQ(outcome(base + "/" + repeat("b", 20)), "path too long");                        // 1025
  EXPECT_EQ(outcome(segment), "ok: " + segment);
  EXPECT_EQ(outcome("x/" + segment + "a"), "path too long");

  // 128 decomposed e-acutes are 384 bytes as given and 256 once composed: too long as a
  // segment; 127 of them make 254 bytes plus "x": 255.
  EXPECT_EQ(outcome(repeat("e\u0301", 128)), "path too long");
  EXPECT_EQ(outcome(repeat("e\u0301", 127) + "x"), "ok: " + repeat("\u00e9", 127) + "x");
  // 341 decomposed e-acutes (1023 bytes) in segments of 85 compose to well under 1024.
  const std::string decomposed = repeat(repeat("e\u0301", 85) + "/", 4) + "z";
  // As given, each of the four folders takes 85 * 3 + 1 = 256 bytes, and the final z makes 1025.
  // Composed, a folder takes 171 and the path 685, so a length check made before composing would
  // wrongly refuse it.
  ASSERT_GT(decomposed.size(), 1024u);
  EXPECT_TRUE(normalize_path(decomposed).has_value());
}

// Comparing whole errors also checks the carried segment, which has no folder in front: ".x", not
// "a/.x".
TEST(NormalizePath, RefusalsAreTheirVariants) {
  EXPECT_TRUE(normalize_path("/").error().is<PathError::Absolute>());
  EXPECT_EQ(normalize_path("a/.x").error(), PathError{PathError::HiddenSegment{".x"}});
  EXPECT_EQ(normalize_path("a/x?").error(), PathError{PathError::NotPortable{"x?"}});
}

// A prefix must end where a segment ends, so "notes2/a.md" is not in "notes". A folder is within
// itself, and the empty prefix, the vault's root, contains everything.
TEST(IsWithin, FoldersContainWhatIsBelowThemOnly) {
  struct Case {
    std::string_view path, prefix;
    bool within;
  };
  const Case cases[] = {
      {"", "", true},          {"a/b", "", true},        {"notes", "notes", true},
      {"notes/a.md", "notes", true}, {"notes/x/y", "notes/x", true},
      {"notes2/a.md", "notes", false}, {"notesa", "notes", false},
      {"note", "notes", false}, {"", "notes", false},     {"a/notes/b", "notes", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_within(c.path, c.prefix), c.within) << c.path << " in " << c.prefix;
}

// An empty folder adds no slash, so joining two empty parts gives the root. "notes" with an empty
// name becomes "notes/" and is refused for its empty segment. ".x" is refused under notes but
// passes under .nimbrel, because the rules see the joined path and not the name alone.
TEST(JoinPath, JoinsAndNormalisesTheWhole) {
  EXPECT_EQ(join_path("", "a.md"), "a.md");
  EXPECT_EQ(join_path("notes", "a.md"), "notes/a.md");
  EXPECT_EQ(join_path("notes", "x/y.md"), "notes/x/y.md");
  EXPECT_EQ(join_path("notes", "caf\u0065\u0301"), "notes/caf\u00e9");
  EXPECT_EQ(join_path("notes", "").error().message(), "empty segment");
  EXPECT_EQ(join_path("", "").value(), "");
  EXPECT_EQ(join_path("notes", "..").error().message(), "dot segment");
  EXPECT_EQ(join_path("notes", ".x").error().message(), "hidden segment: .x");
  EXPECT_EQ(join_path(".nimbrel", ".x"), ".nimbrel/.x");
  EXPECT_EQ(join_path("notes/x", ".keep"), "notes/x/.keep");
}

// Slashes at the end are skipped, so this also works on paths that normalize_path would refuse.
// With no segment left there is no name, and the result is nullopt rather than an empty text.
TEST(FileName, LastNonEmptySegment) {
  EXPECT_EQ(file_name("notes/today.md"), "today.md");
  EXPECT_EQ(file_name("today.md"), "today.md");
  EXPECT_EQ(file_name("notes/sub/"), "sub");
  EXPECT_EQ(file_name("notes//"), "notes");
  EXPECT_EQ(file_name(""), std::nullopt);
  EXPECT_EQ(file_name("/"), std::nullopt);
  EXPECT_EQ(file_name("//"), std::nullopt);
}

// Empty segments are dropped, so "a//b/" ends as a/b under the root, and an empty path gives the
// root itself.
TEST(ToOsPath, AppendsEachSegment) {
  const std::filesystem::path root = "/srv/vault";
  EXPECT_EQ(to_os_path(root, "notes/today.md"), std::filesystem::path("/srv/vault/notes/today.md"));
  EXPECT_EQ(to_os_path(root, ""), root);
  EXPECT_EQ(to_os_path(root, "a//b/"), std::filesystem::path("/srv/vault/a/b"));
}

// Matching is by whole segment, by exact case and from the vault's root: versions2, Tmp and a
// .nimbrel folder inside notes are not internal. The .nimbrel folder itself is not internal
// either, nor are its settings, such as vault.yaml.
TEST(IsStoreInternal, TheIndexItsCompanionsVersionsAndTmp) {
  struct Case {
    std::string_view path;
    bool internal;
  };
  const Case cases[] = {
      {".nimbrel/index.db", true},        {".nimbrel/index.db-wal", true},
      {".nimbrel/index.db-shm", true},    {".nimbrel/versions", true},
      {".nimbrel/versions/a/b.md", true}, {".nimbrel/tmp", true},
      {".nimbrel/tmp/chunks/abc", true},  {".nimbrel", false},
      {".nimbrel/local.db", false},       {".nimbrel/vault.yaml", false},
      {".nimbrel/ignore.local", false},   {".nimbrel/versions2", false},
      {".nimbrel/index.d", false},        {"notes/.nimbrel/index.db", false},
      {"notes/.nimbrel/tmp", false},      {"", false},
      {".nimbrel/Tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_store_internal(c.path), c.internal) << c.path;
}

}  // namespace
}  // namespace nimbrel::contracts
