// The text scanner's own ground: strings, escapes, UTF-8, numbers, nesting and what may follow
// a document, and its verdicts and values against Python's json module on random texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/tests/fixture_records.h"
#include "testing/run_program.h"

namespace {

using namespace fixture;
using nimbrel::json::Reader;

// Failures come back as the full message, position included, so a table row checks the wording and
// the column of a refusal together.
std::string outcome(std::string_view text) {
  const auto result = json::from_text<nlohmann::json>(text);
  return result ? "ok" : result.error().message();
}

// The "error: " prefix keeps a refused text from passing for a decoded value, and a value of
// another type gets its own words, since get on a non-string would throw.
std::string string_value(std::string_view text) {
  const auto result = json::from_text<nlohmann::json>(text);
  if (!result) return "error: " + result.error().message();
  return result->is_string() ? result->get<std::string>() : "not a string";
}

// The first table checks the bytes a string decodes to, the second where and how a bad one is
// refused. Raw literals hand the backslashes to the scanner as written; rows with raw bytes use
// ordinary literals so that C++ makes the bytes.
TEST(TextScanner, StringsDecodeEscapesAndCheckTheirBytes) {
  const struct {
    std::string text;
    std::string value;
  } decoded[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\u0000")", std::string("\0", 1)},
      // A pair of surrogates is one character; upper and lower case hex alike.
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E"},
      {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
      // Text before, between and after escapes is kept; raw UTF-8 passes through.
      {"\"caf\xC3\xA9 \\n na\xC3\xAFve\\t!\"", "caf\xC3\xA9 \n na\xC3\xAFve\t!"},
      {"\"\x7F\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"", "\x7F\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : decoded) EXPECT_EQ(string_value(c.text), c.value) << c.text;

  const struct {
    // Held as std::string because one row has a NUL inside the quotes; a plain C string would end
    // there and the control character would never reach the scanner.
    std::string text;
    const char* expected;
  } refused[] = {
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\ud800x")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\ud800\n")", "lone leading surrogate in hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800\ud800")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800\u12")", "invalid escape at line 1 column 12"},
      {R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 7"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "invalid escape at line 1 column 5"},
      {R"("\a")", "invalid escape at line 1 column 3"},
      {R"("\)", "invalid escape at line 1 column 2"},
      {R"("\U0041")", "invalid escape at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("\"a\0b\"", 5), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\n\x1f\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      // Overlong forms, encoded surrogates, past U+10FFFF, cut short, stray continuation
      // (columns count characters: a continuation byte adds none).
      {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE0\x80\xAF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xF5\x80\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 3"},
      {"\"\\n\x80\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xC3", "invalid unicode code point at line 1 column 2"},
      {"\"abc\\n", "EOF while parsing a string at line 1 column 6"},
  };
  for (const auto& c : refused) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

// Strings with escapes have to be built anew while plain ones can be taken as they stand, so both
// kinds alternate here as keys and as elements, to show that one does not spoil the next.
TEST(TextScanner, EscapedKeysAndStringsSitBesideOnesReadInPlace) {
  const auto value = json::from_text<nlohmann::json>(R"({"a\u0062": ["x", "y\n", "z"], "plain": "\u00e9"})");
  ASSERT_TRUE(value);
  // The dump lists keys in byte order and writes é as raw UTF-8, so the escape in the input is
  // gone from the output; the newline is escaped again because JSON allows no raw one.
  EXPECT_EQ(value->dump(), R"({"ab":["x","y\n","z"],"plain":"é"})");
  // A value captured and read again no longer needs the text it came from.
  Reader reader = Reader::from_text(R"(["kept", "and\tescaped"])");
  auto fragment = reader.capture();
  ASSERT_TRUE(fragment);
  // The fragment is moved into the second reader, so it must not be used after this. The tab has
  // to come through as one character: escaped twice, it would be dumped as a backslash and a t.
  Reader again = Reader::from_fragment(std::move(*fragment));
  const auto read = again.read_value();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->dump(), R"(["kept","and\tescaped"])");
}

// Each row is read and written back, which shows the type chosen as well as the value: -0 comes
// back as the integer 0, while -0.0 stays a double and keeps its sign.
TEST(TextScanner, NumberForms) {
  const struct {
    const char* text;
    const char* expected;  // the value written back, or the failure
  } cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"123", "123"},
      {"1.25", "1.25"},
      {"1E2", "100.0"},
      {"1e+2", "100.0"},
      {"25e-1", "2.5"},
      {"0.1e1", "1.0"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"4.9e-324", "5e-324"},
      {"1e-400", "0.0"},
      {"-1e-400", "-0.0"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1.8e308]", "number out of range at line 1 column 8"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"[1e+]", "invalid number at line 1 column 5"},
      {"[1ex]", "invalid number at line 1 column 4"},
      {"00", "trailing characters at line 1 column 2"},
      {"-01", "trailing characters at line 1 column 3"},
      {"[1-2]", "expected `,` or `]` at line 1 column 4"},
      {"0x10", "trailing characters at line 1 column 2"},
  };
  // 18446744073709551615 is 2^64 - 1 and stays exact; one more no longer fits 64 bits and becomes
  // the double 1.8446744073709552e+19. Too small a number sinks to a signed zero, but too large a
  // one is refused, at its last character: column 8 in [1.8e308].
  for (const auto& c : cases) {
    const auto value = json::from_text<nlohmann::json>(c.text);
    EXPECT_EQ(value ? value->dump() : value.error().message(), c.expected) << c.text;
  }
}

