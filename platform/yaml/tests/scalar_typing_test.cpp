// Typing of scalars by the YAML 1.2 core schema.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/yaml/reader.h"
#include "platform/yaml/scalar.h"
#include "platform/yaml/tests/print_value.h"

namespace nimbrel::yaml {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// The expected Value fixes the kind as well as the number: an integer 1 and a float 1.0 are
// different values.
struct PlainCase {
  std::string_view text;
  Value expected;
};

TEST(PlainScalarTyping, CoreSchemaForms) {
  // Integers use the signed 64-bit range first, then the unsigned one; 2^64, one past the largest
  // unsigned value, becomes a float. Floats too large turn into infinity and those too small into
  // 0.0, without an error. Prefixes select the base: 0o17 is 8 + 7 = 15 and 0x1f is 16 + 15 = 31.
  // A leading zero is accepted in the float 00.5, though 00 alone is a string.
  const PlainCase cases[] = {
      // null
      {"", Value()},
      {"~", Value()},
      {"null", Value()},
      {"Null", Value()},
      {"NULL", Value()},
      // booleans
      {"true", Value(true)},
      {"True", Value(true)},
      {"TRUE", Value(true)},
      {"false", Value(false)},
      {"False", Value(false)},
      {"FALSE", Value(false)},
      // integers
      {"0", Value(0)},
      {"-0", Value(0)},
      {"42", Value(42)},
      {"+42", Value(42)},
      {"-42", Value(-42)},
      {"0o17", Value(15)},
      {"0o0", Value(0)},
      {"0x1f", Value(31)},
      {"0x1F", Value(31)},
      {"0xFFFFFFFFFFFFFFFF", Value(std::numeric_limits<std::uint64_t>::max())},
      {"9223372036854775807", Value(std::numeric_limits<std::int64_t>::max())},
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
      // beyond 64 bits: the nearest float
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"0x10000000000000000", Value(18446744073709551616.0)},
      // floats
      {"1.5", Value(1.5)},
      {"-1.5", Value(-1.5)},
      {"+1.5", Value(1.5)},
      {"1.", Value(1.0)},
      {".5", Value(0.5)},
      {"-.5", Value(-0.5)},
      {"1e3", Value(1000.0)},
      {"1E3", Value(1000.0)},
      {"1.5e-3", Value(0.0015)},
      {"2.5E+2", Value(250.0)},
      {"00.5", Value(0.5)},
      {"1e400", Value(inf)},
      {"-1e400", Value(-inf)},
      {"1e-400", Value(0.0)},
      {".inf", Value(inf)},
      {".Inf", Value(inf)},
      {".INF", Value(inf)},
      {"+.inf", Value(inf)},
      {"-.inf", Value(-inf)},
      {"-.Inf", Value(-inf)},
      // everything else is a string
      {"hello", Value("hello")},
      {"a b", Value("a b")},
  };
  for (const PlainCase& c : cases) {
    EXPECT_EQ(resolve_plain_scalar(c.text), c.expected) << "'" << c.text << "'";
  }
}

// NaN forms are kept out of the table above because a NaN is not equal to itself, so the check
// needs isnan.
TEST(PlainScalarTyping, NanForms) {
  for (std::string_view text : {".nan", ".NaN", ".NAN"}) {
    const Value v = resolve_plain_scalar(text);
    ASSERT_TRUE(v.is_float()) << text;
    EXPECT_TRUE(std::isnan(*v.as_double())) << text;
  }
}

// YAML 1.1 forms and near misses of the core forms: all strings. yaml-cpp's own
// converters take yes/on/y as true and 0777 as octal 511.
TEST(PlainScalarTyping, OtherFormsStayStrings) {
  // clang-format off
  const std::string_view strings[] = {
      "yes", "no", "on", "off", "y", "n", "Yes", "NO", "On", "OFF", "Y", "N",
      "tRUE", "nULL", "NuLL", "None", "nil",
      "0777", "-0777", "+012", "00",          // leading zeros: the schemas disagree
      "0b101", "0B101", "0X1F", "0O17",       // other bases, upper-case prefixes
      "-0x10", "+0x10", "-0o7", "0x", "0o", "0o8", "0xg",
      "1_000", "1,000", "1:20", "190:20:30",  // YAML 1.1 separators and sexagesimals
      "2001-12-14", "2001-12-14t21:59:43.10-05:00",
      ".", "-", "+", "e5", "1e", "1e+", "1.5.2", "1e3.5", "- 1", "1 ",
      "nan", "inf", "-inf", "NaN", "-.nan", "+.nan", ".nAn", ".iNf",
      "=", "<<", "~~",
  };
  // clang-format on
  for (std::string_view text : strings) {
    // The string must be the input unchanged, including the space at the end of "1 ".
    EXPECT_EQ(resolve_plain_scalar(text), Value(text)) << "'" << text << "'";
  }
}

TEST(ScalarTyping, QuotedScalarsAreAlwaysStrings) {
  // Any quoting or block style makes a string, and so does the lone "!" tag before 12. The literal
  // block keeps its final line break and gives "7\n", while ">-" strips it and gives "false".
  auto doc = parse_document(
      "- 'true'\n- \"null\"\n- ''\n- \"\"\n- '~'\n- \"123\"\n- '1.5'\n- \".inf\"\n- '0x10'\n"
      "- ! 12\n- |\n  7\n- >-\n  false\n");
  ASSERT_TRUE(doc) << doc.error().message();
  const Sequence expected = {Value("true"), Value("null"), Value(""),    Value(""),
                             Value("~"),    Value("123"),  Value("1.5"), Value(".inf"),
                             Value("0x10"), Value("12"),   Value("7\n"), Value("false")};
  EXPECT_EQ(*doc, Value(expected));
}

