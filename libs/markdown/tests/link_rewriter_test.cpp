// Rewriting wiki and Markdown links after moves, and the path helpers of a rename.
#include <gtest/gtest.h>

#include "libs/markdown/link_rewriter.h"
#include "libs/markdown/page_index.h"
#include "platform/codec/percent.h"

namespace nimbrel::markdown {
namespace {

// The expected text is the whole page, not just the changed link. A page where nothing changes
// must give none and not an equal copy, so a caller can tell that there is nothing to write.
struct Case {
  std::string_view page;      // the page's path before the moves
  std::string_view text;
  std::optional<std::string> rewritten;  // none: nothing changes
};

// `own_vault`: the files of the page's own vault when that is not the one whose files moved.
void check(const LinkRewriter& rewriter, const std::vector<Case>& cases,
           std::optional<std::vector<std::string>> own_vault = std::nullopt) {
  // Stays empty and unused unless own_vault is given.
  PageIndex own;
  for (const std::string& file : own_vault.value_or(std::vector<std::string>{})) own.add(file);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + ": " + std::string(c.text));
    // A null pointer means that the page lies in the vault whose files moved. An index, even an
    // empty one, makes it a page of another vault, whose links need the vault's name.
    EXPECT_EQ(rewriter.rewrite(c.text, c.page, own_vault ? &own : nullptr), c.rewritten);
  }
}

TEST(WikiLinks, FileMovesToAnotherFolder) {
  // The rewriter takes the vault's name, its files as they were before the moves, and the moves
  // themselves.
  const LinkRewriter rewriter("", {"Notes/Plan.md", "Other/page.md", "img/a.png"},
                              {{"Notes/Plan.md", "Archive/Plan.md"}});
  // "[[Plan]]" stays because the stem alone still finds the page in its new folder. Where the path
  // is replaced, all around it is kept as written: spaces, ".md", heading, alias, the "\|" of a
  // table cell and the "\r\n" ending. Links in code are left alone, those in front matter are not.
  check(rewriter, {
                      {"Other/page.md", "[[Plan]]", std::nullopt},
                      {"Other/page.md", "[[Notes/Plan]]", "[[Archive/Plan]]"},
                      {"Other/page.md", "[[Notes/Plan.md|the plan]]", "[[Archive/Plan.md|the plan]]"},
                      {"Other/page.md", "[[ Notes/Plan # Goals | g ]]", "[[ Archive/Plan # Goals | g ]]"},
                      {"Other/page.md", "| [[Notes/Plan\\|x]] |", "| [[Archive/Plan\\|x]] |"},
                      {"Other/page.md", "![[Notes/Plan]] and [[img/a.png]]", "![[Archive/Plan]] and [[img/a.png]]"},
                      {"Other/page.md", "`[[Notes/Plan]]` [[Notes/Plan]]", "`[[Notes/Plan]]` [[Archive/Plan]]"},
                      {"Other/page.md", "```\n[[Notes/Plan]]\n```\n", std::nullopt},
                      {"Other/page.md", "    [[Notes/Plan]]", std::nullopt},
                      {"Other/page.md", "---\nrel: \"[[Notes/Plan]]\"\n---\n[[Notes/Plan]]\r\n",
                       "---\nrel: \"[[Archive/Plan]]\"\n---\n[[Archive/Plan]]\r\n"},
                      {"Other/page.md", "# [[Notes/Plan]]\n", "# [[Archive/Plan]]\n"},
                      {"Other/page.md", "[[#Goals]] [[Missing]] no links", std::nullopt},
                      {"Other/page.md", "", std::nullopt},
                  });
}

TEST(WikiLinks, FileRenamedInPlace) {
  const LinkRewriter rewriter("", {"Notes/Plan.md", "Notes/x.md"}, {{"Notes/Plan.md", "Notes/Roadmap.md"}});
  // The link keeps its form, short or with the folder, with or without ".md". Matching ignores
  // case, so "[[plan]]" is found too, and the new name is written with the file's own case.
  check(rewriter, {
                      {"Notes/x.md", "[[Plan#Goals|goals]]", "[[Roadmap#Goals|goals]]"},
                      {"Notes/x.md", "[[plan]]", "[[Roadmap]]"},
                      {"Notes/x.md", "[[Plan.md]]", "[[Roadmap.md]]"},
                      {"Notes/x.md", "[[Notes/Plan]]", "[[Notes/Roadmap]]"},
                  });
}

