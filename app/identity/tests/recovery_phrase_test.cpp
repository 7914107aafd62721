/*
 * Checks the phrase code against the published vectors, a Python implementation and hand-made
 * variations. Good phrases are compared in both directions, seed to words and words to seed.
 * Refusals are compared by their full error, because a valid short mnemonic and an invalid phrase
 * have different messages.
 */
#include "app/identity/recovery_phrase.h"

#include <algorithm>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/identity/tests/identity_test_support.h"
#include "platform/codec/hex.h"
#include "platform/crypto/random.h"

namespace nimbrel::app::identity {
namespace {

using namespace testing;

std::vector<std::uint8_t> seed_bytes(const Seed& seed) { return {seed.view().begin(), seed.view().end()}; }

nlohmann::json english_vectors() {
  std::ifstream in(NIMBREL_TESTDATA_DIR "/bip39/vectors.json");
  return nlohmann::json::parse(in).at("english");
}

// Sorted and without equal neighbours means strictly rising, which the binary search behind the
// parser needs.
TEST(RecoveryPhrase, WordListIsTheSortedBip39List) {
  auto list = english_words();
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
  EXPECT_EQ(list.front(), "abandon");
  EXPECT_EQ(list.back(), "zoo");
}

// The published vectors: 24-word entries in both directions, shorter ones refused with
// their own text.
TEST(RecoveryPhrase, PublishedVectors) {
  // The two counters make sure the loop met both kinds of vector; otherwise a file with one kind
  // would pass unnoticed.
  int full = 0;
  int shorter = 0;
  for (const auto& vector : english_vectors()) {
    // Element 0 is the entropy in hex and element 1 the mnemonic.
    auto entropy = codec::decode_hex(vector.at(0).get<std::string>());
    ASSERT_TRUE(entropy);
    const auto mnemonic = vector.at(1).get<std::string>();
    auto parsed = parse_recovery_phrase(mnemonic);
    if (entropy->size() == 32) {
      ++full;
      EXPECT_EQ(phrase_of(std::span<const std::uint8_t, 32>(entropy->data(), 32)), mnemonic);
      ASSERT_TRUE(parsed) << mnemonic;
      EXPECT_EQ(seed_bytes(*parsed), *entropy);
    } else {
      ++shorter;
      ASSERT_FALSE(parsed) << mnemonic;
      EXPECT_EQ(parsed.error(), ShellError::bad_request("a recovery phrase has 24 words"));
    }
  }
  EXPECT_GT(full, 0);
  EXPECT_GT(shorter, 0);
}

TEST(RecoveryPhrase, TypedVariationsReadAsTheSameSeed) {
  std::array<std::uint8_t, 32> seed{};
  // The values wrap at 256, for example i = 7 gives 264 and so 8. This yields 32 different bytes.
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 37 + 5);
  const std::string phrase = phrase_of(seed);
  std::string upper = phrase;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  std::string spaced;
  // Each single space becomes a run that mixes ASCII white space with a no-break space, so
  // splitting must follow Unicode and drop empty pieces.
  for (char c : phrase) spaced += c == ' ' ? std::string(" \t\n\u00a0 ") : std::string(1, c);
  for (const std::string& typed : {phrase, upper, "  " + phrase + "\n", spaced, "\u3000" + phrase + "\u2003"}) {
    auto parsed = parse_recovery_phrase(typed);
    ASSERT_TRUE(parsed) << typed;
    EXPECT_EQ(seed_bytes(*parsed), std::vector<std::uint8_t>(seed.begin(), seed.end()));
  }
}

TEST(RecoveryPhrase, RefusesWhatIsNotAMnemonic) {
  std::array<std::uint8_t, 32> seed{};
  const std::string phrase = phrase_of(seed);  // "abandon" x23, then "art"
  // The first 23 words, to which the rows below add their own endings.
  const std::string stem = phrase.substr(0, phrase.rfind(' '));
  const std::string not_valid = "that is not a valid 24-word recovery phrase";
  for (const std::string& typed : {
           // The last row has 27 words, a multiple of 3, so only the upper limit refuses it. The
           // 23 and 25 word rows fail the multiple of 3 or the limit before any word is looked up.
           stem + " abandon",          // wrong checksum
           stem,                       // 23 words
           phrase + " abandon",        // 25 words
           stem + " artx",             // not a word
           stem + " ar",               // a prefix is not a word
           std::string(""),            //
           std::string("   "),         //
           phrase + " art art art",    // 27 words
       }) {
    auto parsed = parse_recovery_phrase(typed);
    ASSERT_FALSE(parsed) << typed;
    EXPECT_EQ(parsed.error(), ShellError::bad_request(not_valid)) << typed;
  }
}

TEST(RecoveryPhrase, NewPhraseHas24ListedWords) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(0xff);
  const std::string phrase = phrase_of(seed);
  // 23 separators mean 24 words with no space at either end.
  EXPECT_EQ(std::count(phrase.begin(), phrase.end(), ' '), 23);
  // 23 words cover 253 bits, so the last one holds 3 seed bits and the 8 checksum bits; that is
  // why it isn't "zoo" too.
  EXPECT_EQ(phrase, "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote");
}

// python3-mnemonic writes the same words for a random seed and reads ours back.
TEST(RecoveryPhrase, AgreesWithPythonMnemonic) {
  const auto seed = crypto::random_array<32>();
  const std::string ours = phrase_of(seed);
  auto theirs = identity_reference({{"op", "phrase"}, {"seed", codec::encode_hex(seed)}});
  ASSERT_TRUE(theirs.is_object()) << "python3 with python3-mnemonic did not run";
  EXPECT_EQ(theirs["phrase"], ours);
  // The way back: Python must recover the seed from our words.
  auto entropy = identity_reference({{"op", "entropy"}, {"phrase", ours}});
  EXPECT_EQ(entropy["seed"], codec::encode_hex(seed));
}

}  // namespace
}  // namespace nimbrel::app::identity
