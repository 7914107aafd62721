// The text road: syntax errors, positions, depth limit, number kinds, one-pass order.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "platform/json/tests/fixture_records.h"

namespace {

using namespace fixture;
using nimbrel::json::Kind;
using nimbrel::json::Reader;

// Reads into a generic value, which accepts any well-formed JSON, so a failure here comes from the
// text itself and not from a record's fields. The message includes the position.
std::string any_outcome(std::string_view text) {
  const auto result = json::from_text<nlohmann::json>(text);
  return result ? "ok" : result.error().message();
}

// The same reading for a chosen record type, where field errors and syntax errors both come out as
// one message.
template <class T>
std::string text_outcome(std::string_view text) {
  const auto result = json::from_text<T>(text);
  return result ? "ok" : result.error().message();
}

// The input is a `std::string`, not a C string, because some cases contain a NUL byte and need
// their length kept.
struct TextCase {
  std::string input;
  const char* expected;
};

TEST(TextReader, SyntaxErrorsWithTheirPositions) {
  const TextCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 10"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,\n}", "trailing comma at line 2 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"01", "trailing characters at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\xff", "expected value at line 1 column 1"},
      // The lexer stops at a NUL byte as if the text ended there.
      {std::string("1\0", 2), "trailing characters at line 1 column 2"},
      {std::string("[1,\0]", 5), "expected value at line 1 column 4"},
      // A byte-order mark is not whitespace.
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF", "expected value at line 1 column 1"},
      {"// x\n1", "expected value at line 1 column 1"},
      {" \t\r\n{}\n\r\t ", "ok"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(any_outcome(c.input), c.expected) << c.input;
}

TEST(TextReader, NumbersKeepTheirKinds) {
  // The kind depends on how the number is written and whether it fits. 18446744073709551615 is
  // 2^64 - 1 and stays unsigned; one more becomes floating. -9223372036854775808 is -2^63 and
  // stays signed; one less becomes floating. `1.0` and `1e3` are floating although their values
  // are whole, and `-0` counts as unsigned.
  const struct {
    const char* text;
    Kind kind;
  } cases[] = {
      {"0", Kind::unsigned_integer},
      {"18446744073709551615", Kind::unsigned_integer},
      {"18446744073709551616", Kind::floating},
      {"-1", Kind::signed_integer},
      {"-9223372036854775808", Kind::signed_integer},
      {"-9223372036854775809", Kind::floating},
      {"1.0", Kind::floating},
      {"1e3", Kind::floating},
      {"-0", Kind::unsigned_integer},
  };
  for (const auto& c : cases) {
    Reader reader = Reader::from_text(c.text);
    const auto kind = reader.peek();
    ASSERT_TRUE(kind) << c.text;
    EXPECT_EQ(*kind, c.kind) << c.text;
  }
  // Both limits must also pass through a generic value exactly. As a double, 2^64 - 1 would be
  // rounded up to 2^64.
  const auto big = json::from_text<nlohmann::json>("[18446744073709551615, -9223372036854775808]");
  ASSERT_TRUE(big);
  EXPECT_EQ((*big)[0].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_TRUE((*big)[1].is_number_integer());
}

// Opens and closes the same number of arrays, so `nested(2)` is `[[]]`. The text is well formed at
// any depth, which leaves the depth limit as the only reason to refuse it.
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(TextReader, DepthLimitAt128Levels) {
  EXPECT_EQ(any_outcome(nested(127)), "ok");
  // The error falls on the 128th bracket, the first one too deep.
  EXPECT_EQ(any_outcome(nested(128)), "recursion limit exceeded at line 1 column 128");
  // These brackets are never closed, yet the error is not about the end of the text: reading stops
  // at the limit and never gets that far.
  EXPECT_EQ(any_outcome(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
  // The top-level object is level 1: a kept value may hold 126 more levels.
  EXPECT_EQ(text_outcome<Settings>("{\"kept\": " + nested(126) + "}"), "ok");
  // The text before the brackets takes 9 characters and the object is level 1, so the 127th
  // bracket is level 128 and sits at column 9 + 127 = 136. In the `Pair` case below the prefix is
  // 6 characters, which gives 133.
  EXPECT_EQ(text_outcome<Settings>("{\"kept\": " + nested(127) + "}"),
            "recursion limit exceeded at line 1 column 136");
  // Skipped values count too.
  EXPECT_EQ(text_outcome<Pair>("{\"x\": " + nested(127) + "}"),
            "recursion limit exceeded at line 1 column 133");
}

// The reading of outside JSON: a value, or the failure, at every depth around the limit.
TEST(TextReader, ParsedTextsStopAtTheDepthLimit) {
  // The rows around `max_text_depth` pin both sides of the limit, and the fixed column 128 ties
  // the constant to 127. Inside the object one level is already used, so the bracket that fails is
  // the 127th, after a prefix of 6 characters: column 133.
  const struct {
    std::string text;
    const char* expected;
  } cases[] = {
      {nested(json::max_text_depth - 1), "ok"},
      {nested(json::max_text_depth), "ok"},
      {nested(json::max_text_depth + 1), "recursion limit exceeded at line 1 column 128"},
      {nested(100000), "recursion limit exceeded at line 1 column 128"},
      {"{\"a\": " + nested(100000) + "}", "recursion limit exceeded at line 1 column 133"},
      {nested(2) + " x", "trailing characters at line 1 column 6"},
  };
  for (const auto& c : cases) {
    const auto parsed = json::parse_text(c.text);
    // On failure the length is printed in place of the text, which can be 100000 brackets long or
    // more.
    EXPECT_EQ(parsed ? "ok" : parsed.error().message(), c.expected) << c.text.size();
    // Both functions must accept and refuse the same texts; they differ only in how a failure is
    // handed back.
    EXPECT_EQ(json::parse_or_discard(c.text).is_discarded(), !parsed) << c.text.size();
    if (parsed) {
      // An accepted text must give the same value as the library's own parser.
      EXPECT_EQ(*parsed, nlohmann::json::parse(c.text));
    }
  }
}

TEST(TextReader, RecordErrorsCarryThePlaceWhereReadingStopped) {
  const std::string pairs =
      "{\n"
      "  \"pairs\": [\n"
      "    {\"left\": \"u\"}\n"
      "  ]\n"
      "}";
  // A missing field is known only once the object closes, so the position is the closing brace: 4
  // spaces and the 13 characters of `{"left": "u"}` make column 17.
  EXPECT_EQ(text_outcome<Settings>(pairs), "missing field `right` at line 3 column 17");
  // The duplicate is reported at the closing quote of the second key, before its value is looked
  // at.
  EXPECT_EQ(text_outcome<Settings>(R"({"title": "a", "title": "a"})"),
            "duplicate field `title` at line 1 column 22");
  // Columns count characters, not bytes.
  EXPECT_EQ(text_outcome<Settings>(R"({"x": "ééé", "title": 5})"),
            "invalid type: integer `5`, expected a string at line 1 column 23");
  EXPECT_EQ(text_outcome<Settings>(R"({"defaults": {"size": "Large"}})"),
            "unknown variant `Large`, expected one of `small`, `medium`, `large` at line 1 column 29");
  EXPECT_EQ(text_outcome<Settings>(R"({"width": 4294967296})"),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 20");
  // The wrong kind is clear from the opening brace at column 11, so reading stops there and not at
  // the end of the map.
  EXPECT_EQ(text_outcome<Settings>(R"({"pairs": {}})"),
            "invalid type: map, expected a sequence at line 1 column 11");
  // A record given as an array is found too short only at its closing bracket, column 5.
  EXPECT_EQ(text_outcome<Pair>(R"(["v"])"),
            "invalid length 1, expected struct Pair with 2 elements at line 1 column 5");
}

// A document's tokens cost a small multiple of its text, and a document that would cost
// more than the budget fails where the budget ran out, without the rest being read.
TEST(TextReader, TokensStayWithinTheirBudget) {
  // One entry with a usual mix of long strings, numbers, a null and a nested object, so the ratio
  // measured below reflects ordinary text.
  std::string change =
      R"({"rev": 12345, "op": "put", "path": "notes/projects/a page about things.md", "fromPath": null, )"
      R"("hash": "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262", "size": 2048, )"
      R"("at": "2024-05-01T12:00:00Z", "origin": {"device": "01HZX3Q9V4T8M2K6J0R5N7W1PB"}})";
  std::string page = R"({"journalId": "j", "latestRev": 500, "changes": [)";
  for (int i = 0; i < 500; ++i) page += (i ? "," : "") + change;
  page += R"(], "truncated": false})";
  const auto tape = nimbrel::json::detail::tape_from_text(page);
  // A tape that ended early would be small for the wrong reason, so the size is compared only
  // after checking that the last token is not an error.
  ASSERT_NE(tape.tokens.back().type, nimbrel::json::detail::TokenType::error);
  EXPECT_LT(tape.bytes(), 3 * page.size());

  // The costly shape for tokens: each further element is a number that takes only two characters
  // of text, so the tape grows fast compared with its source.
  std::string zeros = "[0";
  for (int i = 0; i < 200000; ++i) zeros += ",0";
  zeros += "]";
  nimbrel::json::ReadOptions tight;
  tight.tape_budget = 64 * 1024;
  const auto read = [&](const std::string& text) { return Reader::from_text(text, tight).read_value(); };
  const auto refused = read(zeros);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, "document too large");
  // The division gives how many tokens fit in the budget. Each costs two characters here, and 2 is
  // added for the start of the text. If a token took 16 bytes, 4096 would fit and the column would
  // have to stay below 8194, far short of the 400003 characters in `zeros`.
  EXPECT_LT(refused.error().column, 64 * 1024 / sizeof(nimbrel::json::detail::Token) * 2 + 2);
  // The cut must have an even length to end on a zero and not on a comma. 1000 characters hold the
  // bracket, 500 zeros and 499 commas, so adding `]` gives a valid array well within the budget.
  EXPECT_TRUE(read(zeros.substr(0, 1000) + "]"));
  // A malformed end past the budget is never reached.
  EXPECT_EQ(read(zeros + "x").error().reason, "document too large");
}

TEST(TextReader, ErrorsAreReportedInDocumentOrder) {
  // A record error met first wins over a syntax error further on ...
  EXPECT_EQ(text_outcome<Settings>(R"({"title": 5, )"),
            "invalid type: integer `5`, expected a string at line 1 column 11");
  // The text ends right after the second colon, but the repeated key at column 22 is met before
  // that end.
  EXPECT_EQ(text_outcome<Settings>(R"({"title": "a", "title": )"),
            "duplicate field `title` at line 1 column 22");
  // ... the syntax error wins when it comes first ...
  EXPECT_EQ(text_outcome<Settings>(R"({"title" "a", "title": 5})"), "expected `:` at line 1 column 12");
  // ... and unlike the parsed-value road, members are visited as written.
  EXPECT_EQ(text_outcome<Pair>(R"({"left": 1, "right": 2})"),
            "invalid type: integer `1`, expected a string at line 1 column 10");
  // A bad first value comes before the duplicate.
  EXPECT_EQ(text_outcome<Settings>(R"({"title": 1, "title": "a"})"),
            "invalid type: integer `1`, expected a string at line 1 column 11");
  // `pairs` is read without trouble, and the comma error inside the value under `kept` is still
  // placed by its column in the whole document.
  EXPECT_EQ(text_outcome<Settings>(R"({"pairs": [], "kept": [1, 2,]})"),
            "trailing comma at line 1 column 29");
}

TEST(TextReader, GenericValuesKeepTheLastOfRepeatedKeys) {
  // A generic value has no field list, so a repeated key is not an error here as it is in a
  // record. The 3 replaces the 1, and `dump` shows the keys sorted at both levels.
  const auto value = json::from_text<nlohmann::json>(R"({"b": 1, "a": {"y": 1, "x": 2}, "b": 3})");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), R"({"a":{"x":2,"y":1},"b":3})");
}

// Walks one document by hand in the order the calls need: look at the kind, enter the container,
// then ask for the next key or element before reading each value. Each value is read or skipped
// before the next is asked for.
TEST(TextReader, PullInterface) {
  Reader reader = Reader::from_text(R"({"a": [true, null, "s", 1.5, -2], "b": {"c": 1}, "d": 7})");
  ASSERT_EQ(reader.peek(), Kind::object);
  reader.enter_object();
  // The outer `*` opens the result, which could hold a failure; the inner one opens the optional
  // key, which is empty at the end of the object.
  EXPECT_EQ(**reader.next_key(), "a");
  ASSERT_EQ(reader.peek(), Kind::array);
  reader.enter_array();
  ASSERT_TRUE(*reader.next_element());
  EXPECT_TRUE(reader.read_bool());
  ASSERT_TRUE(*reader.next_element());
  // Describing the value does not consume it, so the null is still there for `read_null`.
  EXPECT_EQ(reader.describe(), "null");
  reader.read_null();
  ASSERT_TRUE(*reader.next_element());
  EXPECT_EQ(reader.read_string(), "s");
  ASSERT_TRUE(*reader.next_element());
  EXPECT_EQ(reader.read_double(), 1.5);
  ASSERT_TRUE(*reader.next_element());
  EXPECT_EQ(reader.read_signed(), -2);
  // False means the array has ended. There is no separate call to leave it: the next `next_key`
  // continues in the enclosing object.
  EXPECT_FALSE(*reader.next_element());
  EXPECT_EQ(**reader.next_key(), "b");
  // Skips the whole nested object, so the next key is `d` and not the inner `c`.
  ASSERT_TRUE(reader.skip());
  EXPECT_EQ(**reader.next_key(), "d");
  const auto whole = reader.read_value();
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, 7);
  // The call itself succeeds and the key inside is empty, which is how the end of the object
  // differs from an error. `finish` is asked only after this end has been seen.
  EXPECT_FALSE(reader.next_key()->has_value());
  EXPECT_TRUE(reader.finish());
}

}  // namespace
