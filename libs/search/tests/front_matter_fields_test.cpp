/*
 * Checks how front matter becomes the text kept in the index: tags_json writes the tags as a JSON
 * array of strings, and front_matter_text gives one field as optional text. Most inputs go through
 * the Markdown parser first, so the expected values also depend on how it types YAML.
 */
#include <gtest/gtest.h>

#include <string>

#include "libs/markdown/parsed_page.h"
#include "libs/search/front_matter_fields.h"

namespace nimbrel::search {
namespace {

// Each yaml text must end with a newline, or the closing dashes would not start a line of their
// own.
std::optional<markdown::JsonObject> front_matter(const std::string& yaml) {
  return markdown::parse_markdown("---\n" + yaml + "---\nbody\n").front_matter;
}

TEST(FrontMatterFields, TagsBecomeAJsonArrayOfStrings) {
  struct Case {
    std::string yaml;
    std::string tags;
  };
  // A lone string is one tag and is not split at commas. Inside a list null is dropped, other
  // values are written as JSON text, and duplicates stay; a lone number gives no tags.
  for (const auto& c : std::vector<Case>{{"tags: a, b\n", R"(["a, b"])"},
                                         {"tags: [a, 1, null, {k: v}]\n", R"(["a","1","{\"k\":\"v\"}"])"},
                                         {"tags: 5\n", "[]"},
                                         {"tags:\n  - x\n  - x\n", R"(["x","x"])"},
                                         {"title: t\n", "[]"},
                                         {"tags: [\"日本\", \"a\\\"b\\\\c\"]\n", R"(["日本","a\"b\\c"])"}}) {
    EXPECT_EQ(tags_json(front_matter(c.yaml)), c.tags) << c.yaml;
  }
  EXPECT_EQ(tags_json(std::nullopt), "[]");
}

TEST(FrontMatterFields, ControlCharactersAreEscaped) {
  markdown::JsonObject fields;
  fields["tags"] = nlohmann::json::array({std::string("a\b\t\n\f\r\x01\x1f\x7f")});
  // JSON requires escapes only below 0x20, so 0x7f passes through as it is.
  EXPECT_EQ(tags_json(fields), "[\"a\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\"]");
}

TEST(FrontMatterFields, TextFieldsKeepStringsAndWriteOtherValuesAsJson) {
  const auto fm = front_matter("type: 3\narea: null\nupdated: 2024-05-01\nflag: true\nlist: [a, b]\n");
  EXPECT_EQ(front_matter_text(fm, "type"), "3");
  // A null field reads the same as a missing one.
  EXPECT_EQ(front_matter_text(fm, "area"), std::nullopt);
  EXPECT_EQ(front_matter_text(fm, "updated"), "2024-05-01");
  EXPECT_EQ(front_matter_text(fm, "flag"), "true");
  EXPECT_EQ(front_matter_text(fm, "list"), R"(["a","b"])");
  EXPECT_EQ(front_matter_text(fm, "missing"), std::nullopt);
  EXPECT_EQ(front_matter_text(std::nullopt, "type"), std::nullopt);
}

}  // namespace
}  // namespace nimbrel::search
