#pragma once
// A whole body through SseParser in pieces of one size, every event it gives.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "libs/agent/providers/sse_reader.h"

namespace nimbrel::agent::testing {

inline std::vector<SseEvent> parse_in_pieces(std::string_view body, std::size_t piece) {
  SseParser parser;
  std::vector<SseEvent> out;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    EXPECT_TRUE(parser.feed(body.substr(at, piece)));
    while (parser.has_event()) out.push_back(parser.take_event());
  }
  EXPECT_TRUE(parser.finish());
  while (parser.has_event()) out.push_back(parser.take_event());
  return out;
}

}  // namespace nimbrel::agent::testing
