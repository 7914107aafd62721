#pragma once
// Which vault paths the search index keeps as pages, and what a page's path
// says about it: its title and its kind.
#include <string>
#include <string_view>

namespace nimbrel::search {

// A Markdown file outside every dot folder: no segment starts with ".", and
// the file name is longer than ".md" and ends in it, in any ASCII case.
bool is_search_page(std::string_view path);

// The file name, without its ".md" ending when the path is a page.
std::string page_title(std::string_view path);

// "source" under a folder named exactly "Sources", else "note".
std::string_view page_kind(std::string_view path);

}  // namespace nimbrel::search
