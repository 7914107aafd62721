// The event-stream grammar, fed in pieces of every size.
#include <gtest/gtest.h>

#include "libs/agent/providers/sse_reader.h"
#include "libs/agent/tests/sse_pieces.h"

namespace nimbrel::agent {
namespace {


SseEvent data(std::string d, std::optional<std::string> name = std::nullopt) { return {std::move(d), std::move(name)}; }

TEST(SseParser, Grammar) {
  const std::vector<std::pair<std::string, std::vector<SseEvent>>> table = {
      {"data: a\ndata: b\n\n", {data("a\nb")}},
      {"data:x\n\ndata:  y\n\n", {data("x"), data(" y")}},
      {"data\n\n", {data("")}},
      {"event: done\n\n", {data("", "done")}},
      {"event: a\nevent: b\ndata: 1\n\n", {data("1", "b")}},
      {"\n\n: comment\n:\n\n", {}},
      {"data: last", {data("last")}},
      {"data: a\r\n\r\ndata: b\r\n\r\n", {data("a"), data("b")}},
      // A lone carriage return ends no line.
      {"data: a\rdata: b\n\n", {data("a\rdata: b")}},
      {"Data: a\nid: 7\nretry: 10\n\n", {}},
      {"data: [DONE]\n\n", {data("[DONE]")}},
      {"data: \xff\xfe\n\n", {data("\xef\xbf\xbd\xef\xbf\xbd")}},
      {"data: \xe2\x82\xac\n\n", {data("\xe2\x82\xac")}},
  };
  for (const auto& [body, expected] : table) {
    // Pieces of 1, 2 and 5 bytes put cuts inside field names, CRLF pairs and multi-byte sequences.
    // body.size() + 1 is longer than the body, so the whole of it goes in with one feed. The
    // events must not depend on the cuts.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, body.size() + 1}) {
      EXPECT_EQ(testing::parse_in_pieces(body, piece), expected) << body << " in pieces of " << piece;
    }
  }
}

TEST(SseParser, RefusesOversizedLinesAndEvents) {
  SseParser lines(16);
  EXPECT_TRUE(lines.feed("data: 0123456789"));
  // "data: 0123456789" is exactly 16 bytes and still fits; six more with no line end make 22.
  EXPECT_FALSE(lines.feed("abcdef"));

  SseParser events(16);
  EXPECT_TRUE(events.feed("data: 0123456789\n"));
  // Each line fits the limit of 16 alone, so it is the event gathered from both that is refused.
  EXPECT_FALSE(events.feed("data: 0123456789\n"));

  SseParser done_first(16);
  // The 26-byte second line makes feed() answer false, yet the event completed before it stays
  // queued and can be taken.
  EXPECT_FALSE(done_first.feed("data: a\n\ndata: 01234567890123456789"));
  ASSERT_TRUE(done_first.has_event());
  EXPECT_EQ(done_first.take_event(), data("a"));
}

}  // namespace
}  // namespace nimbrel::agent
