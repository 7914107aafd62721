/*
 * Checks the encoders and the strict and lenient decoders in three ways: against the RFC vectors,
 * against the coreutils programs on generated bytes, and against tables of texts with the result
 * or error each must give. Successful results are compared byte for byte; the strict table also
 * pins which error is reported when a text could be faulted on several grounds. The tests share
 * two small helpers and no state, so they can run in any order.
 */
#include "platform/codec/base64.h"

#include <gtest/gtest.h>

#include <random>

#include "testing/run_program.h"

namespace nimbrel::codec {
namespace {

// Each char is converted to an unsigned byte, so "\xfb" in a table compares as 251.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// What a Debian program prints for `data` given on its standard input.
std::optional<std::string> run_with_input(std::vector<std::string> argv, const Bytes& data) {
  // The input is built from a pair of iterators, so zero bytes within the data do not cut it
  // short.
  return nimbrel::testing::program_output(std::move(argv), {.input = std::string(data.begin(), data.end())});
}

TEST(Base64, Rfc4648TestVectors) {
  // RFC 4648 section 10.
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : vectors) {
    EXPECT_EQ(encode_base64(as_bytes(plain)), encoded);
    EXPECT_EQ(decode_base64(encoded), bytes_of(plain)) << encoded;
    EXPECT_EQ(decode_base64(encoded, Base64Alphabet::standard, Base64Padding::optional), bytes_of(plain));
    // Without padding: the URL-safe form as stored for keys and seeds.
    std::string bare(encoded.substr(0, encoded.find('=')));
    // For a text without "=", such as "Zm9v", `find` gives npos and `substr` keeps everything.
    // None of the vectors contains "+" or "/", so the bare text is the same in both alphabets.
    EXPECT_EQ(encode_base64url(as_bytes(plain)), bare);
    EXPECT_EQ(decode_base64url(bare), bytes_of(plain)) << bare;
  }
}

// Pasted text: white space around it and missing padding pass, anything else does not.
TEST(Base64, TheLenientDecoderTrimsAndTakesEitherPadding) {
  // An empty plain text means success with no bytes, as for "\n", which trims to nothing; nullopt
  // means refusal. The bytes \xc2\xa0 are a no-break space in UTF-8, which is not ASCII white
  // space and so is not trimmed.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"Zm9vYg==", "foob"},         {"Zm9vYg", "foob"},      {" \t\r\nZm9vYg==\n\f\v", "foob"},
      {"\n", ""},                   {"Zm9v\nYmFy", std::nullopt}, {"Zm9vYg=", std::nullopt},
      {"Zm9v Yg==", std::nullopt},  {"Zm9vYg\xc2\xa0", std::nullopt}, {"Zm-_", std::nullopt},
  };
  for (auto [text, plain] : cases) {
    auto decoded = decode_base64_lenient(text);
    if (plain) {
      EXPECT_EQ(decoded, bytes_of(*plain)) << text;
    } else {
      EXPECT_FALSE(decoded) << text;
    }
  }
}

TEST(Base64, AgreesWithCoreutils) {
  if (!nimbrel::testing::program_available("base64") || !nimbrel::testing::program_available("basenc")) {
    GTEST_SKIP() << "coreutils missing";
  }
  // A fixed seed gives the same bytes on every run, so a failure at some length can be repeated.
  std::mt19937 rng(20240501);
  // The lengths leave remainders of 0, 1 and 2 when divided by three, which covers a full last
  // group and both padded ones.
  for (std::size_t len : {0, 1, 2, 3, 4, 5, 31, 32, 33, 64, 100}) {
    Bytes data(len);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    // These 24 bits split into 62, 63, 62, 63, so the text starts with "+/+/" in one alphabet and
    // "-_-_" in the other.
    if (len >= 3) data[0] = 0xfb, data[1] = 0xff, data[2] = 0xbf;  // forces "+" / "/" and "-" / "_"
    // "-w0" turns off line wrapping. By default the programs break lines at 76 characters, and 64
    // bytes already encode to 88; the strict decoder would refuse the line breaks.
    auto standard = run_with_input({"base64", "-w0"}, data);
    auto url = run_with_input({"basenc", "--base64url", "-w0"}, data);
    // Stops the test before either optional is dereferenced if a program gave no output.
    ASSERT_TRUE(standard && url);
    EXPECT_EQ(encode_base64(data), *standard) << len;
    EXPECT_EQ(encode_base64(data, Base64Alphabet::url, true), *url) << len;
    EXPECT_EQ(decode_base64(*standard), data);
    EXPECT_EQ(decode_base64(*url, Base64Alphabet::url, Base64Padding::required), data);
  }
}

