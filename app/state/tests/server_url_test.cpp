/*
 * Checks checked_server_url from both sides: which texts it accepts and in what normalised form,
 * and which it refuses with one fixed error.
 */
#include "app/state/server_url.h"

#include <gtest/gtest.h>

namespace nimbrel::app {
namespace {

TEST(ServerUrl, TrimsWhiteSpaceAndTrailingSlashes) {
  struct Case {
    const char* given;
    const char* normalised;
  };
  // In the second case the blanks stand outside the slashes, so they have to go first for "///" to
  // count as trailing. Slashes inside the path stay, as in "/x/?q=1", while one ending the query
  // is dropped.
  const Case cases[] = {
      {"https://a.example", "https://a.example"},
      {" \thttps://a.example///\t ", "https://a.example"},
      {"http://a.example:8080/api/v1//", "http://a.example:8080/api/v1"},
      {"\u00a0https://a.example", "https://a.example"},          // no-break space
      {"\u3000https://a.example/\u2028", "https://a.example"},    // ideographic space, line separator
      {"https://a.example/x/?q=1/", "https://a.example/x/?q=1"},  // nothing but slashes is touched
      {"http://x", "http://x"},
  };
  for (const auto& c : cases) {
    const auto result = checked_server_url(c.given);
    ASSERT_TRUE(result) << c.given;
    EXPECT_EQ(*result, c.normalised) << c.given;
  }
}

TEST(ServerUrl, RefusesWhatDoesNotStartWithTheSchemes) {
  for (const char* given : {"", " \t\n", "http://", "https://", "https:////", "HTTPS://a.example", "Http://a.example",
                            "https:/a.example", "a.example", "ftp://a.example", "\u00a0", "//a.example"}) {
    const auto result = checked_server_url(given);
    ASSERT_FALSE(result) << given;
    EXPECT_EQ(result.error(), ShellError::bad_request("a server URL starts with http:// or https://")) << given;
  }
}

}  // namespace
}  // namespace nimbrel::app
