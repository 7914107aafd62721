/*
 * Checks UTF-8 decoding, validation, encoding and counting against fixed expectations and, where
 * python3 is available, lossy decoding against python's own. One table of byte strings feeds both
 * lossy-decoding tests, so a row added there is also compared with python. The last test builds a
 * string by appending characters, then counts and decodes that same string.
 */
#include "platform/unicode/utf8.h"

#include <gtest/gtest.h>

#include "python_oracle.h"

namespace nimbrel::unicode {
namespace {

// Must stay above lossy_cases: both are built at run time in the order written, and the table's
// rows copy this string.
const std::string fffd = "\xef\xbf\xbd";

struct LossyCase {
  std::string bytes;
  std::string text;
};

// Expected texts follow the maximal-subpart rule of the Unicode Standard (chapter 3,
// "U+FFFD Substitution of Maximal Subparts"); the first row is its Table 3-8.
const LossyCase lossy_cases[] = {
    {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
    {"plain \xc3\xa9 text", "plain \xc3\xa9 text"},
    {"\xC0\xAF", fffd + fffd},                              // overlong "/"
    {"\xE0\x80\xAF", fffd + fffd + fffd},                   // overlong, bad second byte
    {"\xED\xA0\x80", fffd + fffd + fffd},                   // a surrogate
    {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},        // above U+10FFFF
    {"\xF5\x80", fffd + fffd},
    {"\xE2\x82", fffd},                                     // cut short: one replacement
    {"\xE2\x82x", fffd + "x"},
    {"\xF0\x9F\x98", fffd},
    {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"\xFF", fffd},
    {std::string("a\0b", 3), std::string("a\0b", 3)},
};

TEST(Utf8, LossyDecodingReplacesMaximalSubparts) {
  for (const auto& c : lossy_cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text) << testing::to_hex(c.bytes);
    // A row counts as valid exactly when its text equals its bytes, so a well-formed row lists the
    // same string twice.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << testing::to_hex(c.bytes);
  }
}

TEST(Utf8, LossyDecodingAgreesWithPython) {
  if (!nimbrel::testing::program_available("python3")) GTEST_SKIP() << "python3 missing";
  std::vector<std::string> inputs;
  for (const auto& c : lossy_cases) inputs.push_back(c.bytes);
  auto lines = testing::run_python(
      "import sys\n"
      "for line in sys.stdin:\n"
      "    print(bytes.fromhex(line.strip()).decode('utf-8', 'replace').encode('utf-8').hex())\n",
      inputs);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(testing::to_hex(decode_utf8_lossy(inputs[i])), (*lines)[i]) << testing::to_hex(inputs[i]);
  }
}

TEST(Utf8, EncodesAndCounts) {
  std::string out;
  for (char32_t c : {U'A', U'\u00e9', U'\u20ac', U'\U0001F600'}) append_utf8(out, c);
  EXPECT_EQ(out, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(code_point_count(out), 4u);
  // The cut-short E2 82 counts as one character and the x as the other.
  EXPECT_EQ(code_point_count("\xE2\x82x"), 2u);

  // A surrogate and a value past U+10FFFF each come out as one U+FFFD.
  std::string bad;
  append_utf8(bad, 0xD800);
  append_utf8(bad, 0x110000);
  EXPECT_EQ(bad, fffd + fffd);

  // Offset 1 is just past the one-byte A, where the two bytes of U+00E9 begin.
  auto c = decode_utf8_char(out, 1);
  EXPECT_EQ(c.code_point, U'\u00e9');
  EXPECT_EQ(c.length, 2);
  EXPECT_TRUE(c.valid);
}

}  // namespace
}  // namespace nimbrel::unicode