TEST(TextScanner, NestingAndWhatMayFollow) {
  // Objects and arrays share one depth count.
  std::string mixed;
  // Each round opens an object and an array, so 63 rounds make 126 levels in 63 * 6 = 378
  // characters.
  for (int i = 0; i < 63; ++i) mixed += "{\"k\":[";
  // The spaces are as many as the closing brackets would be, and the end of the text is reported
  // after them: 378 + 1 + 126 = 505.
  EXPECT_EQ(outcome(mixed + "0" + std::string(63 * 2, ' ')), "EOF while parsing a list at line 1 column 505");
  // The first extra bracket, at column 379, is level 127 and still passes; the second, at 380, is
  // level 128 and is refused. Were objects and arrays counted apart, neither count would be near
  // the limit.
  EXPECT_EQ(outcome(mixed + "[[]]"), "recursion limit exceeded at line 1 column 380");
  std::string closed = mixed + "0";
  // The innermost container is an array, so each round closes the bracket before the brace.
  for (int i = 0; i < 63; ++i) closed += "]}";
  EXPECT_EQ(outcome(closed), "ok");

  const struct {
    // What follows a document is read to the end of its token before it is refused: a second null
    // after "null " is reported at column 9, its last letter, not at 6 where it begins.
    std::string text;
    const char* expected;
  } cases[] = {
      {"[] ", "ok"},
      {"[]\n\t\r ", "ok"},
      {"[] ]", "trailing characters at line 1 column 4"},
      {"[] \"abc\"", "trailing characters at line 1 column 8"},
      {"[] \"abc", "trailing characters at line 1 column 7"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"null null", "trailing characters at line 1 column 9"},
      {"true x", "trailing characters at line 1 column 6"},
      {std::string("[] \0", 4), "trailing characters at line 1 column 4"},
      {std::string("[]\0 1", 5), "trailing characters at line 1 column 3"},
      {"[]\xC2\xA0", "trailing characters at line 1 column 3"},
      // A literal spelled wrong is named so only where the text starts with it.
      {"nulx", "expected ident at line 1 column 4"},
      {"[nul]", "expected value at line 1 column 5"},
      {"{\"a\": fals}", "expected value at line 1 column 11"},
      {"[nul", "EOF while parsing a value at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {"{\"a\" \"b\"}", "expected `:` at line 1 column 8"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      {"{\"a\":1]", "expected `,` or `}` at line 1 column 7"},
  };
  // A NUL byte does not end the text and is not white space either, which is why the inputs are
  // std::string. The no-break space, C2 A0, is refused as well, though it looks blank.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

// ---- against an outside reader ----

std::string random_document(std::mt19937_64& random, int depth) {
  // These are pieces of JSON source, not decoded values: the doubled backslashes leave real
  // escapes in the document, to be decoded by both readers.
  static const char* const strings[] = {"", "a", "hello world", "\\n\\t\\\"\\\\\\/", "\\u00e9\\u0000\\u001f",
                                        "\\ud83d\\ude00", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\\b\\f\\r",
                                        "\x7F~", "\\uD834\\uDD1E", "\\uffff\\uFFFE"};
  // Now and then, what neither reader may take.
  static const char* const refused[] = {"\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", "\\udc00", "\x1f"};
  // Many of these sit at an edge where a reader has to choose: the ends of the signed and unsigned
  // 64-bit ranges and one past them, subnormals, the largest double, and digits beyond what a
  // double holds.
  static const char* const numbers[] = {"0", "-0", "7", "-1", "123456789", "18446744073709551615",
                                        "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
                                        "1.5", "-0.0", "1e10", "1E-5", "2.5e+3", "1e308", "1e-320", "5e-324",
                                        "123456789012345678901234567890", "3.141592653589793238462643383279",
                                        "1.7976931348623157e308", "0.1", "9007199254740993"};
  static const char* const spaces[] = {"", " ", "\n", "\t ", "\r\n"};
  // The 5 has to match the number of entries in spaces: a larger one would read past the array, a
  // smaller one would leave entries unused.
  const auto space = [&] { return std::string(spaces[random() % 5]); };
  const auto pick_string = [&] {
    // One pick in forty is refused text. A document makes many picks, so a higher rate would leave
    // few large documents that are accepted.
    if (random() % 40 == 0) return std::string(refused[random() % std::size(refused)]);
    return std::string(strings[random() % std::size(strings)]);
  };
  // Below depth 5 the choice is cut to the first four cases, all scalars, which ends the
  // recursion: containers occur at depths 0 to 5, so at most six are nested.
  switch (depth > 5 ? random() % 4 : random() % 7) {
    case 0: return "\"" + pick_string() + pick_string() + "\"";
    case 1: return numbers[random() % std::size(numbers)];
    case 2: return std::vector<std::string>{"true", "false", "null"}[random() % 3];
    // The shift of 0 to 63 bits spreads the sizes: without it nearly all integers would have 18 or
    // 19 digits, while a shift of 63 leaves 0 or -1.
    case 3: return std::to_string(static_cast<std::int64_t>(random()) >> (random() % 64));
    case 4:
    case 5: {
      std::string out = "[" + space();
      for (std::uint64_t i = 0, n = random() % 5; i < n; ++i) {
        out += (i ? "," + space() : "") + random_document(random, depth + 1) + space();
      }
      return out + "]";
    }
    default: {
      std::string out = "{" + space();
      for (std::uint64_t i = 0, n = random() % 5; i < n; ++i) {
        // Keys come from the same small pool as values, so an object may well repeat one; the
        // Python side checks members before a repeat can drop them.
        out += (i ? "," + space() : "") + "\"" + pick_string() + "\"" + space() + ":" + space() +
               random_document(random, depth + 1) + space();
      }
      return out + "}";
    }
  }
}

// A document with one byte dropped, replaced or inserted, or a run of pieces that are
// mostly not JSON at all.
std::string damaged(std::mt19937_64& random, std::string text) {
  static const char* const pieces[] = {"{", "}", "[", "]", ":", ",", "\"", "\\", "\\u", "d800", "dc00", "-",
                                       ".", "e", "+", "0", "1", "tru", "nul", "\xED\xA0\x80", "\xFF", "\x80",
                                       "\x01", "x", " ", "1e400", "\xEF\xBB\xBF", "NaN", "Infinity"};
  // The position may be one past the last byte. That suits an insertion, but there is nothing
  // there to drop or replace, so those two cases check it and then return the text unchanged.
  const std::size_t at = random() % (text.size() + 1);
  switch (random() % 4) {
    case 0:
      if (at < text.size()) text.erase(at, 1);
      return text;
    case 1:
      if (at < text.size()) text[at] = static_cast<char>(random() % 256);
      return text;
    case 2: return text.insert(at, pieces[random() % std::size(pieces)]);
    default: {
      std::string run;
      // Zero to seven pieces are joined, so the empty text is among the inputs.
      for (std::uint64_t i = 0, n = random() % 8; i < n; ++i) run += pieces[random() % std::size(pieces)];
      return run;
    }
  }
}

// Texts travel as hex because they may hold spaces, newlines or any other byte, and the judge
// splits its input on just those two.
std::string hex(std::string_view bytes) {
  std::string out;
  char two[3];
  // The unsigned type matters: a signed 0xC3 would widen to ffffffc3, and the three-byte buffer
  // would keep "ff" of it.
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// Python's reader refuses what this one refuses and reads the same values from the rest, once
// its own leniencies are taken out: NaN and Infinity, lone surrogates, overflowing numbers
// (which it makes infinite), and integers past 64 bits (which this reader keeps as doubles).
constexpr const char* python_judge = R"(
import json, math, sys
def refuse(_):
    raise ValueError('constant')
def clean(v):
    if isinstance(v, bool) or v is None: return v
    if isinstance(v, int): return v if -2**63 <= v < 2**64 else float(v)
    if isinstance(v, float):
        if math.isinf(v): raise ValueError('infinite')
        return v
    if isinstance(v, str):
        if any(0xD800 <= ord(c) <= 0xDFFF for c in v): raise ValueError('surrogate')
        return v
    if isinstance(v, list): return [clean(x) for x in v]
    return {clean(k): clean(x) for k, x in v.items()}
def read(data):
    try:
        # Each member is checked before a repeated key can drop it.
        pairs = lambda members: {clean(k): clean(v) for k, v in members}
        return True, clean(json.loads(data.decode('utf-8'), parse_constant=refuse, object_pairs_hook=pairs))
    except (ValueError, RecursionError):
        return False, None
cases = 0
for line in sys.stdin.buffer:
    text, ours = line.rstrip(b'\n').split(b' ')
    cases += 1
    ok, value = read(bytes.fromhex(text.decode()))
    if ours == b'-':
        if ok: print('accepted by python only:', text.decode())
    elif not ok:
        print('accepted by us only:', text.decode())
    elif clean(json.loads(bytes.fromhex(ours.decode()).decode('utf-8'))) != value:
        print('values differ:', text.decode(), bytes.fromhex(ours.decode()).decode('utf-8', 'replace'))
print('cases', cases)
)";

TEST(TextScanner, AgreesWithPythonsJsonOnRandomTexts) {
  if (!nimbrel::testing::program_available("python3")) GTEST_SKIP() << "no python3";
  // A fixed seed gives the same engine sequence on each run, so a disagreement can be met again.
  std::mt19937_64 random(20261219);
  constexpr int count = 20000;
  std::string lines;
  int accepted = 0;
  for (int i = 0; i < count; ++i) {
    std::string text = random_document(random, 0);
    // About half the texts are damaged; the others are well formed save for the refused strings
    // they may have picked.
    if (random() % 2 == 0) text = damaged(random, std::move(text));
    const auto value = json::from_text<nlohmann::json>(text);
    if (value) ++accepted;
    // Bytes that are not UTF-8 would be a fault of ours: written replaced, they show as a difference.
    const auto written = [](const nlohmann::json& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
    // One line for each case: the text, a space, then the value as written back, or "-" for a
    // refusal, which no hex can equal. An empty text leaves the first field empty, and the judge's
    // split still finds two.
    lines += hex(text) + " " + (value ? hex(written(*value)) : "-") + "\n";
  }
  // Both verdicts must be well represented for the comparison to mean anything.
  EXPECT_GT(accepted, count / 3);
  // With 20000 cases the accepted ones must number above 6666 and below 18000.
  EXPECT_LT(accepted, count * 9 / 10);
  const auto output = nimbrel::testing::program_output({"python3", "-c", python_judge}, {.input = lines});
  ASSERT_TRUE(output) << "python3 failed";
  // The judge prints a line for each disagreement ahead of its tally, so this one comparison shows
  // that there was none and that all the cases arrived.
  EXPECT_EQ(*output, "cases " + std::to_string(count) + "\n");
}

}  // namespace
