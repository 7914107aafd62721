/*
 * Checks the writer's checksums and zlib stream against python3's zlib, and its byte layout
 * against bytes written out by hand. The tests that call python3 are skipped where it is not
 * installed; the block-splitting and layout tests run regardless.
 */
#include "platform/qr/png_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/run_program.h"

namespace nimbrel::qr {
namespace {

using testing::program_output;

// python3's zlib as the outside reference for both checksums.
std::string python_checksums(const std::string& data) {
  auto out = program_output({"python3", "-c",
                             "import sys,zlib;d=sys.stdin.buffer.read();"
                             "print(zlib.crc32(d), zlib.adler32(d))"},
                            {.input = data});
  // The fallback text can never equal a pair of numbers, so a failed run fails the comparison and
  // shows why.
  return out.value_or("python3 failed");
}

TEST(PngChecksums, MatchZlib) {
  if (!testing::program_available("python3")) GTEST_SKIP() << "python3 not installed";
  // Mostly 0xFF bytes drive the Adler sums high, and 200,000 bytes take 37 runs of up to 5552.
  std::string big(200000, '\xff');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i);
  for (const std::string& data : {std::string(), std::string("IEND"), std::string("abc\0def", 7), big}) {
    EXPECT_EQ(python_checksums(data), std::to_string(png_crc32(data)) + " " + std::to_string(adler32(data)) + "\n")
        << data.size();
  }
}

// Block headers in the stored zlib stream: (final, length) pairs.
std::vector<std::pair<int, std::size_t>> stored_blocks(const std::string& z) {
  std::vector<std::pair<int, std::size_t>> blocks;
  // Starts after the two zlib header bytes. With 65,536 bytes of input the block headers lie at 2
  // and at 2 + 5 + 65,535 = 65,542.
  std::size_t pos = 2;
  for (;;) {
    const int final = static_cast<unsigned char>(z[pos]);
    const std::size_t len = static_cast<unsigned char>(z[pos + 1]) | static_cast<unsigned char>(z[pos + 2]) << 8;
    const std::size_t nlen = static_cast<unsigned char>(z[pos + 3]) | static_cast<unsigned char>(z[pos + 4]) << 8;
    EXPECT_EQ(len ^ 0xFFFF, nlen);
    blocks.emplace_back(final, len);
    pos += 5 + len;
    if (final != 0) break;
  }
  EXPECT_EQ(pos + 4, z.size());  // only the Adler-32 remains
  return blocks;
}

TEST(ZlibStored, SplitsIntoBlocksOfAtMost65535Bytes) {
  using Blocks = std::vector<std::pair<int, std::size_t>>;
  // One final block of length 0 with its complement FFFF, then Adler-32 1. The explicit 11 keeps
  // the NUL bytes in the string.
  EXPECT_EQ(zlib_stored(""), std::string("\x78\x01\x01\x00\x00\xFF\xFF\x00\x00\x00\x01", 11));
  EXPECT_EQ(stored_blocks(zlib_stored(std::string(65535, 'a'))), (Blocks{{1, 65535}}));
  EXPECT_EQ(stored_blocks(zlib_stored(std::string(65536, 'a'))), (Blocks{{0, 65535}, {1, 1}}));
  // 67,860 is 260 × 261, the raw size of a 260-pixel square image.
  EXPECT_EQ(stored_blocks(zlib_stored(std::string(67860, 'a'))), (Blocks{{0, 65535}, {1, 2325}}));
}

TEST(ZlibStored, PythonInflatesIt) {
  if (!testing::program_available("python3")) GTEST_SKIP() << "python3 not installed";
  std::string raw(140000, '\0');
  // The pattern repeats every 251 bytes, which does not divide 65,535, so swapped blocks would
  // show. The input fills two blocks and puts 8,930 bytes in a third.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 31 % 251);
  auto out = program_output({"python3", "-c",
                             "import sys,zlib;sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))"},
                            {.input = zlib_stored(raw)});
  ASSERT_TRUE(out);
  EXPECT_TRUE(*out == raw);
}

TEST(WritePng, LayoutOfSignatureAndChunks) {
  const std::string raw("\0\x80\x40", 3);  // 2 × 1 image
  const std::string png = write_png(2, 1, raw);
  const std::string header("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x02\0\0\0\x01\x08\0\0\0\0", 29);
  EXPECT_EQ(png.substr(0, 29), header);
  const std::string idat = zlib_stored(raw);
  // Signature 8, IHDR 12 + 13, then 12 bytes of framing around the IDAT data and 12 for the empty
  // IEND.
  EXPECT_EQ(png.size(), 8 + 25 + 12 + idat.size() + 12);
  EXPECT_EQ(png.substr(png.size() - 12), std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
}

}  // namespace
}  // namespace nimbrel::qr
