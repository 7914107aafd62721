// NFC and lower-casing, with python3's unicodedata.normalize and str.lower as a second
// opinion. ICU 72 carries Unicode 15.0 and python 3.11 carries 14.0, so the two may
// legitimately differ on characters added in 15.0; the strings below avoid them.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "platform/unicode/lower_case.h"
#include "platform/unicode/nfc.h"
#include "python_oracle.h"

namespace nimbrel::unicode {
namespace {

struct Case {
  std::string_view text;
  std::string_view nfc;
  std::string_view lower;
};

// Expected values as python3 gives them (see the cross-check below).
const Case cases[] = {
    {"plain ASCII Text", "plain ASCII Text", "plain ascii text"},
    {"", "", ""},
    {"e\u0301", "\u00e9", "e\u0301"},                        // lower-casing does not compose
    {"\u212b", "\u00c5", "\u00e5"},                          // Angstrom sign is a singleton
    {"\u1e9b\u0323", "\u1e9b\u0323", "\u1e9b\u0323"},        // UAX #15 example
    {"\u1100\u1161\u11a8", "\uac01", "\u1100\u1161\u11a8"},  // Hangul L V T composes
    {"\uac00\u11a8", "\uac01", "\uac00\u11a8"},              // Hangul LV + T
    {"\u1112\u1161\u11ab\u1100\u1173\u11af", "\ud55c\uae00", "\u1112\u1161\u11ab\u1100\u1173\u11af"},
    {"a\u0301\u0328", "\u0105\u0301", "a\u0301\u0328"},      // marks reordered, then composed
    {"\u0958", "\u0915\u093c", "\u0958"},                    // composition exclusion
    {"\u0344", "\u0308\u0301", "\u0344"},
    {"\ufb01", "\ufb01", "\ufb01"},                          // compatibility forms stay
    {"\u0130stanbul", "\u0130stanbul", "i\u0307stanbul"},    // no Turkish rule
    {"I\u0307", "\u0130", "i\u0307"},
    {"\u039f\u0394\u039f\u03a3", "\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // final sigma
    {"\u039f\u0394\u039f\u03a3 \u039f\u0394\u039f\u03a3.", "\u039f\u0394\u039f\u03a3 \u039f\u0394\u039f\u03a3.",
     "\u03bf\u03b4\u03bf\u03c2 \u03bf\u03b4\u03bf\u03c2."},
    {"\u03a3", "\u03a3", "\u03c3"},                          // alone: not final
    {"\u0391\u03a3'\u0391", "\u0391\u03a3'\u0391", "\u03b1\u03c3'\u03b1"},
    {"\u0391.\u03a3", "\u0391.\u03a3", "\u03b1.\u03c2"},     // "." is case-ignorable
    {"\u1e9e", "\u1e9e", "\u00df"},
    {"\u216b", "\u216b", "\u217b"},
    {"\u01c5", "\u01c5", "\u01c6"},
    {"\u2126", "\u03a9", "\u03c9"},                          // Ohm sign
    {"\u212a", "K", "k"},                                    // Kelvin sign
    {"\U00010400", "\U00010400", "\U00010428"},              // Deseret
    {"\uff21\uff22\uff23", "\uff21\uff22\uff23", "\uff41\uff42\uff43"},
    {"\u0132SSEL", "\u0132SSEL", "\u0133ssel"},
};

TEST(Nfc, NormalisesAndChecks) {
  for (const auto& c : cases) {
    EXPECT_EQ(to_nfc(c.text), c.nfc) << testing::to_hex(c.text);
    EXPECT_EQ(is_nfc(c.text), c.text == c.nfc) << testing::to_hex(c.text);
    EXPECT_TRUE(is_nfc(to_nfc(c.text)));
  }
}

TEST(LowerCase, FullMappingWithoutLocale) {
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.text), c.lower) << testing::to_hex(c.text);
}

TEST(NfcAndLowerCase, AgreeWithPython) {
  if (!nimbrel::testing::program_available("python3")) GTEST_SKIP() << "python3 missing";
  std::vector<std::string> inputs;
  for (const auto& c : cases) inputs.emplace_back(c.text);
  auto lines = testing::run_python(
      "import sys, unicodedata\n"
      "for line in sys.stdin:\n"
      "    t = bytes.fromhex(line.strip()).decode('utf-8')\n"
      "    print(unicodedata.normalize('NFC', t).encode().hex(), t.lower().encode().hex())\n",
      inputs);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(testing::to_hex(to_nfc(inputs[i])) + " " + testing::to_hex(to_lower(inputs[i])), (*lines)[i])
        << testing::to_hex(inputs[i]);
  }
}

TEST(NfcAndLowerCase, IllFormedInputBecomesReplacementCharacters) {
  EXPECT_EQ(to_nfc("e\xcc\x81\xff"), "\u00e9\ufffd");
  EXPECT_EQ(to_lower("A\xe2\x82"), "a\ufffd");
  EXPECT_EQ(to_lower("\xc3\x89\xc0"), "\u00e9\ufffd");
  EXPECT_FALSE(is_nfc("abc\xff"));
}

// Texts whose result is much longer than they are, in bytes or UTF-16 units.
TEST(NfcAndLowerCase, ResultsThatOutgrowTheirInput) {
  std::string capitals, lowered, excluded, decomposed;
  for (int i = 0; i < 200; ++i) {
    capitals += "\u0130";  // 2 bytes lower-case to 3
    lowered += "i\u0307";
    excluded += "\u0958";  // 1 unit normalises to 2
    decomposed += "\u0915\u093c";
  }
  EXPECT_EQ(to_lower(capitals), lowered);
  EXPECT_EQ(to_nfc(excluded), decomposed);
  EXPECT_FALSE(is_nfc(excluded));
  EXPECT_TRUE(is_nfc(decomposed));
}

TEST(LowerCase, IgnoresTheDefaultLocale) {
  // With a Turkish default locale, locale-dependent casing would give a dotless i.
  icu::Locale previous = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  EXPECT_EQ(to_lower("I\u0130\u00c9"), "ii\u0307\u00e9");
  icu::Locale::setDefault(previous, status);
}

}  // namespace
}  // namespace nimbrel::unicode