TEST(WikiLinks, ShortFormThatWouldBeAmbiguousBecomesAFullPath) {
  const LinkRewriter rewriter("", {"A/Plan.md", "B/Roadmap.md", "C/Roadmap.md"}, {{"A/Plan.md", "A/Roadmap.md"}});
  // Three pages named Roadmap now, none in a Wiki folder.
  check(rewriter, {{"x.md", "[[Plan]]", "[[A/Roadmap]]"}});
}

TEST(WikiLinks, SharedStemsAndWikiFolders) {
  // Two pages are called Plan and neither is in a Wiki folder, so "[[Plan]]" names neither of them
  // before the move and is not rewritten for one of them.
  const LinkRewriter ambiguous("", {"A/Plan.md", "B/Plan.md"}, {{"A/Plan.md", "C/Plan.md"}});
  check(ambiguous, {{"x.md", "[[Plan]]", std::nullopt}});
  // Here the page in the Wiki folder wins over B/Plan.md, so the link does follow it. The short
  // form is enough afterwards, as no other page is called Roadmap.
  const LinkRewriter wiki("", {"Wiki/Plan.md", "B/Plan.md"}, {{"Wiki/Plan.md", "Wiki/Old/Roadmap.md"}});
  check(wiki, {{"x.md", "[[Plan]]", "[[Roadmap]]"}});
}

TEST(WikiLinks, HiddenFilesTakeNoPart) {
  const LinkRewriter rewriter("", {".nimbrel/Plan.md", "Notes/.hidden.md", "Notes/Plan.md"},
                              {{"Notes/Plan.md", "Archive/Plan.md"}});
  // A path with a part that starts with a dot is no page, so links that name one stay as written
  // and a hidden Plan.md does not compete with the real one.
  check(rewriter, {{"x.md", "[[.nimbrel/Plan]] [[Notes/.hidden]] [[Notes/Plan]]",
                    "[[.nimbrel/Plan]] [[Notes/.hidden]] [[Archive/Plan]]"}});
}

TEST(WikiLinks, OtherVaultsUseTheVaultName) {
  const LinkRewriter rewriter("work", {"Plan.md", "Notes/x.md"}, {{"Plan.md", "Roadmap.md"}});
  // From another vault, only a link whose first part is the vault's name reaches this one. That
  // part is compared without case or outer spaces but kept as typed, so "[[ WORK /Plan|p]]"
  // becomes "[[ WORK /Roadmap|p]]". Markdown links do not cross vaults.
  check(rewriter,
        {
            {"elsewhere.md", "[[Work/Plan]]", "[[Work/Roadmap]]"},
            {"elsewhere.md", "[[ WORK /Plan|p]]", "[[ WORK /Roadmap|p]]"},
            {"elsewhere.md", "[[Plan]] [[other/Plan]]", std::nullopt},
            {"elsewhere.md", "[text](Plan.md)", std::nullopt},
        },
        std::vector<std::string>{"elsewhere.md"});
  // A vault without a name cannot be addressed from outside, so even a link with a matching page
  // name stays.
  const LinkRewriter unnamed("", {"Plan.md"}, {{"Plan.md", "Roadmap.md"}});
  check(unnamed, {{"elsewhere.md", "[[work/Plan]]", std::nullopt}}, std::vector<std::string>{"elsewhere.md"});
}

TEST(WikiLinks, APageOfTheLinkingVaultIsNeverTheOtherVaults) {
  // Vault "Notes" moves its T02; vault "Tricky" has a folder "Notes" with a T02 of its own.
  const LinkRewriter rewriter("Notes", {"T02.md", "T03.md"},
                              {{"T02.md", "Archive/T02 moved.md"}, {"T03.md", "Archive/T03 old.md"}});
  const std::vector<std::string> tricky = {"Notes/T02.md", "Notes/T08.md", "Work/T03.md"};
  check(rewriter,
        {
            {"Notes/T08.md", "[[Notes/T02]] [[Notes/T02|alias]] [[Notes/T02.md#Top]]", std::nullopt},
            // Tricky's T03 lies in another folder: "Notes/T03" can only be the other vault's.
            {"Notes/T08.md", "[[Notes/T02]] [[Notes/T03]]", "[[Notes/T02]] [[Notes/T03 old]]"},
        },
        tricky);
  // The same link with no page Notes/T02 in the linking vault: now "Notes" can be read as the
  // vault's name, and the link follows the move.
  const std::vector<std::string> plain = {"Notes/T08.md"};
  check(rewriter, {{"Notes/T08.md", "[[Notes/T02]] [[Notes/T02|alias]]", "[[Notes/T02 moved]] [[Notes/T02 moved|alias]]"}},
        plain);
}

