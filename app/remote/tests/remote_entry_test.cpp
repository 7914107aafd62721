/*
 * Pins down parse_remote_entry from both sides: the different shapes of a good record must give
 * the same entry, and malformed answers must all give one and the same internal error. Both tests
 * build on record(), whose defaults are valid, so a case spells out little more than the member it
 * spoils.
 */
#include "app/remote/remote_entry.h"

#include <gtest/gtest.h>

namespace nimbrel::app {
namespace {

// 64 lower-case hex digits; the bad hashes below differ from it by one character in length or by
// case.
const std::string hash(64, 'a');

// The parameters are JSON values, not typed ones, so that a case can pass a wrong type, such as
// the text "3" for the size.
nlohmann::json record(nlohmann::json path = "Notes/a.md", nlohmann::json size = 3,
                      nlohmann::json mod_time = "2024-05-02T03:04:05+02:00", nlohmann::json h = hash,
                      nlohmann::json rev = 7) {
  return {{"path", path}, {"size", size}, {"modTime", mod_time}, {"hash", h}, {"rev", rev}, {"isDir", false}};
}

TEST(ParseRemoteEntry, ReadsTheRecordInItsShapes) {
  auto with_merged = parse_remote_entry({{"entry", record()}, {"merged", "not read"}});
  ASSERT_TRUE(with_merged);
  EXPECT_EQ(with_merged->path, "Notes/a.md");
  EXPECT_EQ(with_merged->size, 3u);
  EXPECT_EQ(with_merged->rev, 7u);
  // 03:04:05 at +02:00 is 01:04:05 in UTC, so the offset has been applied.
  EXPECT_EQ(codec::format_rfc3339(with_merged->mod_time), "2024-05-02T01:04:05Z");

  auto extra = record();
  extra["other"] = 1;
  // An unknown member is ignored.
  EXPECT_EQ(parse_remote_entry(extra), with_merged);
  // The array form carries the values by position: path, size, modTime, hash, rev, isDir.
  EXPECT_EQ(parse_remote_entry(nlohmann::json::array({"Notes/a.md", 3, "2024-05-02T01:04:05Z", hash, 7, false})),
            with_merged);

  // An "e" followed by the combining acute accent (CC 81) must come out as the single composed
  // letter (C3 A9). The size 0 is valid too.
  auto decomposed = parse_remote_entry(record("Cafe\xCC\x81.md", 0));
  ASSERT_TRUE(decomposed);
  EXPECT_EQ(decomposed->path, "Caf\xC3\xA9.md");
  EXPECT_EQ(decomposed->size, 0u);
}

TEST(ParseRemoteEntry, EveryMalformedAnswerIsOneError) {
  // A present "entry" decides, even as null: the valid record around it is not used instead.
  auto entry_null = record();
  entry_null["entry"] = nullptr;
  const std::vector<std::pair<std::string, nlohmann::json>> cases = {
      {"entry null beside a record", entry_null},
      {"html text", "<html>502 Bad Gateway</html>"},
      {"null", nullptr},
      {"upper-case hash", record("a.md", 3, "2024-05-02T01:04:05Z", std::string(64, 'A'))},
      {"63-character hash", record("a.md", 3, "2024-05-02T01:04:05Z", std::string(63, 'a'))},
      {"65-character hash", record("a.md", 3, "2024-05-02T01:04:05Z", std::string(65, 'a'))},
      {"negative size", record("a.md", -1)},
      {"fractional size", record("a.md", 1.5)},
      {"negative rev", record("a.md", 3, "2024-05-02T01:04:05Z", hash, -1)},
      {"size as text", record("a.md", "3")},
      {"backslash", record("a\\b.md")},
      {"absolute", record("/etc/passwd")},
      {"dot segment", record("../x.md")},
      {"control character", record("a\x01.md")},
      {"no offset", record("a.md", 3, "2024-05-02T01:04:05")},
      {"five values", nlohmann::json::array({"a.md", 3, "2024-05-02T01:04:05Z", hash, 7})},
      {"missing isDir", [] { auto r = record(); r.erase("isDir"); return r; }()},
  };
  for (const auto& [name, answer] : cases) {
    auto entry = parse_remote_entry(answer);
    // Stops the test at the first accepted case, since the checks below need an error to read.
    ASSERT_FALSE(entry) << name;
    EXPECT_EQ(entry.error().code, ErrorCode::internal) << name;
    EXPECT_EQ(entry.error().message(), "the server's entry did not parse") << name;
    EXPECT_EQ(entry.error().details, nlohmann::json::object()) << name;
  }
}

}  // namespace
}  // namespace nimbrel::app
