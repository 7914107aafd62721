/*
 * Checks the guess of a media type from a path and the test for which media types count as text.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "app/records/media_type.h"

namespace nimbrel::app::testing {
namespace {

TEST(MimeForPath, ByTheLastExtensionOfTheLastSegment) {
  // A dot in a folder's name does not count, so "notes.md/readme" has no extension. An unknown
  // extension, an empty one and none at all share the octet-stream fallback.
  const struct {
    std::string_view path, mime;
  } cases[] = {{"a.md", "text/markdown"},      {"NOTES.MD", "text/markdown"},
               {"README", "application/octet-stream"},
               {"x.old.md", "text/markdown"},  {"archive.tar.gz", "application/octet-stream"},
               {"notes.md/readme", "application/octet-stream"},
               {"a/.keep", "text/plain"},      {"d.yaml", "application/yaml"},
               {"trailing.", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(mime_for_path(c.path), c.mime) << c.path;
}

TEST(IsTextMime, TextYamlAndJsonOnly) {
  for (std::string_view mime : {"text/markdown", "text/plain", "application/yaml", "application/json"}) {
    EXPECT_TRUE(is_text_mime(mime)) << mime;
  }
  // SVG is XML underneath, yet its image type keeps it out of the text types.
  for (std::string_view mime : {"application/octet-stream", "image/svg+xml", "application/pdf"}) {
    EXPECT_FALSE(is_text_mime(mime)) << mime;
  }
}

}  // namespace
}  // namespace nimbrel::app::testing