TEST(MarkdownLinks, FormsAfterAMove) {
  const LinkRewriter rewriter("", {"Notes/Plan.md", "Notes/index.md", "Other/page.md", "root.md"},
                              {{"Notes/Plan.md", "Archive/Plan.md"}});
  // A destination is tried from the page's folder and then from the vault's root, and the new one
  // keeps that form: "Plan.md" in Notes becomes "../Archive/Plan.md", while "Notes/Plan.md" in
  // Other becomes "Archive/Plan.md". A path that climbs out of the vault, has a scheme or drive,
  // or lacks its closing parenthesis is left alone.
  check(rewriter, {
                      {"Notes/index.md", "[p](Plan.md)", "[p](../Archive/Plan.md)"},
                      {"Notes/index.md", "[p](./Plan.md)", "[p](../Archive/Plan.md)"},
                      {"Other/page.md", "[p](Notes/Plan.md)", "[p](Archive/Plan.md)"},
                      {"Other/page.md", "[p](/Notes/Plan.md)", "[p](/Archive/Plan.md)"},
                      {"root.md", "[p](Notes/Plan.md#goals \"title\")", "[p](Archive/Plan.md#goals \"title\")"},
                      {"root.md", "[p]( <Notes/Plan.md#g> )", "[p]( <Archive/Plan.md#g> )"},
                      {"root.md", "[p](Notes/x/../Plan.md)", "[p](Archive/Plan.md)"},
                      {"root.md", "[a](Notes/Plan.md) [b](#x) [c](https://x/Notes/Plan.md)",
                       "[a](Archive/Plan.md) [b](#x) [c](https://x/Notes/Plan.md)"},
                      {"root.md", "[p](C:/Notes/Plan.md) [q](Missing.md) [r]()", std::nullopt},
                      {"Notes/index.md", "[p](../../Plan.md)", std::nullopt},
                      {"root.md", "](Notes/Plan.md) no bracket before", std::nullopt},
                      {"root.md", "[p](Notes/Plan.md no closing parenthesis", std::nullopt},
                      {"root.md", "`[p](Notes/Plan.md)`", std::nullopt},
                      {"root.md", "[p](<Notes/Plan.md>", std::nullopt},
                  });
}

TEST(MarkdownLinks, ThePageItselfMoves) {
  const LinkRewriter rewriter("", {"A/B/page.md", "A/C/x.md", "A/B/x.md", "A/B/sub/y.md"},
                              {{"A/B/page.md", "A/page.md"}});
  // The targets stay where they are, but the folder they are counted from changes: "../C/x.md"
  // seen from A/B is A/C/x.md, which from A is "C/x.md". A leading "./" is kept. Destinations
  // counted from the root do not depend on the page and stay.
  check(rewriter, {
                      {"A/B/page.md", "[x](../C/x.md)", "[x](C/x.md)"},
                      {"A/B/page.md", "[x](./x.md)", "[x](./B/x.md)"},
                      {"A/B/page.md", "[y](sub/y.md)", "[y](B/sub/y.md)"},
                      {"A/B/page.md", "[x](/A/C/x.md) [v](A/C/x.md)", std::nullopt},
                  });
  // Page and target move together, so the old text is resolved from the old folder (A, giving
  // top.md) and the new one written from the new folder (A/B, giving "./top.md").
  const LinkRewriter deeper("", {"top.md", "A/page.md"}, {{"top.md", "A/B/top.md"}, {"A/page.md", "A/B/page.md"}});
  check(deeper, {{"A/page.md", "[t](./../top.md)", "[t](./top.md)"}});
  // Only the page moves here. The new path has to climb two folders, and the "./" is dropped in
  // front of "..".
  const LinkRewriter up("", {"top.md", "A/page.md"}, {{"A/page.md", "A/B/page.md"}});
  check(up, {{"A/page.md", "[t](./../top.md)", "[t](../../top.md)"}});
}

