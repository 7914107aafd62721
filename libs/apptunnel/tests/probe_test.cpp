// How the API probe judges an answer, and chunked bodies, from the bytes alone.
#include <gtest/gtest.h>

#include "libs/apptunnel/app_tunnel.h"

namespace nimbrel::apptunnel {
namespace {

std::optional<std::string> body_of(const ProbeOutcome& outcome) {
  if (const auto* a = std::get_if<ProbeAnswer>(&outcome)) return a->body;
  return std::nullopt;
}

TEST(ProbeAnswer, OnlyAnHttp1AnswerWith200AndABlankLineCounts) {
  struct Case {
    std::string answer;
    std::optional<std::string> body;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n{\"id\":1}", "{\"id\":1}"},
      {"HTTP/1.0 200 OK\r\n\r\n", ""},
      {"HTTP/1.1 404 Not Found\r\n\r\n{}", std::nullopt},
      {"HTTP/2 200\r\n\r\n{}", std::nullopt},
      {"", std::nullopt},
      {"HTTP/1.1 200 OK\r\nServer: x\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "hello"},
      {"HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n5\r\nhel", ""},
      {"HTTP/1.1 200 OK\r\n\r\n\xff!", "\xEF\xBF\xBD!"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_of(judge_probe_answer(c.answer)), c.body) << c.answer;
  // 300 KiB of header: the probe holds the first 262,144 + 4,096 bytes, without a blank line.
  const std::string long_header = "HTTP/1.1 200 OK\r\nX: " + std::string(266240 - 21, 'a');
  EXPECT_EQ(body_of(judge_probe_answer(long_header)), std::nullopt);
}

TEST(ProbeAnswer, ChunkedBodiesStopAtTheFirstFault) {
  const std::pair<std::string, std::string> cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", "hello"},
      {"5\r\nhel", ""},
      {"3;x=1\r\nabc\r\n0\r\n\r\n", ""},
      {"2\r\nab\r\n\r\n\r\n2\r\ncd\r\n0\r\n", "abcd"},
      {" +A \r\n0123456789\r\n0\r\n", "0123456789"},
      {"1\r\n\xc3\xa9\r\n0\r\n", ""},
      {"2\r\n\xc3\xa9\r\n0\r\n", "\xc3\xa9"},
      {"ffffffffffffffffff\r\nx\r\n", ""},
  };
  for (const auto& [text, data] : cases) EXPECT_EQ(decode_chunked(text), data) << text;
}

TEST(TunnelPrefix, CommonLeadingBitsCappedAtSixteen) {
  EXPECT_EQ(tunnel_prefix({{10, 72, 0, 5}}, {{10, 72, 0, 1}}), 16);
  EXPECT_EQ(tunnel_prefix({{10, 72, 0, 5}}, {{10, 73, 0, 1}}), 15);
  EXPECT_EQ(tunnel_prefix({{10, 72, 0, 5}}, {{192, 168, 1, 1}}), 0);
  EXPECT_EQ(tunnel_prefix({{10, 72, 0, 5}}, {{10, 72, 0, 5}}), 16);
}

}  // namespace
}  // namespace nimbrel::apptunnel
