// Front matter blocks: fields, key order, and the keys a line scan still finds when the
// YAML does not read.
#include <gtest/gtest.h>

#include "libs/markdown/front_matter.h"
#include "libs/markdown/parsed_page.h"
#include "platform/yaml/reader.h"

namespace nimbrel::markdown {
namespace {

// Splits a literal the way a caller would hand over a block's lines. Empty text gives no lines at
// all, while a trailing newline gives a last empty line: "\n\t\n" becomes "", "\t" and "". The
// results are views, so the text must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  for (std::size_t start = 0;;) {
    const std::size_t nl = text.find('\n', start);
    // On the last line nl is npos. The count is then still far larger than what is left, and
    // substr cuts it at the end of the text.
    lines.push_back(text.substr(start, nl - start));
    if (nl == std::string_view::npos) return lines;
    start = nl + 1;
  }
}

TEST(ParseFrontMatter, EmptyOrBlankBlock) {
  for (std::string_view text : {"", " ", "\n\t\n"}) {
    const FrontMatter fm = parse_front_matter(lines_of(text));
    EXPECT_TRUE(fm.fields.empty());
    EXPECT_TRUE(fm.keys.empty());
    EXPECT_FALSE(fm.error);
  }
}

TEST(ParseFrontMatter, FieldsAndKeyOrder) {
  const FrontMatter fm = parse_front_matter(lines_of("title: A\ntags: [x, y]\ncount: 3"));
  EXPECT_EQ(fm.keys, (std::vector<std::string>{"title", "tags", "count"}));
  EXPECT_FALSE(fm.error);
  // The JSON object sorts its keys, so "count" comes first here. The order in which the page wrote
  // them survives only in `keys`.
  EXPECT_EQ(nlohmann::json(fm.fields).dump(), R"({"count":3,"tags":["x","y"],"title":"A"})");
}