TEST(MarkdownLinks, EscapesAreKeptInTheirStyle) {
  const LinkRewriter rewriter("", {"My Notes/x.md", "Café/é.md", "a(1).md", "root.md"},
                              {{"My Notes/x.md", "Other Notes/x.md"},
                               {"Café/é.md", "Été/é.md"},
                               {"a(1).md", "b (2).md"}});
  // A link with percent escapes gets a new path with escapes, and one that holds "é" as a letter
  // keeps letters. In a bare link a space must still become %20, while the balanced "(2)" may
  // stay. "Caf%C3" does not decode to the name of a file, so that link is not touched.
  check(rewriter, {
                      {"root.md", "[x](My%20Notes/x.md#top)", "[x](Other%20Notes/x.md#top)"},
                      {"root.md", "[x](<My Notes/x.md>)", "[x](<Other Notes/x.md>)"},
                      {"root.md", "[e](Caf%C3%A9/%C3%A9.md)", "[e](%C3%89t%C3%A9/%C3%A9.md)"},
                      {"root.md", "[e](Café/é.md)", "[e](Été/é.md)"},
                      {"root.md", "[a](a(1).md)", "[a](b%20(2).md)"},
                      {"root.md", "[bad](Caf%C3/x.md)", std::nullopt},
                  });
}

TEST(MarkdownLinks, ANewNameThatWouldEndOrSplitTheLinkIsEscaped) {
  // A bare link written without escapes still reaches a page whose new name holds "#", "%",
  // an unbalanced parenthesis or a backslash.
  const LinkRewriter rewriter("", {"a.md", "b.md", "c.md", "d.md", "root.md"},
                              {{"a.md", "Q&A #3.md"}, {"b.md", "100% (v2.md"}, {"c.md", "x\\y <z>.md"},
                               {"d.md", "A&amp;B &#1;.md"}});
  // Without the escapes "#" would start a fragment, "%" an escape, and the lone "(" would keep the
  // link from closing. Inside angle brackets the name stays readable, with a backslash before "<",
  // ">" and "\". The "&" of "Q&A" starts no reference and needs nothing, unlike that of "A&amp;B".
  check(rewriter, {
                      {"root.md", "[a](a.md#top)", "[a](Q&A%20%233.md#top)"},
                      {"root.md", "[b](b.md)", "[b](100%25%20%28v2.md)"},
                      {"root.md", "[c](c.md)", "[c](x%5Cy%20%3Cz%3E.md)"},
                      {"root.md", "[a](<a.md>)", "[a](<Q&A #3.md>)"},
                      {"root.md", "[c](<c.md>)", "[c](<x\\\\y \\<z\\>.md>)"},
                      // "&" that would start a character reference.
                      {"root.md", "[d](d.md)", "[d](A%26amp;B%20%26%231;.md)"},
                      {"root.md", "[d](<d.md>)", "[d](<A\\&amp;B \\&#1;.md>)"},
                  });
}

TEST(Rewrite, NamesWrittenComposedOrDecomposedAlike) {
  // Paths are stored in NFC; a page may hold the same name decomposed (e + U+0300 ...).
  const std::string composed = "Cr\u00e8me br\u00fbl\u00e9e";
  // The same name in other bytes: the accents follow their letters as separate code points, so a
  // plain comparison of strings would not match the stored path.
  const std::string decomposed = "Cre\u0300me bru\u0302le\u0301e";
  const LinkRewriter rewriter("", {composed + ".md", "Desserts/" + composed + ".md", "x.md"},
                              {{composed + ".md", "Tarte Tatin.md"}});
  for (const std::string& name : {composed, decomposed}) {
    SCOPED_TRACE(name == composed ? "NFC" : "NFD");
    // The name by itself is also the full path of the page at the root, so the link follows that
    // page although Desserts holds another of the same name. The link that spells out Desserts
    // names the page that did not move and stays.
    check(rewriter, {
                        {"x.md", "[[" + name + "]]", "[[Tarte Tatin]]"},
                        {"x.md", "[[" + name + ".md#Sugar|the cream]]", "[[Tarte Tatin.md#Sugar|the cream]]"},
                        {"x.md", "[c](<" + name + ".md>)", "[c](<Tarte Tatin.md>)"},
                        {"x.md", "[c](" + codec::percent_encode(name) + ".md)", "[c](Tarte%20Tatin.md)"},
                        {"x.md", "[[Desserts/" + name + "]]", std::nullopt},
                    });
  }
}

TEST(Rewrite, WikiAndMarkdownEditsOnOneLineAndOverlaps) {
  const LinkRewriter rewriter("", {"Notes/Plan.md", "x.md"}, {{"Notes/Plan.md", "Archive/Plan.md"}});
  // The new text is longer than the old, so the later edits on the line must still land at their
  // original positions.
  check(rewriter, {
                      {"x.md", "[[Notes/Plan]] then [p](Notes/Plan.md) and [[Notes/Plan]]",
                       "[[Archive/Plan]] then [p](Archive/Plan.md) and [[Archive/Plan]]"},
                      // One range seen by both passes is changed once, by the wiki pass.
                      {"x.md", "[[Notes/Plan]](Notes/Plan.md)", "[[Archive/Plan]](Archive/Plan.md)"},
                  });
}

