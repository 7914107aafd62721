/*
 * Checks that the paths a client builds and the route patterns of the fake test server agree. The
 * first test pins the percent-encoding of file paths. The second joins the API root to built
 * paths, matches them against the server's regular expressions and compares the captured vault and
 * argument. Both sides are used directly as strings, so no request is sent.
 */
#include "libs/syncclient/http/vault_routes.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "testing/fakeserver/vault_routes.h"

namespace nimbrel::syncclient {
namespace {

TEST(UrlPath, EncodesEachSegment) {
  struct Case {
    std::string path, url;
  };
  // Encoding works on bytes and leaves slashes alone: é is the two bytes C3 A9 and becomes %C3%A9,
  // while a//b keeps its empty segment. The dot in b.md stays, but a segment of just two dots
  // becomes %2E%2E, since URL handling could otherwise resolve it and drop the segment before it.
  for (const auto& c : std::vector<Case>{{"Notes/a b.md", "Notes/a%20b.md"},
                                         {"caf\xC3\xA9/x", "caf%C3%A9/x"},
                                         {"a//b", "a//b"},
                                         {"A-Z_a.z~0@9", "A-Z_a.z~0%409"},
                                         {"a/../b", "a/%2E%2E/b"},
                                         {"a?b#c%", "a%3Fb%23c%25"}}) {
    EXPECT_EQ(url_path(c.path), c.url) << c.path;
  }
}

// Each path a client builds is served by the test server's route of that method, which finds
// the vault and the argument in it; no other route of the method takes it.
TEST(VaultRoutes, EachClientPathIsTheServersRoute) {
  const std::string vault = "01HZX3Q7N7B0V5Y8K4W2C6M9AC";
  const std::string hash(64, 'a');
  struct Served {
    std::string method;
    const std::string* pattern;
  };
  const std::vector<Served> served{
      {"GET", &fakeserver::MANIFEST_ROUTE}, {"GET", &fakeserver::FILE_ROUTE},     {"PUT", &fakeserver::FILE_ROUTE},
      {"DELETE", &fakeserver::FILE_ROUTE},  {"GET", &fakeserver::CHUNK_ROUTE},    {"PUT", &fakeserver::CHUNK_ROUTE},
      {"POST", &fakeserver::MISSING_ROUTE}, {"POST", &fakeserver::RENAME_ROUTE},
  };
  struct Case {
    std::string method, path;  // the client's, below the API root, query cut
    const std::string* pattern;
    std::string argument;  // what the route's second group holds; empty: it has none
  };
  // The pattern runs over the still encoded URL, so the second group is expected to hold the
  // encoded path, not the original one.
  const std::string file = url_path("Notes/a b/../café.md");
  const std::vector<Case> cases{
      {"GET", vault_routes::path(vault_routes::manifest, vault), &fakeserver::MANIFEST_ROUTE, ""},
      {"GET", vault_routes::file_path(vault, "Notes/a b/../café.md"), &fakeserver::FILE_ROUTE, file},
      {"PUT", vault_routes::file_path(vault, "Notes/a b/../café.md"), &fakeserver::FILE_ROUTE, file},
      {"DELETE", vault_routes::file_path(vault, "chunks/missing"), &fakeserver::FILE_ROUTE, "chunks/missing"},
      {"GET", vault_routes::chunk_path(vault, hash), &fakeserver::CHUNK_ROUTE, hash},
      {"PUT", vault_routes::chunk_path(vault, hash), &fakeserver::CHUNK_ROUTE, hash},
      {"POST", vault_routes::path(vault_routes::missing_chunks, vault), &fakeserver::MISSING_ROUTE, ""},
      {"POST", vault_routes::path(vault_routes::rename, vault), &fakeserver::RENAME_ROUTE, ""},
  };
  for (const Case& c : cases) {
    // The match keeps iterators into this string, so it needs a name and must outlive the match.
    const std::string whole = std::string(vault_routes::api_root) + c.path;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(whole, match, std::regex(*c.pattern))) << c.method << " " << whole;
    EXPECT_EQ(match[1], vault) << whole;
    if (!c.argument.empty()) {
      EXPECT_EQ(match[2], c.argument) << whole;
    }
    for (const Served& other : served) {
      // Patterns are compared by address: an entry is skipped when it points at the very constant
      // the case expects.
      if (other.method != c.method || other.pattern == c.pattern) continue;
      EXPECT_FALSE(std::regex_match(whole, std::regex(*other.pattern))) << c.method << " " << whole << " also matches "
                                                                        << *other.pattern;
    }
  }
  // The query is checked as text here because the route cases above are matched without one.
  EXPECT_EQ(vault_routes::manifest_path(vault, 42), "/vaults/" + vault + "/manifest?sinceRev=42");
}

}  // namespace
}  // namespace nimbrel::syncclient
