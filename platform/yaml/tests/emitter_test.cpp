// Writing values: the exact layout, when strings are quoted, and round trips
// through our reader and through PyYAML.
#include "platform/yaml/emitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/yaml/json_conversion.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/tests/print_value.h"
#include "testing/run_program.h"

namespace nimbrel::yaml {
namespace {

// A failed emit is reported here without ending the test; the caller goes on with an empty string,
// so its own comparison normally fails too.
std::string emitted(const Value& value) {
  auto text = emit(value);
  EXPECT_TRUE(text) << text.error().message();
  return text ? *text : std::string();
}

TEST(Emit, SettingsMappingOneLinePerKeyInTheGivenOrder) {
  Mapping calendar;
  calendar.append(Value("displayName"), Value("Personal"));
  calendar.append(Value("color"), Value("#3d6fb4"));
  // The colour is quoted because a plain scalar cannot begin with '#', which would start a
  // comment.
  EXPECT_EQ(emitted(Value(calendar)), "displayName: Personal\ncolor: '#3d6fb4'\n");

  Mapping work;
  work.append(Value("displayName"), Value("Work"));
  work.append(Value("color"), Value("#3d6fb4"));
  work.append(Value("timezone"), Value("Europe/Berlin"));
  work.append(Value("description"), Value());
  EXPECT_EQ(emitted(Value(work)),
            "displayName: Work\ncolor: '#3d6fb4'\ntimezone: Europe/Berlin\ndescription: null\n");

  // Keys out of alphabetical order show that the emitter does not sort them.
  Mapping reversed;
  reversed.append(Value("b"), Value(1));
  reversed.append(Value("a"), Value(2));
  EXPECT_EQ(emitted(Value(reversed)), "b: 1\na: 2\n");
}

TEST(Emit, BlockLayoutOfNestedValues) {
  // The input is mostly in flow style and the expected output in block style, so the layout comes
  // from the emitter and not from the source text. Empty collections keep [] and {}, as block
  // style has no way to write them.
  auto doc = parse_document(
      "name: x\nvaults: [A, B]\nnested: {k: [1, {m: n}], empty: {}}\nnone: []\n"
      "list: [[1, 2], {a: b, c: d}]\n");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(emitted(*doc),
            "name: x\n"
            "vaults:\n"
            "  - A\n"
            "  - B\n"
            "nested:\n"
            "  k:\n"
            "    - 1\n"
            "    - m: n\n"
            "  empty: {}\n"
            "none: []\n"
            "list:\n"
            "  - - 1\n"
            "    - 2\n"
            "  - a: b\n"
            "    c: d\n");
  EXPECT_EQ(emitted(Value(Sequence{})), "[]\n");
  EXPECT_EQ(emitted(Value(Mapping{})), "{}\n");
  EXPECT_EQ(emitted(Value("plain")), "plain\n");
  EXPECT_EQ(emitted(Value()), "null\n");
}

TEST(Emit, ScalarsOfEachKind) {
  // The two limits cover both ends of the integer range. 1.0 and 1e20 are expected with a decimal
  // point, since "1" would read back as an integer.
  const Sequence items = {Value(true),
                          Value(false),
                          Value(-7),
                          Value(42),
                          Value(std::numeric_limits<std::int64_t>::min()),
                          Value(std::numeric_limits<std::uint64_t>::max()),
                          Value(1.0),
                          Value(-0.5),
                          Value(1e20),
                          Value(std::numeric_limits<double>::infinity())};
  EXPECT_EQ(emitted(Value(items)),
            "- true\n- false\n- -7\n- 42\n- -9223372036854775808\n- 18446744073709551615\n"
            "- 1.0\n- -0.5\n- 1.0e+20\n- .inf\n");
}

TEST(NeedsQuotes, QuotesWhatWouldNotReadBackAsTheSameString) {
  // The first entries would resolve to null, a boolean or a number if left plain. "0777" and
  // "-012" are strings to our own reader but numbers to others. The rest would lose spaces or line
  // breaks, or start with or contain something that YAML reads as syntax.
  const std::string_view quoted[] = {
      "",     "true",  "False",  "null",     "NULL",         "~",
      "123",  "-5",    "+5",     "1.5",      ".5",           "1e3",
      "0x1f", "0o17",  ".inf",   "-.inf",    ".nan",         "0777",
      "-012", " lead", "trail ", " ",        "a\nb",         "\n",
      "a\tb", "a\rb",  "\x7f",   "\xc2\x85", "\xe2\x80\xa8", "\xef\xbb\xbfx",
      "a: b", "a:",    "key::",  "a #b",     "#3d6fb4",      "- x",
      "-",    "?",     "? x",    ":",        ": x",          ",a",
      "[a]",  "]",     "{a}",    "}",        "&anchor",      "*alias",
      "!tag", "|lit",  ">fold",  "'q",       "\"q",          "%dir",
      "@at",  "`tick", "---",    "--- x",    "...",          "...x",
  };
  // Position decides for many indicators: "- x", "a: b" and "a #b" need quotes, while "-x", "a:b"
  // and "a#b" stand in the plain list below.
  for (std::string_view s : quoted) EXPECT_TRUE(needs_quotes(s)) << "'" << s << "'";
  // clang-format off
  const std::string_view plain[] = {
      "Personal", "Europe/Berlin", "hello world", "it's", "a'b\"c", "a:b", "a#b", "a,b", "a]b",
      "a{b", "-x", "--x", "?x", ":x", "a  b", "a\\b", "é", "日本語", "http://x.y/z?q=1#f",
      // strings to a YAML 1.2 reader, though not all to a YAML 1.1 one
      "yes", "no", "on", "off", "y", "n", "1_000", "0b101", "1:20", "2001-12-14", "<<", "=",
      "-0o7", "0X1F", "nan",
  };
  // clang-format on
  for (std::string_view s : plain) EXPECT_FALSE(needs_quotes(s)) << "'" << s << "'";
}

TEST(Emit, QuoteStyle) {
  EXPECT_EQ(emitted(Value("it's true")), "it's true\n");
  // Inside single quotes a quote is written twice, so the text 'true' with its own quotes gets
  // three at each end.
  EXPECT_EQ(emitted(Value("'true'")), "'''true'''\n");
  EXPECT_EQ(emitted(Value(" x ")), "' x '\n");
  // Single quotes have no escapes, so text with a line break, a tab or a control character is
  // expected in double quotes.
  EXPECT_EQ(emitted(Value("a\nb")), "\"a\\nb\"\n");
  EXPECT_EQ(emitted(Value("tab\there \"q\" \\")), "\"tab\\there \\\"q\\\" \\\\\"\n");
  // The length is passed because the text starts with a zero byte, at which a C string would end.
  // The 11 bytes are three single ones, the two of U+0085 and three each for U+2028 and U+FEFF.
  EXPECT_EQ(emitted(Value(std::string("\x00\x1b\x7f\xc2\x85\xe2\x80\xa8\xef\xbb\xbf", 11))),
            "\"\\0\\e\\x7F\\x85\\L\\uFEFF\"\n");
}

// Strings that a careless writer leaves plain or mangles.
// clang-format off
const std::string_view tricky_strings[] = {
    "", " ", "  ", "true", "True", "FALSE", "null", "Null", "~", "123", "-1", "+1", "0", "1.5",
    "1.", ".5", "1e3", "1E-3", "0x10", "0o17", "0777", "00", ".inf", "-.Inf", ".NaN",
    "yes", "no", "on", "off", "y", "n", " lead", "trail ", " both ", "a: b", "a:", "a #b",
    "#comment", "- item", "-", "-x", "? q", "?x", ": v", ":x", "[a, b]", "{a: b}", "a,b", "a]b",
    "&a", "*a", "!t", "|", ">", "'", "''", "\"", "\"\"", "%", "@", "`", "---", "...", "--- x",
    "a\nb", "\n", "a\n", "\nb", "a\r\nb", "\t", "a\tb", "\\", "\\n", "it's", "say \"hi\"",
    "é", "日本語", "emoji \xf0\x9f\x98\x80", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9",
    "\xef\xbb\xbf", "\x7f", std::string_view("\x00", 1), "\x01\x02", "a  b", "a   ",
    "http://x.y/z?q=1#f", "<<", "=", "1_000", "1:20", "2001-12-14", "#3d6fb4",
};
// clang-format on

TEST(Emit, TrickyStringsReadBackTheSameAsValuesAndKeys) {
  // Each string is tried as a sequence item, a mapping value, a mapping key and an item of a
  // nested sequence, since what has to be quoted can depend on the place. The list must not
  // contain "value": the mapping would then hold that key twice and the reader would refuse it.
  for (std::string_view s : tricky_strings) {
    Mapping map;
    map.append(Value("value"), Value(s));
    map.append(Value(s), Value("key"));
    const Value original(Sequence{Value(s), Value(map), Value(Sequence{Value(s)})});
    const std::string text = emitted(original);
    auto back = parse_document(text);
    // Text that does not parse ends the whole test here, because the next line dereferences the
    // result; a mere difference lets the loop go on to the next string.
    ASSERT_TRUE(back) << "'" << s << "' gave\n" << text << back.error().message();
    EXPECT_EQ(*back, original) << "'" << s << "' gave\n" << text;
  }
}

TEST(Emit, StructuresReadBackTheSame) {
  // The numbers include both integer limits, the smallest subnormal and the largest finite double.
  // The later entries cover tags on collections and scalars, collections as keys, and keys that
  // are not strings.
  const std::string_view documents[] = {
      "a: {b: [1, 2, {c: d}], e: []}\n",
      "[[1, [2, 3]], {a: b, c: [x]}, [], {}]\n",
      "[-9223372036854775808, 18446744073709551615, 0.1, -0.0, 5e-324, 1.7976931348623157e308, "
      "-.inf, true, ~]\n",
      "!foo {a: 1}\n",
      "a: !foo {b: 1}\nc: !bar [x]\nd: !baz ''\ne: !<tag:example.com,2024:x> 5\nf: !!binary aGk=\n",
      "? [a, b]\n: 1\n? {k: v}\n: [x, y]\n? !t [z]\n: w\n",
      "1: one\ntrue: yes\n~: none\n1.5: f\n",
  };
  for (std::string_view document : documents) {
    auto original = parse_document(document);
    ASSERT_TRUE(original) << document << original.error().message();
    const std::string text = emitted(*original);
    auto back = parse_document(text);
    ASSERT_TRUE(back) << document << " gave\n" << text << back.error().message();
    EXPECT_EQ(*back, *original) << document << " gave\n" << text;
  }
  // NaN is unequal to itself, so it cannot go through the equality check above and is tested by
  // kind and isnan.
  auto nan = parse_document(emitted(Value(std::numeric_limits<double>::quiet_NaN())));
  ASSERT_TRUE(nan);
  EXPECT_TRUE(nan->is_float() && std::isnan(*nan->as_double()));
}

TEST(Emit, LongKeysUseTheExplicitForm) {
  // YAML limits a key written without "?" to 1024 characters; 1500 is well past that.
  const std::string key(1500, 'k');
  Mapping map;
  map.append(Value(key), Value(1));
  const std::string text = emitted(Value(map));
  EXPECT_TRUE(text.starts_with("? k"));
  EXPECT_EQ(parse_document(text), Value(map));
}

TEST(Emit, RefusesWhatYamlCannotCarry) {
  // In order: a byte that UTF-8 never uses, an overlong form of zero, a surrogate, a bad byte in a
  // mapping key, and a three-byte character cut short inside a sequence. The last two show that
  // keys and nested items are checked as well.
  for (const Value& bad :
       {Value(std::string("bad \xff byte")), Value(std::string("\xc0\x80")),
        Value(std::string("\xed\xa0\x80")), Value(Mapping{{Value(std::string("\xfe")), Value(1)}}),
        Value(Sequence{Value(1), Value(std::string("cut \xe2\x82"))})}) {
    auto text = emit(bad);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind, YamlErrorKind::unrepresentable);
    EXPECT_EQ(text.error().reason, "a string is not valid UTF-8");
  }
  // The text is fine here, so the refusal can only come from the space in the tag.
  Value tagged("x");
  tagged.set_tag("has space");
  EXPECT_FALSE(emit(tagged));
}

// A second reader: PyYAML reads YAML 1.1, so it only sees strings and numbers
// whose meaning is the same in 1.1 and 1.2 (no yes/no, 1_000, 1:20, dates...).
TEST(Emit, PyYamlReadsTheSameValues) {
  const auto have_pyyaml = nimbrel::testing::run_program(
      {"python3", "-c", "import yaml"}, {.error_output = nimbrel::testing::ErrorOutput::discard});
  // Covers both a python3 that could not be run and one whose import failed with a nonzero exit
  // code; either skips the test instead of failing it.
  if (!have_pyyaml || have_pyyaml->exit_code != 0) {
    GTEST_SKIP() << "python3 with the yaml module is not installed";
  }
  nlohmann::json expected = nlohmann::json::array();
  for (std::string_view s : tricky_strings) {
    // These are left unquoted by the emitter, as the plain list of the NeedsQuotes test shows, and
    // PyYAML would give 1:20 as the integer 80 and 2001-12-14 as a date. A string added to
    // tricky_strings that 1.1 reads differently has to be excluded here too.
    if (s == "yes" || s == "no" || s == "on" || s == "off" || s == "y" || s == "n" ||
        s == "1_000" || s == "1:20" || s == "2001-12-14" || s == "<<" || s == "=") {
      continue;
    }
    expected.push_back(std::string(s));
    // nlohmann makes an object of a braced list when each element is a pair that starts with a
    // string, which holds for this one and the larger one below.
    expected.push_back({{std::string(s), "key"}, {"value", std::string(s)}});
  }
  // PyYAML takes a number with an exponent for a float only if it has a decimal point, so "exp"
  // and "tiny" would come back as strings if the emitter wrote 1e+20 or 5e-324.
  expected.push_back({{"int", -42},
                      {"big", 18446744073709551615ull},
                      {"float", 0.1},
                      {"exp", 1e20},
                      {"tiny", 5e-324},
                      {"negzero", -0.0},
                      {"null", nullptr},
                      {"bool", false},
                      {"nested", {{"list", {1, "two", {{"x", {}}}}}}}});
  auto value = from_json(expected);
  ASSERT_TRUE(value);
  const std::string text = emitted(*value);

  // Bytes in and out, so that no locale setting touches the text.
  const auto output = nimbrel::testing::program_output(
      {"python3", "-c",
       "import sys, json, yaml; "
       "sys.stdout.buffer.write(json.dumps(yaml.safe_load(sys.stdin.buffer), ensure_ascii=False).encode('utf-8'))"},
      {.input = text});
  ASSERT_TRUE(output) << text;
  // PyYAML's result comes back as JSON, so both sides are compared as nlohmann values.
  const nlohmann::json read = nlohmann::json::parse(*output);
  // Has to stop the test on a mismatch, since the loop indexes `read` by the length of `expected`
  // and operator[] on a const array does not check its bounds.
  ASSERT_EQ(read.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Numbers compare by value here, so a 1 parsed as unsigned equals the signed 1 built above.
    EXPECT_EQ(read[i], expected[i]) << i << ": " << expected[i].dump();
  }
}

}  // namespace
}  // namespace nimbrel::yaml
