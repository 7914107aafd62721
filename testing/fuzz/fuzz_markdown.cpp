// Arbitrary bytes as a page for the Markdown parser (front matter, headings, tasks, links,
// tags). It must neither crash nor read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "libs/markdown/parsed_page.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)nimbrel::markdown::parse_markdown(text);
  return 0;
}