// The edits come unsorted, with positions that refer to the original line. By start, "A" replaces
// 0 to 1 and "B" 1 to 3; the edit from 2 to 4 begins inside that one and is dropped. "d" is
// copied, "E" replaces 4 to 5 and "f" is copied. Of the two edits that start at 0, the one listed
// first, which is also the shorter, is kept.
TEST(ApplyLineEdits, OrderAndOverlaps) {
  // An edit starting where the last one ended is adjacent, not overlapping.
  EXPECT_EQ(apply_line_edits("abcdef", {{4, 5, "E"}, {0, 1, "A"}, {0, 2, "dropped"}, {1, 3, "B"}, {2, 4, "dropped"}}),
            "ABdEf");
}

TEST(Paths, RelativeAndResolve) {
  EXPECT_EQ(relative_path("A/B", "A/C/x.md"), "../C/x.md");
  EXPECT_EQ(relative_path("", "A/x.md"), "A/x.md");
  EXPECT_EQ(relative_path("A", "A/x.md"), "x.md");
  // The first argument is taken as a folder, whatever it looks like, and the last part of the
  // target is not counted as shared. That is why equal paths give "../x.md" and not an empty path.
  EXPECT_EQ(relative_path("A/x.md", "A/x.md"), "../x.md");
  EXPECT_EQ(relative_path("A/B", "A"), "../../A");
  EXPECT_EQ(resolve_path("A/B", "../C/./x.md"), "A/C/x.md");
  // From A, one ".." reaches the root and the second would leave the vault, so there is no path.
  EXPECT_EQ(resolve_path("A", "../../x.md"), std::nullopt);
  // This lands on the root itself, which has no path to name a file with; the result is none and
  // not an empty string.
  EXPECT_EQ(resolve_path("A", ".."), std::nullopt);
  // Empty parts from doubled or trailing slashes are dropped.
  EXPECT_EQ(resolve_path("", "a//b/"), "a/b");
}

TEST(Paths, MovesForRename) {
  // "Notes" is listed as a file here, so the rename is that of a single file and the paths
  // beginning with "Notes/" are not moved along.
  const std::vector<std::string> files = {"Notes/a.md", "Notes/sub/b.md", "Notesx/c.md", "Notes"};
  EXPECT_EQ(moves_for_rename(files, "Notes", "Archive/Notes"),
            (std::vector<Move>{{"Notes", "Archive/Notes"}}));
  const std::vector<std::string> folder = {"Notes/a.md", "Notes/sub/b.md", "Notesx/c.md"};
  // With no file of that name, "Notes" is a folder and all the files below it move, at any depth,
  // with the rest of their path kept. The match includes the slash, which keeps Notesx/c.md out.
  EXPECT_EQ(moves_for_rename(folder, "Notes", "Archive/Notes"),
            (std::vector<Move>{{"Notes/a.md", "Archive/Notes/a.md"}, {"Notes/sub/b.md", "Archive/Notes/sub/b.md"}}));
  EXPECT_EQ(moves_for_rename(folder, "Notes/a.md", "b.md"), (std::vector<Move>{{"Notes/a.md", "b.md"}}));
  // A name that is neither a file nor a folder with files gives no moves.
  EXPECT_TRUE(moves_for_rename(folder, "Nothing", "x").empty());
}

TEST(Paths, PageAndTextPages) {
  EXPECT_TRUE(is_page_path("a.md"));
  EXPECT_TRUE(is_page_path("Notes/a.md"));
  // There must be a name before the extension, and no part of the path may start with a dot. The
  // extension is matched with its case, so "a.MD" is no page.
  EXPECT_FALSE(is_page_path(".md"));
  EXPECT_FALSE(is_page_path(".nimbrel/a.md"));
  EXPECT_FALSE(is_page_path("Notes/.a.md"));
  EXPECT_FALSE(is_page_path("a.MD"));
  EXPECT_FALSE(is_page_path("md"));

  // This check is wider: it takes ".txt" as well as ".md" and ignores their case, but it also
  // wants a name before the extension.
  EXPECT_TRUE(is_text_page("Plan.MD"));
  EXPECT_TRUE(is_text_page("x/notes.Txt"));
  EXPECT_FALSE(is_text_page(".md"));
  EXPECT_FALSE(is_text_page("x/.txt"));
  EXPECT_FALSE(is_text_page("a.markdown"));
  EXPECT_FALSE(is_text_page("md"));
}

}  // namespace
}  // namespace nimbrel::markdown
