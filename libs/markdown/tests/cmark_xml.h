#pragma once
// What the tests that take cmark's XML as their reference share.
#include <string>
#include <string_view>
#include <utility>

namespace nimbrel::markdown::test {

// The text of an XML attribute or text node.
inline std::string unescape_xml(std::string text) {
  static const std::pair<std::string_view, std::string_view> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : entities) {
    for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + plain.size())) {
      text.replace(at, entity.size(), plain);
    }
  }
  return text;
}

}  // namespace nimbrel::markdown::test