TEST(ParseFrontMatter, ValuesAndKeyTexts) {
  struct Case {
    const char* yaml;
    std::vector<std::string> keys;
    const char* fields;  // compact JSON
  };
  // Keys of any YAML type become text, and two keys may then be the same: 1 and "1" are both
  // listed in `keys`, while the field keeps the later value, "b". An infinite number is kept as
  // text when it is a key but turns into null as a value, because JSON has no number for it.
  const Case cases[] = {
      {"1: one\ntrue: yes\n~: none", {"1", "true", "null"}, R"({"1":"one","null":"none","true":"yes"})"},
      {"? [a, b]\n: 1", {R"(["a","b"])"}, R"({"[\"a\",\"b\"]":1})"},
      {"n: .inf\nm: {b: 1, a: 2}", {"n", "m"}, R"({"m":{"a":2,"b":1},"n":null})"},
      {"d: !date 2024-05-01", {"d"}, R"({"d":"2024-05-01"})"},
      {"big: 18446744073709551615\nneg: -3\nf: 1.5", {"big", "neg", "f"},
       R"({"big":18446744073709551615,"f":1.5,"neg":-3})"},
      {"1.0: a\n.nan: b\n-.inf: c", {"1.0", ".nan", "-.inf"}, R"({"-.inf":"c",".nan":"b","1.0":"a"})"},
      {"1: a\n\"1\": b", {"1", "1"}, R"({"1":"b"})"},
      {"m: {1: x, \"1\": y}", {"m"}, R"({"m":{"1":"y"}})"},
      {"l: [{k: v}, ~, true]", {"l"}, R"({"l":[{"k":"v"},null,true]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    const FrontMatter fm = parse_front_matter(lines_of(c.yaml));
    // The message after << is evaluated only when the expectation fails, so the error is
    // dereferenced only when there is one.
    EXPECT_FALSE(fm.error) << *fm.error;
    EXPECT_EQ(fm.keys, c.keys);
    EXPECT_EQ(nlohmann::json(fm.fields).dump(), c.fields);
  }
}

TEST(ParseFrontMatter, FailuresKeepTheScannedKeys) {
  struct Case {
    const char* yaml;
    std::vector<std::string> keys;
    // None accepts any message that is not empty, for errors whose wording comes from the YAML
    // reader.
    std::optional<std::string> error;  // when the text is known
  };
  // The keys come from looking at single lines, so they do not depend on the YAML being valid:
  // "title: [unclosed" still gives "title". Indented lines, comments, "---", "..." and a line with
  // nothing before its colon add no key.
  const Case cases[] = {
      {"# just a comment", {}, "EOF while parsing a value"},
      {"- a\n- b", {}, "frontmatter is not a mapping"},
      {"just text", {}, "frontmatter is not a mapping"},
      {"!tagged\na: 1", {"a"}, "frontmatter is not a mapping"},
      {"title: [unclosed\narea: Home", {"title", "area"}, std::nullopt},
      {"\"quoted key\": 1\n'it''s': 1\nbad: [", {"quoted key", "it's", "bad"}, std::nullopt},
      {"at: 10:30\na:b: c\n  nested: 1\n# c: d\n---\n...\n: empty\nx: {", {"at", "a:b", "x"}, std::nullopt},
      {"a: 1\n---\nb: 2", {"a", "b"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    const FrontMatter fm = parse_front_matter(lines_of(c.yaml));
    ASSERT_TRUE(fm.error);
    EXPECT_FALSE(fm.error->empty());
    if (c.error) {
      EXPECT_EQ(*fm.error, *c.error);
    }
    // A failure leaves no partial fields, even when the first lines could be read by themselves.
    EXPECT_TRUE(fm.fields.empty());
    EXPECT_EQ(fm.keys, c.keys);
  }
}

// Each list holds nine copies of the one above: 9^8 strings from 400 bytes.
constexpr std::string_view nested_aliases =
    "title: Laughs\n"
    "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n"
    "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
    "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
    "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
    "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
    "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
    "g: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f]\n"
    "h: &h [*g, *g, *g, *g, *g, *g, *g, *g, *g]\n"
    "i: &i [*h, *h, *h, *h, *h, *h, *h, *h, *h]";

// The first list stands for 9 strings, the second for 81 and the sixth for 531441, so expansion
// has to stop at the budget instead of building the whole value. The keys are still found, since
// the scan does not follow aliases.
TEST(ParseFrontMatter, AliasesPastTheBudgetFallBackToTheLineScan) {
  const FrontMatter fm = parse_front_matter(lines_of(nested_aliases));
  ASSERT_TRUE(fm.error);
  EXPECT_TRUE(fm.error->starts_with("aliases expand to more than 100000 nodes at line ")) << *fm.error;
  EXPECT_TRUE(fm.fields.empty());
  EXPECT_EQ(fm.keys, (std::vector<std::string>{"title", "a", "b", "c", "d", "e", "f", "g", "h", "i"}));

  // The page around it still parses.
  const ParsedPage page = parse_markdown("---\n" + std::string(nested_aliases) + "\n---\n# Body #tag\n");
  // The page has an extra "---" line in front, yet the message must be equal, so the line number
  // in it counts from the start of the block and not of the page.
  EXPECT_EQ(page.front_matter_error, fm.error);
  EXPECT_EQ(page.front_matter, JsonObject{});
  EXPECT_EQ(page.front_matter_keys, fm.keys);
  ASSERT_EQ(page.headings.size(), 1u);
  EXPECT_EQ(page.headings[0].line, 13u);
  EXPECT_EQ(page.tags, (std::vector<std::string>{"tag"}));
}

TEST(ParseFrontMatter, AFewAliasesRead) {
  const FrontMatter fm = parse_front_matter(lines_of(
      "defaults: &d {area: Home, tags: [a, b]}\n"
      "first: *d\n"
      "second: [*d, *d]\n"
      "name: &n Ann\n"
      "owner: *n"));
  EXPECT_FALSE(fm.error) << *fm.error;
  // The outer braces make an object because both elements are pairs that start with a string;
  // {"a", "b"} holds plain strings and stays an array.
  const nlohmann::json d = {{"area", "Home"}, {"tags", {"a", "b"}}};
  EXPECT_EQ(nlohmann::json(fm.fields),
            (nlohmann::json{{"defaults", d}, {"first", d}, {"second", {d, d}}, {"name", "Ann"}, {"owner", "Ann"}}));
}

TEST(FrontMatterLineKey, Table) {
  struct Case {
    std::string_view line;
    std::optional<std::string> key;
  };
  // A colon ends the key only before white space or the end of the line, so "a:b: c" gives "a:b"
  // and "a:b" gives none. After a quoted key a space may precede the colon but a tab may not.
  // Double quotes resolve backslash escapes; single quotes keep backslashes and read '' as one
  // quote.
  const Case cases[] = {
      {"title: A", "title"},
      {"title:", "title"},
      {"title:\tA", "title"},
      {"url: http://x", "url"},
      {"a:b", std::nullopt},
      {"a:b: c", "a:b"},
      {"  indented: 1", std::nullopt},
      {"\u3000wide: 1", std::nullopt},
      {"# c: 1", std::nullopt},
      {"- item: 1", std::nullopt},
      {"---", std::nullopt},
      {"...  ", std::nullopt},
      {"", std::nullopt},
      {" : x", std::nullopt},
      {"\"q\\\"k\\n\\t\\\\\" : 1", "q\"k\n\t\\"},
      {"\"\": 1", ""},
      {"\"a\"\t: 1", std::nullopt},
      {"\"a\":b", std::nullopt},
      {"\"unclosed: 1", std::nullopt},
      {"\"ends in backslash\\", std::nullopt},
      {"'it''s': 1", "it's"},
      {"'back\\slash': 1", "back\\slash"},
      {"\"\\é\": 1", "é"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Comparing optionals keeps the empty key of "\"\": 1" apart from a line that has no key.
    EXPECT_EQ(front_matter_line_key(c.line), c.key);
  }
}

// The rest is returned untouched, with the space before the colon, so deciding whether a colon may
// follow is left to the code that gets it.
TEST(ParseQuotedKey, RestStartsAfterTheClosingQuote) {
  const auto parsed = parse_quoted_key("\"a b\" : rest", '"');
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first, "a b");
  EXPECT_EQ(parsed->second, " : rest");
}

TEST(YamlValueText, Scalars) {
  struct Case {
    const char* yaml;
    std::string text;
  };
  // Scalars give their plain text without JSON quotes, and lists and mappings give compact JSON.
  // The long number is the largest unsigned 64-bit value and must not be rounded through a double.
  const Case cases[] = {
      {"~", "null"},      {"true", "true"}, {"-12", "-12"}, {"18446744073709551615", "18446744073709551615"},
      {".nan", ".nan"},   {".inf", ".inf"}, {"-.inf", "-.inf"}, {"0.1", "0.1"},
      {"plain", "plain"}, {"[1, {a: b}]", R"([1,{"a":"b"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto value = yaml::parse_document(c.yaml);
    ASSERT_TRUE(value);
    EXPECT_EQ(yaml_value_text(*value), c.text);
  }
}

}  // namespace
}  // namespace nimbrel::markdown
