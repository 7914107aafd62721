/*
 * Pins the exact output of the capture text rules and of the item checks, comparing literal input
 * with literal expected text. Most tests walk a table of cases and print the input when one fails;
 * the rest call a rule directly. The expected strings include every line break, since pages are
 * built by joining pieces and a doubled or lost blank line is the likeliest slip. The notes, pages
 * and items are built in place, so the tests share no state and can run in any order.
 */
#include "app/capture/text_rules.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/capture/capture_source.h"

namespace nimbrel::app::capture {
namespace {

TEST(CaptureText, Stems) {
  const std::pair<std::string, std::string> cases[] = {
      {"Buy milk", "Buy milk"},
      {"  a\t\tb\nc ", "a b c"},
      {"???**", "capture"},
      {"a/b:c#d", "a b c d"},
      {std::string(100, 'x'), std::string(80, 'x')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(source_file_stem(in), out) << in;
  // Each emoji is four bytes of UTF-8 but two UTF-16 units, so 40 of the 50 fill the limit of 80
  // units and 160 bytes remain.
  std::string emoji;
  for (int i = 0; i < 50; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(source_file_stem(emoji), emoji.substr(0, 40 * 4));
}

// The second link has only an empty path segment and falls back to its host; %zz is no valid
// escape, so that link comes back whole.
TEST(CaptureText, TitlesFromLinks) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://example.org/blog/my-first_post.html", "my first post"},
      {"https://example.org/", "example.org"},
      {"https://example.org/a%zz", "https://example.org/a%zz"},
      {"not a url", "not a url"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(title_from_url(in), out) << in;
}

TEST(CaptureText, TrimsAndQuotes) {
  // The literals are split before b because a hex escape takes every hex digit that follows, and b
  // is one.
  EXPECT_EQ(trim_text("\xEF\xBB\xBF a\xC2\xA0" "b \xC2\xA0"), "a\xC2\xA0" "b");
  EXPECT_EQ(trim_text("\xC2\x85x"), "\xC2\x85x");  // U+0085 is not trimmed here
  EXPECT_EQ(quoted_text("a\"b\\c\n\x01\x7f"), "\"a\\\"b\\\\c\\n\\u0001\x7f\"");
  EXPECT_EQ(front_matter_value("https://x.org/a?b=c"), "https://x.org/a?b=c");
  // The line break forces the quoted form, which keeps the value on one line, so its --- cannot
  // end the front matter.
  EXPECT_EQ(front_matter_value("https://x.org/\n---\nevil: 1"), "\"https://x.org/\\n---\\nevil: 1\"");
  EXPECT_EQ(front_matter_value("-x"), "\"-x\"");
  EXPECT_EQ(page_link_target("Projects/Plan.MD"), "Projects/Plan");
}

TEST(CaptureText, BacklinksAndDailyEntries) {
  EXPECT_EQ(add_source_backlink("Page\n\n", "Sources/x.md"), "Page\n\nSources: [[Sources/x]]\n");
  // The spaces after [[a]] go before the comma is added.
  EXPECT_EQ(add_source_backlink("Page\nSources: [[a]]  \n", "Sources/x.md"), "Page\nSources: [[a]], [[Sources/x]]\n");
  // A reference that is already there is not added twice.
  EXPECT_EQ(add_source_backlink("Sources: [[Sources/x]]\n", "Sources/x.md"), "Sources: [[Sources/x]]\n");
  EXPECT_EQ(add_captured_entry("# D\n\n## Captured\n- A\n\n## Notes\nn\n", "- B"),
            "# D\n\n## Captured\n- A\n- B\n\n## Notes\nn\n");
  EXPECT_EQ(add_captured_entry("# D\n", "- B"), "# D\n\n## Captured\n\n- B\n");
  // An empty section gets a blank line between the heading and its first entry, the same layout as
  // a newly made section.
  EXPECT_EQ(add_captured_entry("# D\n\n## Captured\n", "- B"), "# D\n\n## Captured\n\n- B\n");
  EXPECT_EQ(fill_date_placeholder("# {{date}} {{date}}\n", "2025-03-02"), "# 2025-03-02 2025-03-02\n");
}

TEST(CaptureText, TheTextExamplePage) {
  SourcePage page;
  page.title = "Buy milk";
  page.tags = {"ideas"};
  page.captured = "2025-03-02";
  page.note = "read later";
  page.text = "Buy milk\nand bread";
  // Fields that are not set leave no line, except links, which is written as an empty list.
  EXPECT_EQ(source_page_text(page),
            "---\ntitle: \"Buy milk\"\ntags: [\"ideas\"]\ncaptured: 2025-03-02\nlinks: []\n---\n"
            "read later\n\nBuy milk\nand bread\n");
}

TEST(CaptureText, CaptureTitles) {
  EXPECT_EQ(capture_title(nlohmann::json::object(), " a:b/c "), "a b c");
  EXPECT_EQ(capture_title({{"text", "one two three four five six seven eight nine ten"}}, ""), "one two three four five six");
  // The note is not blank, so it wins over the fallback; its characters then all become spaces and
  // no word is left.
  EXPECT_EQ(capture_title(nlohmann::json::object(), "???"), "");
  EXPECT_EQ(capture_title("just text", ""), "capture");
  EXPECT_EQ(capture_title({{"url", "https://x.org/a"}}, ""), "https x.org a");
}

// The first message of a capture chat: note first, then the text, url or name of the item.
TEST(CaptureText, ChatMessages) {
  using nlohmann::json;
  struct Case {
    json item;
    std::string note, message;
  };
  // A text that is an empty string still counts as the content and hides the url, while null or a
  // number is passed over.
  const Case cases[] = {
      {{{"kind", "url"}, {"text", nullptr}, {"url", "https://x.org/a"}}, "  read this \n", "read this\n\nhttps://x.org/a"},
      {{{"kind", "text"}, {"text", ""}, {"url", "https://x.org/a"}}, " only the note ", "only the note"},
      {{{"kind", "file"}, {"path", "/in/01-r.pdf"}, {"name", "r.pdf"}}, "", "r.pdf"},
      {{{"kind", "text"}, {"text", "\u2003 body \n"}}, "", "body"},
      {{{"text", 5}, {"url", 7}}, " n ", "n"},
      {"just text", " the note ", "the note"},
      {json::array({"a"}), "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(note_then_content(c.note, chat_item_content(c.item)), c.message) << c.item.dump();
  }
}

TEST(CaptureItems, Checks) {
  const std::filesystem::path intake = "/data/intake";
  struct Case {
    SourceItem item;
    std::string error;
  };
  // An empty path and an absent one give different errors, and the intake directory itself is
  // refused like a path that leaves it through "..".
  const Case cases[] = {
      {{.kind = "URL"}, "an item is text, url or file, not URL"},
      {{.kind = "url", .url = "   "}, "a url item needs a url"},
      {{.kind = "file"}, "a file item needs a path"},
      {{.kind = "file", .path = "/etc/passwd"}, "a file item must come from the shell's intake"},
      {{.kind = "file", .path = "/data/intake/../x"}, "a file item must come from the shell's intake"},
      {{.kind = "file", .path = ""}, "a file item must come from the shell's intake"},
      {{.kind = "file", .path = "/data/intake"}, "a file item must come from the shell's intake"},
      {{.kind = "file", .path = "/data/intake/01-a.pdf"}, ""},
      {{.kind = "text"}, ""},
  };
  for (const auto& c : cases) {
    auto checked = check_item(c.item, intake);
    // Success is mapped to the empty string, so a case with an empty error expects the item to
    // pass.
    EXPECT_EQ(checked ? std::string() : checked.error().message(), c.error) << c.item.kind;
  }
  EXPECT_EQ(*check_item({.kind = "url", .url = " https://x.org "}, intake), "https://x.org");
  // The name a shared file had, without what intake put before it.
  EXPECT_EQ(intake_file_name("/data/intake/01HZX3Q7N7B0V5Y8K4W2C6M9AB-report.pdf"), "report.pdf");
  EXPECT_EQ(intake_file_name("/data/intake/not-a-ulid-report.pdf"), "not-a-ulid-report.pdf");
  // With nothing after the 26-character prefix and its dash, the name is kept whole rather than
  // cut to an empty one.
  EXPECT_EQ(intake_file_name("/data/intake/01HZX3Q7N7B0V5Y8K4W2C6M9AB-"), "01HZX3Q7N7B0V5Y8K4W2C6M9AB-");
  EXPECT_EQ(intake_file_name("/data/intake/"), std::nullopt);
}

}  // namespace
}  // namespace nimbrel::app::capture
