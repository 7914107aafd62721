/*
 * Checks the embedded front-end files: that they unpack to their sources, that damaged streams are
 * refused, and how request paths map to files and content types. The tests share one read-only set
 * built from the test assets folder. Exact lookup and the page fallback are tested side by side,
 * because only the latter may answer a path that names no file.
 */
#include "platform/shell/asset_set.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell_tests/test_assets.h"

namespace nimbrel::shell {
namespace {

// A file that cannot be opened reads as empty, so a missing source shows up as a mismatch against
// any asset with content.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every embedded file, compressed by the brotli program at build time, comes back as
// the bytes of its source; the numbers file is larger than one decoding buffer.
TEST(AssetSet, EmbeddedFilesDecompressToTheirSources) {
  const AssetSet& set = testing::test_assets();
  std::vector<std::string> paths;
  for (const Asset& a : set.assets()) paths.emplace_back(a.path);
  // Compares the whole list, so an extra, missing or reordered file fails too.
  EXPECT_EQ(paths, (std::vector<std::string>{"/app.js", "/frame.html", "/frame.js", "/index.html", "/style.css", "/sub/index.html",
                                             "/sub/numbers.txt"}));
  for (const Asset& a : set.assets()) {
    SCOPED_TRACE(std::string(a.path));
    auto bytes = decompress(a);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(*bytes, read_file(std::string(NIMBREL_SOURCE_DIR) + "/platform/shell/tests/assets" +
                                std::string(a.path)));
    // Tiny files can grow when compressed, hence the margin: a 5-byte file may take up to 20
    // bytes.
    EXPECT_LT(a.compressed.size(), bytes->size() + 16);
  }
}

TEST(AssetSet, DecompressRejectsBrokenStreams) {
  const Asset* numbers = testing::test_assets().find("/sub/numbers.txt");
  ASSERT_NE(numbers, nullptr);
  const auto whole = numbers->compressed;
  // Half a stream must be an error, not the part that could be decoded.
  EXPECT_FALSE(decompress(Asset{"/x", whole.first(whole.size() / 2)}).has_value());
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x01};
  EXPECT_FALSE(decompress(Asset{"/x", garbage}).has_value());
  // A complete stream followed by one stray byte must fail as well, so decoding has to account for
  // all its input, not just reach the end of the stream.
  std::vector<unsigned char> trailing(whole.begin(), whole.end());
  trailing.push_back(0x42);
  EXPECT_FALSE(decompress(Asset{"/x", trailing}).has_value());
}

// find() wants the exact path, with its case and leading slash. resolve() also tries the path as a
// page and as a folder: "/index" gives "/index.html" and "/sub" gives "/sub/index.html". Whatever
// is left gets the root page, even "/missing.js".
TEST(AssetSet, FindIsExactAndResolveFallsBackToPages) {
  const AssetSet& set = testing::test_assets();
  EXPECT_EQ(set.find("/index.html")->path, "/index.html");
  EXPECT_EQ(set.find("/INDEX.html"), nullptr);
  EXPECT_EQ(set.find("index.html"), nullptr);
  EXPECT_EQ(set.find("/sub"), nullptr);

  const struct {
    const char* path;
    const char* served;
  } cases[] = {
      {"/style.css", "/style.css"},        {"/index", "/index.html"},
      {"/sub", "/sub/index.html"},         {"/sub/", "/sub/index.html"},
      {"/notes/today", "/index.html"},     {"/", "/index.html"},
      {"/missing.js", "/index.html"},
  };
  for (const auto& c : cases) {
    const Asset* a = set.resolve(c.path);
    ASSERT_NE(a, nullptr) << c.path;
    EXPECT_EQ(a->path, c.served) << c.path;
  }
  // An empty set has no root page to fall back on, so callers must be ready for null.
  EXPECT_EQ(AssetSet().resolve("/anything"), nullptr);
}

// The extension counts in any case, as "/a.CSS" shows, and only within the last path segment: the
// dot in "/dir.d/file" belongs to a folder. Missing and unknown extensions both give the generic
// binary type.
TEST(AssetSet, MimeTypeByExtension) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-4f2a.js", "text/javascript; charset=utf-8"},
      {"/a.CSS", "text/css; charset=utf-8"},
      {"/fonts/inter.woff2", "font/woff2"},
      {"/favicon.svg", "image/svg+xml"},
      {"/favicon.ico", "image/x-icon"},
      {"/apple-touch-icon.png", "image/png"},
      {"/x.wasm", "application/wasm"},
      {"/no-extension", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/a.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace nimbrel::shell