TEST(ScalarTyping, PlainScalarsInDocumentsAreTyped) {
  // The third entry is a tag with no text after it, which is still an entry and reads as null.
  auto doc = parse_document("[~, null, !!null , true, False, 7, -0o7, 0x7, 7.0, .inf, yes, 0777]");
  // -0o7 carries a sign, so it is no octal; 0777 keeps its leading zero.
  ASSERT_TRUE(doc) << doc.error().message();
  const Sequence expected = {Value(),      Value(),    Value(),       Value(true),
                             Value(false), Value(7),   Value("-0o7"), Value(7),
                             Value(7.0),   Value(inf), Value("yes"),  Value("0777")};
  EXPECT_EQ(*doc, Value(expected));
}

struct TaggedCase {
  std::string_view text;
  Value expected;
};

TEST(ScalarTyping, StandardTagsAreAppliedAndDropped) {
  // Tags without a typing rule are kept, and their text stays a string: the 1 under the verbatim
  // tag is "1", not an integer. The short form !!binary is stored expanded to its full name.
  Value custom("2024-05-01");
  custom.set_tag("!date");
  Value verbatim("1");
  verbatim.set_tag("tag:example.com,2024:x");
  Value binary("aGVsbG8=");
  binary.set_tag("tag:yaml.org,2002:binary");
  // A tag can accept what plain typing does not: !!int reads 0777 as decimal 777, though the plain
  // form is a string. It also overrides quoting, so !!int "12" is an integer, and !!float turns
  // the integer form 0x10 into 16.0.
  const TaggedCase cases[] = {
      {"!!str true", Value("true")},
      {"!!str 123", Value("123")},
      {"!!int 0777", Value(777)},
      {"!!int \"12\"", Value(12)},
      {"!!float 1", Value(1.0)},
      {"!!float 0x10", Value(16.0)},
      {"!!bool True", Value(true)},
      {"!!null ~", Value()},
      {"!!null", Value()},
      {"!date 2024-05-01", custom},
      {"!<tag:example.com,2024:x> 1", verbatim},
      {"!!binary aGVsbG8=", binary},
  };
  for (const TaggedCase& c : cases) {
    auto doc = parse_document(c.text);
    ASSERT_TRUE(doc) << c.text << ": " << doc.error().message();
    // Equality includes the tag, so this also shows that the standard tags were dropped and the
    // custom ones kept.
    EXPECT_EQ(*doc, c.expected) << c.text;
  }
}

// A tag is not quietly ignored when its text does not fit. The position is where the tag starts,
// column 4 after "a: ", not where the text starts.
TEST(ScalarTyping, StandardTagRefusingItsTextIsAnError) {
  for (std::string_view text : {"a: !!int abc", "a: !!bool yes", "a: !!null 0", "a: !!float x"}) {
    auto doc = parse_document(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_EQ(doc.error().kind, YamlErrorKind::invalid) << text;
    EXPECT_EQ(doc.error().position, (Position{1, 4})) << text;
  }
  EXPECT_EQ(parse_document("!!int abc").error().reason, "invalid value for !!int: \"abc\"");
}

TEST(FormatFloat, ShortestTextWithAPointThatReadsBack) {
  // The point is what keeps a whole number a float: 1.0 written as "1" would read back as an
  // integer. With an exponent the ".0" goes into the mantissa, so 1e20 becomes 1.0e+20. 5e-324 is
  // the smallest positive double and must not be rounded to zero.
  const std::pair<double, std::string_view> cases[] = {
      {1.0, "1.0"},        {0.1, "0.1"},         {-2.5, "-2.5"},
      {1e20, "1.0e+20"},   {1.5e-7, "1.5e-07"},  {-0.0, "-0.0"},
      {1e300, "1.0e+300"}, {5e-324, "5.0e-324"}, {123456789.0, "123456789.0"},
      {inf, ".inf"},       {-inf, "-.inf"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(format_float(value), text);
    const Value back = resolve_plain_scalar(format_float(value));
    ASSERT_TRUE(back.is_float()) << text;
    EXPECT_EQ(*back.as_double(), value) << text;
    // -0.0 == 0.0 holds, so a lost sign would pass the comparison above.
    EXPECT_EQ(std::signbit(*back.as_double()), std::signbit(value)) << text;
  }
  // NaN is checked by its text alone, as the comparison after reading back would fail for it.
  EXPECT_EQ(format_float(std::numeric_limits<double>::quiet_NaN()), ".nan");
}

TEST(ScalarText, TextOfEachScalarKind) {
  EXPECT_EQ(scalar_text(Value()), "null");
  EXPECT_EQ(scalar_text(Value(true)), "true");
  EXPECT_EQ(scalar_text(Value(-5)), "-5");
  // This value would come out wrong if it went through a signed integer or a double on the way to
  // text.
  EXPECT_EQ(scalar_text(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(scalar_text(Value(1.0)), "1.0");
  EXPECT_EQ(scalar_text(Value("x y")), "x y");
  // Collections have no scalar text, even when empty, and give nullopt rather than an empty
  // string.
  EXPECT_EQ(scalar_text(Value(Sequence{})), std::nullopt);
  EXPECT_EQ(scalar_text(Value(Mapping{})), std::nullopt);
}

}  // namespace
}  // namespace nimbrel::yaml