// One row of the strict table. `error` is read only when `plain` is empty, so accepted rows leave
// it at its default.
struct DecodeCase {
  std::string_view text;
  Base64Alphabet alphabet;
  Base64Padding padding;
  std::optional<std::string_view> plain;  // none: refused with `error`
  Base64Error error = Base64Error::invalid_character;
};

TEST(Base64, StrictDecoding) {
  using A = Base64Alphabet;
  using P = Base64Padding;
  using E = Base64Error;
  // In "YR==" the R is 17, binary 010001. One byte needs only its top two bits, so the low four
  // must be zero, and 0001 is refused; Q is 16, 010000, and passes. "YWJ=" fails likewise on the
  // low two bits of J, which is 9, 001001. "Y===" has a single data character, six bits, too few
  // for a byte, and is a length error although its padding is wrong too.
  const DecodeCase cases[] = {
      // Padding required and canonical (terminal input, standard base64 uploads).
      {"YQ==", A::standard, P::required, "a"},
      {"YQ", A::standard, P::required, std::nullopt, E::invalid_padding},
      {"YQ=", A::standard, P::required, std::nullopt, E::invalid_padding},
      {"YQ===", A::standard, P::required, std::nullopt, E::invalid_padding},
      {"YWI=", A::standard, P::required, "ab"},
      {"YWI==", A::standard, P::required, std::nullopt, E::invalid_padding},
      {"YWJj=", A::standard, P::required, std::nullopt, E::invalid_padding},
      {"====", A::standard, P::required, std::nullopt, E::invalid_padding},
      {"Y Q==", A::standard, P::required, std::nullopt, E::invalid_character},
      {"YQ==\n", A::standard, P::required, std::nullopt, E::invalid_character},
      {"YR==", A::standard, P::required, std::nullopt, E::non_zero_trailing_bits},
      {"YWJ=", A::standard, P::required, std::nullopt, E::non_zero_trailing_bits},
      {"Y===", A::standard, P::required, std::nullopt, E::invalid_length},
      {"YQ=a", A::standard, P::required, std::nullopt, E::invalid_padding},
      {"-_8=", A::standard, P::required, std::nullopt, E::invalid_character},
      {"+/8=", A::standard, P::required, "\xfb\xff"},
      {"", A::standard, P::required, ""},
      // Either canonical padding or none (file writes and chat uploads).
      {"YQ", A::standard, P::optional, "a"},
      {"YQ==", A::standard, P::optional, "a"},
      {"YQ=", A::standard, P::optional, std::nullopt, E::invalid_padding},
      {"YR", A::standard, P::optional, std::nullopt, E::non_zero_trailing_bits},
      // URL-safe without padding (keys, seeds, sealed values).
      {"-_8", A::url, P::forbidden, "\xfb\xff"},
      {"+/8", A::url, P::forbidden, std::nullopt, E::invalid_character},
      {"YQ==", A::url, P::forbidden, std::nullopt, E::invalid_padding},
      {"YQ=", A::url, P::forbidden, std::nullopt, E::invalid_padding},
      {"Y", A::url, P::forbidden, std::nullopt, E::invalid_length},
      {"YWJjZ", A::url, P::forbidden, std::nullopt, E::invalid_length},
      {"YWJjZA", A::url, P::forbidden, "abcd"},
      {"YWJjZB", A::url, P::forbidden, std::nullopt, E::non_zero_trailing_bits},
      {"YW=Jj", A::url, P::forbidden, std::nullopt, E::invalid_padding},
      {"YWJj\xc3\xa9", A::url, P::forbidden, std::nullopt, E::invalid_character},
  };
  for (const auto& c : cases) {
    auto got = decode_base64(c.text, c.alphabet, c.padding);
    if (c.plain) {
      // ASSERT rather than EXPECT, because the next line dereferences the result; a failure here
      // ends the whole table.
      ASSERT_TRUE(got) << c.text << ": " << codec::message(got.error());
      EXPECT_EQ(*got, bytes_of(*c.plain)) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), c.error) << c.text << ": " << codec::message(got.error());
    }
  }
}

TEST(Base64, KeySizedValues) {
  Bytes key(32, 0xab), sig(64, 0xcd);
  // 32 bytes are ten groups of three, 40 characters, and two bytes more, 3 characters: 43. 64
  // bytes are 21 groups, 84 characters, and one byte more, 2 characters: 86.
  EXPECT_EQ(encode_base64url(key).size(), 43u);
  EXPECT_EQ(encode_base64url(sig).size(), 86u);
  EXPECT_EQ(encode_base64(Bytes{0x61}), "YQ==");
  EXPECT_EQ(decode_base64url(encode_base64url(key)), key);
  // A 32-byte key encoded with padding is refused where padding is forbidden.
  EXPECT_FALSE(decode_base64url(encode_base64(key, Base64Alphabet::url, true)));
}

}  // namespace
}  // namespace nimbrel::codec
