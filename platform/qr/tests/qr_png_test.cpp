/*
 * Tests the way from text to PNG mostly by handing finished images to outside programs: python3
 * rebuilds the module grid, zbarimg decodes the text and pngcheck checks the file structure. Those
 * tests are skipped where the program is not installed. The remaining ones check sizes, single
 * pixels and the length limit in process, so they run everywhere.
 */
#include "platform/qr/qr_png.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace nimbrel::qr {
namespace {

using testing::program_available;
using testing::program_output;

// Reads the PNG with python3 alone (struct, zlib): checks the signature, that every
// chunk's CRC holds and that only IHDR, one IDAT and IEND occur, inflates IDAT
// (which checks Adler-32), and prints the header fields, whether every row uses
// filter 0, and the module grid sampled at each module's top-left pixel.
constexpr const char* png_reader = R"PY(
import struct, sys, zlib
d = sys.stdin.buffer.read()
assert d[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
pos, types, idat = 8, [], b''
while pos < len(d):
    n, = struct.unpack('>I', d[pos:pos+4]); t = d[pos+4:pos+8]; body = d[pos+8:pos+8+n]
    crc, = struct.unpack('>I', d[pos+8+n:pos+12+n])
    assert zlib.crc32(t + body) == crc, 'crc of ' + t.decode()
    types.append(t.decode())
    if t == b'IHDR': w, h, depth, ctype, comp, filt, inter = struct.unpack('>IIBBBBB', body)
    if t == b'IDAT': idat += body
    pos += 12 + n
assert types == ['IHDR', 'IDAT', 'IEND'], types
raw = zlib.decompress(idat)
assert len(raw) == h * (w + 1), 'raw size'
rows = [raw[y*(w+1):(y+1)*(w+1)] for y in range(h)]
print(w, h, depth, ctype, comp, filt, inter, all(r[0] == 0 for r in rows))
print(set(b for r in rows for b in r[1:]) <= {0, 255})
n = (w - 32) // 4
for my in range(n):
    print(''.join('1' if rows[16 + 4*my][1 + 16 + 4*mx] == 0 else '0' for mx in range(n)))
q = [rows[y][1+x] for y in range(h) for x in range(w) if x < 16 or y < 16 or x >= w-16 or y >= h-16]
print(all(v == 255 for v in q))
)PY";

// Spells out line for line what png_reader prints for this symbol, so the two must change
// together. The capital True is how Python prints a boolean.
std::string expected_reading(const QrSymbol& symbol) {
  // Written with plain numbers instead of the header's constants, so a change to either constant
  // fails here. 21 modules give 84 + 32 = 116 pixels.
  const int s = 4 * symbol.size + 32;
  std::ostringstream out;
  out << s << ' ' << s << " 8 0 0 0 0 True\nTrue\n";
  for (int y = 0; y < symbol.size; ++y) {
    for (int x = 0; x < symbol.size; ++x) out << (symbol.at(x, y) ? '1' : '0');
    out << '\n';
  }
  out << "True\n";
  return out.str();
}

TEST(QrPng, PythonReadsTheImageAsTheSymbol) {
  if (!program_available("python3")) GTEST_SKIP() << "python3 not installed";
  // The empty text takes the encoder's separate branch. The 300-byte one needs a larger symbol
  // than the 200 bytes tested below, so its image data spans more than one stored block.
  for (std::string text : {std::string(), std::string("nimbrel://link?code=ABC123"), std::string(300, 'x')}) {
    auto symbol = encode_symbol(text);
    auto png = qr_png(text);
    ASSERT_TRUE(symbol && png) << text;
    auto read = program_output({"python3", "-c", png_reader}, {.input = *png});
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, expected_reading(*symbol)) << text.size();
  }
}

TEST(QrPng, EmptyTextIsTheSmallestSymbol) {
  auto symbol = encode_symbol("");
  ASSERT_TRUE(symbol);
  EXPECT_EQ(symbol->size, 21);
  auto png = qr_png("");
  ASSERT_TRUE(png);
  // 116 × 117 raw bytes plus 5 for one block header. The 63 is signature 8, IHDR 25, IDAT framing
  // 12, zlib header and Adler-32 6, and IEND 12.
  EXPECT_EQ(png->size(), 116u * 117u + 63 + 5);
}

