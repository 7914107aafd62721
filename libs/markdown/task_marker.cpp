/*
 * Searches a text for the first known marker by trying a small table at each character. No entry
 * is a prefix of another, so at most one fits at a place and the table's order does not change the
 * result.
 */
#include "libs/markdown/task_marker.h"

#include <array>

#include "platform/unicode/utf8.h"

namespace nimbrel::markdown {
namespace {

struct MarkerBytes {
  std::string_view bytes;
  TaskMarker marker;
};

constexpr std::array<MarkerBytes, 7> markers = {{
    {"\xF0\x9F\x93\x85", TaskMarker::due},        // U+1F4C5
    {"\xE2\x8F\xB3", TaskMarker::scheduled},      // U+23F3
    {"\xE2\x9C\x85", TaskMarker::done},           // U+2705
    {"\xE2\x9D\x93", TaskMarker::question},       // U+2753
    {"\xE2\x8F\xAB", TaskMarker::high},           // U+23EB
    {"\xF0\x9F\x94\xBC", TaskMarker::medium},     // U+1F53C
    {"\xF0\x9F\x94\xBD", TaskMarker::low},        // U+1F53D
}};

}  // namespace

std::optional<FoundMarker> next_task_marker(std::string_view text, std::size_t from) {
  // Steps by whole characters, which is why `from` must lie on a boundary; at or past the end
  // nothing is found.
  for (std::size_t at = from; at < text.size(); at += unicode::decode_utf8_char(text, at).length) {
    const std::string_view rest = text.substr(at);
    for (const MarkerBytes& m : markers) {
      if (!rest.starts_with(m.bytes)) continue;
      std::size_t length = m.bytes.size();
      if (rest.substr(length).starts_with(variation_selector)) length += variation_selector.size();
      return FoundMarker{at, length, m.marker};
    }
  }
  return std::nullopt;
}

}  // namespace nimbrel::markdown
