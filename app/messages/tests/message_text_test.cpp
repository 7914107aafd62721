// The texts the messaging area derives on its own: reference previews, notification lines,
// user id checks and their path form, the key-package stock.
#include <gtest/gtest.h>

#include "app/messages/key_packages.h"
#include "app/messages/message_notifications.h"
#include "app/messages/message_views.h"
#include "app/messages/messaging_frame.h"

namespace nimbrel::app::messages {
namespace {

// `line` matters to the task cases and `uid` to the event cases; the others leave both empty.
struct PreviewCase {
  std::string kind, path;
  std::optional<std::uint64_t> line;
  std::optional<std::string> uid;
  std::string text;
  RefPreview expected;
};

TEST(RefPreview, ByKind) {
  // Just the first event has a DTSTART, so the expected second text is its time without the TZID
  // parameter, and it is empty for the event "b".
  const std::string ics =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nSUMMARY:First\r\nDTSTART;TZID=Europe/Paris:20260101T090000\r\n"
      "END:VEVENT\r\nBEGIN:VEVENT\r\nUID:b\r\nSUMMARY:Second\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  const std::vector<PreviewCase> cases = {
      {"note", "plans/Trip.md", {}, {}, "---\ntitle: \"Plan\"\n---\n\nHello   world", {"Plan", "Hello world"}},
      {"note", "a/b.c.md", {}, {}, "---\ntitle: ''\ntitle: Two\n---\nx", {"Two", "x"}},
      {"note", "a/.hidden", {}, {}, "no front matter\n\nhere", {"", "no front matter here"}},
      {"other", "notes/plain.md", {}, {}, std::string(300, 'a'), {"plain", std::string(200, 'a') + "\u2026"}},
      {"task", "todo.md", 4, {}, "---\nx: 1\n---\n- [ ] first", {"todo", "- [ ] first"}},
      {"task", "todo.md", 0, {}, "  one  \ntwo", {"todo", "one"}},
      {"task", "todo.md", {}, {}, "---\nx: 1\n---\n\n- [ ]   only", {"todo", "- [ ] only"}},
      {"task", "todo.md", 9, {}, "one\ntwo", {"todo", "one"}},
      {"event", "cal/work.ics", {}, std::string("b"), ics, {"Second", ""}},
      {"event", "cal/work.ics", {}, {}, ics, {"First", "20260101T090000"}},
      {"event", "cal/work.ics", {}, std::string("zzz"), ics, {"work", ""}},
      {"file", "files/photo.jpeg", {}, {}, "", {"photo.jpeg", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ref_preview(c.kind, c.path, c.line, c.uid, c.text), c.expected) << c.kind << " " << c.path;
  }
}

TEST(PreviewLine, FirstNonBlankLine) {
  EXPECT_EQ(preview_line("\n  \t\r\n   Hello there  \nsecond"), "Hello there");
  EXPECT_EQ(preview_line(std::string(140, 'x')), std::string(140, 'x'));
  EXPECT_EQ(preview_line(std::string(141, 'x')), std::string(140, 'x') + "\u2026");
  // The limit counts characters, not bytes: 139 x and two é are 141 characters, so one é stays and
  // the second gives way to the ellipsis.
  EXPECT_EQ(preview_line(std::string(139, 'x') + "\u00e9\u00e9"), std::string(139, 'x') + "\u00e9\u2026");
  // The ideographic space U+3000 counts as blank, so no line is left and the result is nullopt
  // rather than an empty string.
  EXPECT_EQ(preview_line(" \n\u3000\n"), std::nullopt);
  EXPECT_EQ(preview_line(""), std::nullopt);
}

TEST(CheckUserId, FormOnly) {
  // 199 letters and the '@' make 200 characters, the longest id that passes; "a" + at200 below has
  // 201 and fails.
  const std::string at200 = std::string(199, 'a') + "@";
  for (const std::string good : {"ada@01HZX3Q7N7B0V5Y8K4W2C6M9SV", "@", at200.c_str()}) {
    EXPECT_TRUE(check_user_id(good)) << good;
  }
  // Refused here: an empty id, one without '@', one too long, blanks including non-ASCII ones, and
  // characters with a meaning of their own in a URL path.
  for (const std::string& bad : {std::string(""), std::string("ada"), "a" + at200, std::string("a b@c"), std::string("a\t@c"),
                                std::string("a/b@c"), std::string("a\\b@c"), std::string("a?@c"), std::string("a#@c"),
                                std::string("a%@c"), std::string("a\u00a0@c"), std::string("a\u2028@c")}) {
    const auto checked = check_user_id(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().message(), "not a user id: " + bad);
  }
}

TEST(UserPathSegment, KeepsTheAtSignAndEncodesTheRest) {
  EXPECT_EQ(user_path_segment("ada@01HZX"), "ada@01HZX");
  // The explicit length 3 keeps the NUL byte, at which the literal would otherwise end. Encoding
  // goes byte by byte, so the two bytes of é become %C3%A9.
  EXPECT_EQ(user_path_segment(std::string("a\0b", 3) + "\x7f\xc3\xa9@x"), "a%00b%7F%C3%A9@x");
}

TEST(StockCount, OnlyWholeNonNegativeNumbers) {
  EXPECT_EQ(stock_count(nlohmann::json::parse(R"({"count":10})")), 10u);
  EXPECT_EQ(stock_count(nlohmann::json::parse(R"({"count":0})")), 0u);
  // 12.0 is refused though its value is whole, since it parses as a floating-point number.
  // Anything unusable gives nullopt, which stays distinct from a real count of 0.
  for (const char* unknown : {R"({"count":12.0})", R"({"count":"15"})", R"({"count":-1})", "{}", "null", "[]",
                              R"({"count":null})"}) {
    EXPECT_EQ(stock_count(nlohmann::json::parse(unknown)), std::nullopt) << unknown;
  }
}

}  // namespace
}  // namespace nimbrel::app::messages