TEST(QrPng, SizeFollowsTheSymbolAndStoredBlocks) {
  // 57 modules (version 10): 260 × 260 pixels, 67,860 raw bytes in two stored blocks.
  auto symbol = encode_symbol(std::string(200, 'q'));
  ASSERT_TRUE(symbol);
  // The byte count below holds only for 57 modules, so another size stops the test here.
  ASSERT_EQ(symbol->size, 57);
  auto png = qr_png(std::string(200, 'q'));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->size(), 67860u + 63 + 2 * 5);
}

TEST(Rasterise, QuietZoneAndFinderCorner) {
  auto symbol = encode_symbol("hello");
  ASSERT_TRUE(symbol);
  const std::string raw = rasterise(*symbol);
  const int s = 4 * symbol->size + 32;
  ASSERT_EQ(raw.size(), static_cast<std::size_t>(s) * (s + 1));
  // A row is s + 1 bytes long and the extra 1 skips its filter byte: with s = 116, pixel (16, 16)
  // is byte 16 × 117 + 17 = 1889. The cast makes white read as 255 where char is signed.
  auto pixel = [&](int x, int y) { return static_cast<unsigned char>(raw[static_cast<std::size_t>(y) * (s + 1) + 1 + x]); };
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(pixel(x, y), 255);
  // The finder pattern's corner module is dark and covers pixels 16 to 19; the white pixel at 15
  // catches an image shifted to the left.
  for (int x = 16; x < 20; ++x) EXPECT_EQ(pixel(x, 16), 0);
  EXPECT_EQ(pixel(15, 16), 255);
}

TEST(QrPng, TooLongForTheLargestSymbol) {
  EXPECT_EQ(qr_png(std::string(3000, 'a')).error(), QrError{"data too long"});
  // C3 is neither a digit nor in the alphanumeric set, so the text cannot be packed tighter than 8
  // bits a character and the limit is met exactly.
  EXPECT_TRUE(qr_png(std::string(2331, '\xC3')));  // the byte-mode limit at level M still fits
  EXPECT_EQ(qr_png(std::string(2332, '\xC3')).error(), QrError{"data too long"});
}

TEST(QrPng, ZbarimgDecodesTheText) {
  if (!program_available("zbarimg")) GTEST_SKIP() << "zbarimg not installed (Debian package zbar-tools)";
  testing::TempDir dir;
  // Symbols, digits only, capitals with digits, and accented UTF-8 give the encoder different
  // segment modes to choose from.
  for (const std::string text : {"nimbrel://pair?token=Zx9-01", "0123456789012345", "HELLO WORLD 42",
                                 "naïve café, déjà vu — ünïcödé text"}) {
    auto png = qr_png(text);
    ASSERT_TRUE(png);
    const auto file = dir / "qr.png";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // zbarimg opens it.
    std::ofstream(file, std::ios::binary) << *png;
    auto out = program_output({"zbarimg", "--quiet", "--raw", file.string()});
    ASSERT_TRUE(out) << text;
    // zbarimg ends each decoded symbol with a newline, so equality also means that it found just
    // one.
    EXPECT_EQ(*out, text + "\n");
  }
}

}  // namespace
}  // namespace nimbrel::qr

namespace nimbrel::qr {
namespace {

// pngcheck verifies the chunk layout, every CRC and, with -v, the zlib stream's Adler-32.
TEST(QrPng, PngcheckAcceptsTheFile) {
  if (!program_available("pngcheck")) GTEST_SKIP() << "pngcheck not installed (Debian package pngcheck)";
  testing::TempDir dir;
  for (const std::string& text : {std::string(), std::string("nimbrel://today"), std::string(600, 'q')}) {
    auto png = qr_png(text);
    ASSERT_TRUE(png);
    const auto file = dir / "qr.png";
    std::ofstream(file, std::ios::binary) << *png;
    auto out = program_output({"pngcheck", "-v", file.string()});
    ASSERT_TRUE(out) << "pngcheck refused the image of a text of " << text.size() << " bytes";
    // Both phrases are pngcheck's own wording: this one reflects the IHDR fields, the next its
    // verdict on the whole file.
    EXPECT_NE(out->find("8-bit grayscale, non-interlaced"), std::string::npos) << *out;
    EXPECT_NE(out->find("No errors detected"), std::string::npos) << *out;
  }
}

}  // namespace
}  // namespace nimbrel::qr
