// Arbitrary bytes as a fetched page: parsed, written as Markdown whole, and its article
// extracted and written as Markdown. Nothing may crash, read out of bounds or recurse without
// end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/html/dom.h"
#include "platform/html/markdown.h"
#include "platform/html/readability.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  auto body = nimbrel::html::parse_document(html);
  if (body) {
    auto* root = body->get();
    (void)nimbrel::html::to_markdown(*root);
  }
  auto document = nimbrel::html::parse_document(html);
  if (!document) return 0;
  nimbrel::html::ReadabilityOptions options;
  options.char_threshold = 20;
  auto article = nimbrel::html::extract_article(std::move(*document), "https://example.org/a/page.html", options);
  if (!article) return 0;
  (void)nimbrel::html::to_markdown(*article->content);
  return 0;
}
