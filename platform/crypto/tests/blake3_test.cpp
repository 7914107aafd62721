/*
 * Checks BLAKE3 in its plain, keyed and key-derivation modes against the official JSON vectors,
 * then checks the hasher, the digest type and the file hasher against one another and against the
 * b3sum program. vector_input makes the in-memory messages and extended reads a chosen length of
 * output from a hasher as hex. The vectors tie the one-shot functions to known answers, which lets
 * the other tests use blake3() as their reference. The file comparison needs b3sum on the machine
 * and writes its inputs to a TempDir.
 */
#include "platform/crypto/blake3.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "platform/crypto/blake3_file.h"
#include "platform/crypto/tests/hex.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::crypto {
namespace {

using testing::hex;
using testing::unhex;
using nimbrel::testing::program_output;
using nimbrel::testing::TempDir;

// The official vectors' input: the bytes 0, 1, ..., 250 repeated.
ByteBuffer vector_input(std::size_t length) {
  ByteBuffer out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(i % 251);
  return out;
}

// A missing file only records a failure at the EXPECT, since ASSERT cannot be used in a function
// that returns a value. The parse then throws on the unreadable stream, so the caller never goes
// on with an empty table.
nlohmann::json load_vectors() {
  std::ifstream in(NIMBREL_TESTDATA_DIR "/blake3/test_vectors.json");
  EXPECT_TRUE(in.good());
  return nlohmann::json::parse(in);
}

// The size of the buffer tells finalize how many bytes to produce, so one helper serves whatever
// length a vector has.
std::string extended(const Blake3Hasher& hasher, std::size_t length) {
  ByteBuffer out(length);
  hasher.finalize(out);
  return hex(out);
}

TEST(Blake3, MatchesOfficialVectorsInAllModes) {
  const nlohmann::json vectors = load_vectors();
  const std::string key_text = vectors.at("key");
  const std::string context = vectors.at("context_string");
  const Blake3Key key = Blake3Key::from(as_bytes(key_text)).value();
  // Without this floor an empty or cut-down array would let the loop pass with little or nothing
  // checked.
  ASSERT_GE(vectors.at("cases").size(), 30u);
  for (const auto& c : vectors.at("cases")) {
    const std::size_t length = c.at("input_len");
    SCOPED_TRACE("input_len " + std::to_string(length));
    const ByteBuffer input = vector_input(length);
    const std::string hash = c.at("hash"), keyed = c.at("keyed_hash"),
                      derived = c.at("derive_key");

    // Two hex digits make one byte, so half the length of the expected text is the number of
    // output bytes to ask for.
    EXPECT_EQ(extended(Blake3Hasher().update(input), hash.size() / 2), hash);
    EXPECT_EQ(extended(Blake3Hasher::keyed(key).update(input), keyed.size() / 2), keyed);
    EXPECT_EQ(extended(Blake3Hasher::derive_key(context).update(input), derived.size() / 2),
              derived);

    // The one-shot functions give 32 bytes, or 64 hex digits. They must equal the start of the
    // longer output, because a short BLAKE3 output is a prefix of a longer one.
    EXPECT_EQ(blake3(input).to_hex(), hash.substr(0, 64));
    EXPECT_EQ(blake3_keyed(key, input).to_hex(), keyed.substr(0, 64));
    EXPECT_EQ(hex(blake3_derive_key(context, input).view()), derived.substr(0, 64));
  }
}

TEST(Blake3, AnySplitOfTheInputGivesTheSameDigest) {
  const ByteBuffer input = vector_input(102400);
  const Blake3Digest whole = blake3(input);
  // The sizes lie just below, at and just above the 64-byte block and the 1024-byte chunk; the
  // last two span several chunks in one call.
  for (std::size_t piece : {1u, 63u, 64u, 65u, 1023u, 1024u, 1025u, 8191u, 65536u}) {
    Blake3Hasher hasher;
    for (std::size_t at = 0; at < input.size(); at += piece) {
      // The min trims the last piece: with 65536, the second call gets 102400 - 65536 = 36864
      // bytes.
      hasher.update(ByteView(input).subspan(at, std::min(piece, input.size() - at)));
    }
    EXPECT_EQ(hasher.finalize(), whole) << "pieces of " << piece;
  }
}

TEST(Blake3, FinalizeLeavesStateAndSeekReadsTheOutputStream) {
  const ByteBuffer input = vector_input(5000);
  Blake3Hasher hasher;
  hasher.update(ByteView(input).first(3000));
  EXPECT_EQ(hasher.finalize(), blake3(ByteView(input).first(3000)));
  // Taken at 3000 bytes, before the original goes on to 5000, so state shared between the two
  // would show in the last check.
  Blake3Hasher copy = hasher;
  hasher.update(ByteView(input).subspan(3000));
  EXPECT_EQ(hasher.finalize(), blake3(input));
  EXPECT_EQ(copy.finalize(), blake3(ByteView(input).first(3000)));  // copies are independent

  ByteBuffer stream(300);
  hasher.finalize(stream);
  // 63 and 64 lie on either side of an output block edge. The furthest read ends at 200 + 50 =
  // 250, inside the 300 bytes of stream.
  for (std::uint64_t seek : {1u, 63u, 64u, 200u}) {
    ByteBuffer part(50);
    hasher.finalize(part, seek);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), stream.begin() + static_cast<long>(seek)))
        << "seek " << seek;
  }

  hasher.reset();
  EXPECT_EQ(hasher.finalize(), blake3({}));
}

