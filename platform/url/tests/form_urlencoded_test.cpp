// The serializer against Node's URLSearchParams, which follows the same standard.
#include "platform/url/form_urlencoded.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/run_program.h"

namespace nimbrel::url {
namespace {

TEST(FormUrlencoded, MatchesUrlSearchParams) {
  // Names and values must be valid UTF-8, since dump() below throws on anything else. Control
  // characters are fine because JSON escapes them.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"url", "https://www.example.org/watch?v=a b&c=d#frag"},
      {"plain", "AZaz09*-._"},
      {"marks", "!\"$%&'()+,/:;<=>?@[\\]^`{|}~"},
      {"controls", std::string("\t\n\r\x01\x7f", 5)},
      {"unicode \xC3\xA9", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"", ""},
  };
  nlohmann::json input = nlohmann::json::array();
  // Each pair becomes a two-element array. A JSON object would not keep the order of the pairs or
  // a repeated name.
  for (const auto& [n, v] : pairs) input.push_back({n, v});
  const std::string script =
      "const p = new URLSearchParams(); for (const [n, v] of JSON.parse(process.argv[1])) p.append(n, v);"
      "process.stdout.write(p.toString());";
  // With -e there is no script path in argv, so the JSON is process.argv[1].
  auto node = testing::run_program({"node", "-e", script, input.dump()});
  // A missing node fails the test instead of skipping it, and the ASSERT keeps the next line from
  // reading an empty result.
  ASSERT_TRUE(node && node->exit_code == 0) << "node is needed for this test";
  EXPECT_EQ(form_urlencoded(pairs), node->output);
}

TEST(FormUrlencoded, SpaceAndAmpersandInOneValue) {
  std::string out;
  form_urlencode(out, "a b&c");
  EXPECT_EQ(out, "a+b%26c");
}

}  // namespace
}  // namespace nimbrel::url
