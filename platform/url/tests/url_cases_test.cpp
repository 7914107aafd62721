// Every case of url_cases.json, which Node's URL class wrote (see make_url_cases.mjs).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/url/parse.h"

namespace nimbrel::url {
namespace {

nlohmann::json load_cases() {
  // If the file can't be opened, parse() gets no input and throws, so the test fails instead of
  // passing without cases.
  std::ifstream file(NIMBREL_SOURCE_DIR "/platform/url/tests/url_cases.json");
  return nlohmann::json::parse(file);
}

TEST(UrlCases, MatchTheReference) {
  const auto cases = load_cases();
  ASSERT_FALSE(cases.empty());
  for (const auto& entry : cases) {
    const auto input = entry.at("input").get<std::string>();
    SCOPED_TRACE(entry.at("group").get<std::string>() + ": " + entry.dump());
    Result<Url, UrlError> parsed;
    if (entry.contains("base")) {
      auto base = parse(entry.at("base").get<std::string>());
      // A bad base ends the whole test, while the mismatches further down are recorded and the
      // loop goes on.
      ASSERT_TRUE(base.has_value()) << "base of " << input;
      parsed = parse(input, *base);
    } else {
      parsed = parse(input);
    }
    if (entry.contains("failure")) {
      // The streamed text is evaluated only when the check fails, which is when `parsed` has a
      // value to read.
      EXPECT_FALSE(parsed.has_value()) << parsed->href();
      continue;
    }
    const auto href = entry.at("href").get<std::string>();
    if (!parsed) {
      ADD_FAILURE() << url::message(parsed.error());
      continue;
    }
    EXPECT_EQ(parsed->href(), href);
    // A serialisation reads back as itself.
    auto again = parse(href);
    // The href is parsed without the entry's base, as it has to stand on its own. If that fails,
    // the error's message takes its place and shows up in the mismatch.
    EXPECT_EQ(again ? again->href() : std::string(url::message(again.error())), href);
  }
}

}  // namespace
}  // namespace nimbrel::url
