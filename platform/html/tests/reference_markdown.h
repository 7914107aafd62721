#pragma once
// Our page copies in the form the reference converter (testing/pageref) writes them, for the
// tests that compare the two byte for byte.
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::html::test {

// Ours against the reference converter's text: we escape "<" where it leaves it bare, and we
// resolve a link to a place on the page itself ("#id", which leads nowhere once the copy is a
// page of a vault) against the page's address.
inline std::string without_our_escapes(std::string markdown, std::string_view url) {
  const std::string own = "(" + std::string(url) + "#";
  for (std::size_t at = 0; (at = markdown.find(own, at)) != std::string::npos;) markdown.replace(at, own.size(), "(#");
  std::string out;
  for (std::size_t i = 0; i < markdown.size(); ++i) {
    if (markdown[i] == '\\' && i + 1 < markdown.size() && markdown[i + 1] == '<') continue;
    out += markdown[i];
  }
  return out;
}

// Each pipe table of ours as the line "[table]", as the reference marks a table with a header
// row (its cells are checked against pandoc instead). A table's lines may stand in a list or a
// quotation, behind its indent or its "> ".
inline std::string tables_marked(std::string_view markdown) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= markdown.size();) {
    std::size_t end = markdown.find('\n', at);
    if (end == std::string_view::npos) end = markdown.size();
    lines.push_back(markdown.substr(at, end - at));
    at = end + 1;
  }
  auto row = [](std::string_view line, std::string_view start) {
    const std::size_t indent = line.find_first_not_of(" >");
    return indent != std::string_view::npos && line.substr(indent).starts_with(start);
  };
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    if (row(lines[i], "| ") && i + 1 < lines.size() && row(lines[i + 1], "| --- |")) {
      out += std::string(lines[i].substr(0, lines[i].find_first_not_of(" >"))) + "[table]";
      while (i + 1 < lines.size() && row(lines[i + 1], "|")) ++i;
      continue;
    }
    out += lines[i];
  }
  return out;
}

// Both of the above.
inline std::string as_the_reference_writes(std::string_view markdown, std::string_view url) {
  return without_our_escapes(tables_marked(markdown), url);
}

}  // namespace nimbrel::html::test
