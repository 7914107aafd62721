// Arbitrary bytes as a model provider's event stream: the events do not depend on how the
// body was cut into pieces, and each event's data read as a Chat Completions chunk gives, on
// the fast path for text-only chunks, what the general reader gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "libs/agent/providers/chat_chunk.h"
#include "libs/agent/providers/sse_reader.h"
#include "testing/fuzz/fuzz_require.h"

// The body reader's one call into the HTTP client, never made here: only the parser is fed.
boost::asio::awaitable<nimbrel::Result<std::optional<std::string>, nimbrel::http::Error>>
nimbrel::http::ResponseStream::next() {
  std::abort();
}

namespace {

using nimbrel::agent::SseEvent;
using nimbrel::agent::SseParser;

std::vector<SseEvent> events(std::string_view body, std::size_t piece, bool& ok) {
  SseParser parser(4096);
  std::vector<SseEvent> out;
  ok = true;
  for (std::size_t at = 0; ok && at < body.size(); at += piece) {
    ok = parser.feed(body.substr(at, piece));
    while (parser.has_event()) out.push_back(parser.take_event());
  }
  if (ok) ok = parser.finish();
  while (parser.has_event()) out.push_back(parser.take_event());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = data[0] % 16 + 1;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool whole_ok = false, cut_ok = false;
  const auto whole = events(body, body.size() + 1, whole_ok);
  const auto cut = events(body, piece, cut_ok);
  nimbrel::fuzz::require(whole_ok == cut_ok);
  if (whole_ok) nimbrel::fuzz::require(whole == cut);
  for (const SseEvent& e : whole) {
    const auto general = nimbrel::agent::read_chat_chunk(e.data);
    if (const auto fast = nimbrel::agent::read_plain_chat_chunk(e.data)) {
      nimbrel::fuzz::require(general.has_value() && *general == *fast);
    }
  }
  // The chunk reader on the raw bytes too, not only on what a stream lets through.
  const auto general = nimbrel::agent::read_chat_chunk(body);
  if (const auto fast = nimbrel::agent::read_plain_chat_chunk(body)) {
    nimbrel::fuzz::require(general.has_value() && *general == *fast);
  }
  return 0;
}
