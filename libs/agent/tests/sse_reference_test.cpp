// Random event-stream bodies through our parser and an outside one (eventsource-parser, npm),
// in the forms where the two grammars agree: LF or CRLF line ends, every event with data and
// closed by a blank line. The forms where they differ are SseParser.Grammar's table cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include <nlohmann/json.hpp>

#include "libs/agent/providers/sse_reader.h"
#include "libs/agent/tests/sse_pieces.h"
#include "testing/run_program.h"

namespace nimbrel::agent {
namespace {

const std::string script = std::string(NIMBREL_SOURCE_DIR) + "/testing/sseref/parse.mjs";

std::string random_body(std::mt19937& rng) {
  // The first three serve as event names too, through pick(3) below, so plain words must stay at
  // the front. The rest try colons, spaces, text that looks like a field, and characters of two,
  // three and four bytes.
  static const std::vector<std::string> pieces = {"a", "b", "z", " ", ":", "x: y", "{\"k\":1}", "[DONE]", "\xc3\xa9",
                                                  "\xe2\x82\xac", "\xf0\x9f\x90\x88", "data", "event"};
  // The distribution includes both ends, hence n - 1; n must be at least 1, since 0 would wrap
  // around.
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  const std::string eol = pick(2) ? "\r\n" : "\n";
  std::string body;
  const std::size_t events = 1 + pick(12);
  for (std::size_t e = 0; e < events; ++e) {
    if (pick(4) == 0) body += ": comment " + pieces[pick(pieces.size())] + eol;
    if (pick(3) == 0) body += "event: " + pieces[pick(3)] + eol;
    if (pick(5) == 0) body += "id: 7" + eol;
    // At least one data line for each event keeps the body within the forms both parsers agree on;
    // its value may still be empty.
    const std::size_t lines = 1 + pick(3);
    for (std::size_t l = 0; l < lines; ++l) {
      std::string value;
      for (std::size_t n = pick(6); n > 0; --n) value += pieces[pick(pieces.size())];
      body += (pick(2) ? "data: " : "data:") + value + eol;
    }
    body += eol;
  }
  return body;
}


// Runs the script under node with the body as its input and the piece size as its argument. It
// prints one JSON object a line, in which a null event means that no name was given.
std::vector<SseEvent> theirs(const std::string& body, std::size_t piece) {
  nimbrel::testing::RunOptions options;
  options.input = body;
  auto run = nimbrel::testing::run_program({"node", script, std::to_string(piece)}, options);
  EXPECT_TRUE(run && run->exit_code == 0);
  std::vector<SseEvent> out;
  if (!run) return out;
  std::size_t start = 0;
  for (auto end = run->output.find('\n'); end != std::string::npos; end = run->output.find('\n', start)) {
    const auto line = nlohmann::json::parse(run->output.substr(start, end - start));
    out.push_back({line["data"].get<std::string>(),
                   line["event"].is_null() ? std::nullopt : std::optional<std::string>(line["event"].get<std::string>())});
    start = end + 1;
  }
  return out;
}

TEST(SseReference, RandomBodiesGiveTheSameEvents) {
  if (!std::filesystem::exists(std::string(NIMBREL_SOURCE_DIR) + "/testing/sseref/node_modules/eventsource-parser")) {
    GTEST_SKIP() << "testing/sseref is not installed (scripts/install-deps)";
  }
  // A fixed seed repeats the same bodies on the next run, so a failing round can be reproduced.
  std::mt19937 rng(20261218);
  for (int round = 0; round < 40; ++round) {
    const std::string body = random_body(rng);
    // Piece sizes go round from 1 to 7: round 6 uses 7, round 7 uses 1 again.
    const std::size_t piece = 1 + round % 7;
    EXPECT_EQ(testing::parse_in_pieces(body, piece), theirs(body, piece)) << body;
  }
}

}  // namespace
}  // namespace nimbrel::agent
