// Arbitrary bytes as content lines. Whatever parses writes back to a text that parses to
// the same tree of names and values, and writing it again gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libs/ical/content_lines.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nimbrel::ical;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = parse_content_lines(text);
  if (!parsed) return 0;
  std::string written;
  for (const auto& c : *parsed) write_component(c, written);
  const auto again = parse_content_lines(written);
  require(again.has_value() && again->size() == parsed->size());
  std::string rewritten;
  for (const auto& c : *again) write_component(c, rewritten);
  require(rewritten == written);
  for (const auto& c : *parsed) {
    for (const auto& p : c.properties) {
      require(unescape_text(escape_text(p.value)) == [&] {
        std::string v;
        for (char ch : p.value)
          if (ch != '\r') v += ch;
        return v;
      }());
      (void)split_text_list(p.value, ',');
    }
  }
  return 0;
}