TEST(Blake3Digest, HexIsLowerCaseAndStrict) {
  const Blake3Digest empty = blake3({});
  const std::string text = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";
  EXPECT_EQ(empty.to_hex(), text);
  EXPECT_EQ(Blake3Digest::from_hex(text), empty);
  std::string upper = text;
  // The character here is already an f, so only its case changes. The inputs after it have 63
  // digits, 65 digits, and the right length with one character that is not hex.
  upper[1] = 'F';
  EXPECT_FALSE(Blake3Digest::from_hex(upper).has_value());
  EXPECT_FALSE(Blake3Digest::from_hex(text.substr(1)).has_value());
  EXPECT_FALSE(Blake3Digest::from_hex(text + "0").has_value());
  EXPECT_FALSE(Blake3Digest::from_hex(text.substr(0, 63) + "g").has_value());
}

TEST(Blake3File, AgreesWithB3sum) {
  TempDir dir;
  // A fixed seed gives the same contents on every run, so a failing size can be reproduced.
  std::mt19937_64 random(20240601);
  // Chunk (1 KiB) and read-block (256 KiB) boundaries, and a few MiB.
  const std::size_t sizes[] = {0,           1,          1023,       1024,          1025,
                               2048,        2049,       16383,      16384,         262143,
                               262144,      262145,     524288 + 1, 3 * 1048576 + 7};
  for (std::size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    ByteBuffer content(size);
    for (auto& b : content) b = static_cast<std::uint8_t>(random());
    const auto path = dir.path() / ("file-" + std::to_string(size));
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before b3sum and blake3_file read it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<long>(size));

    const auto reference = program_output({"b3sum", "--no-names", path.string()});
    ASSERT_TRUE(reference.has_value()) << "b3sum (Debian package b3sum) must be installed";
    const auto ours = blake3_file(path);
    ASSERT_TRUE(ours.has_value()) << ours.error().message();
    EXPECT_EQ(ours->to_hex() + "\n", *reference);
    EXPECT_EQ(blake3(content), *ours);
  }
}

TEST(Blake3File, ReportsOpenAndReadErrors) {
  TempDir dir;
  const auto missing = blake3_file(dir.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  // On Linux a directory can be opened for reading and fails only at the read, so it stands for
  // read errors as the missing file does for open errors.
  const auto folder = blake3_file(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);
}

}  // namespace
}  // namespace nimbrel::crypto
