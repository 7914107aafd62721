#pragma once
// The pages a run has read, by title, and the wiki-link targets of an answer: what turns the
// answer's links into citations of pages the run actually read.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/codec/ulid.h"

namespace nimbrel::agent {

struct PagePlace {
  codec::Ulid vault{};
  std::string path;
  friend bool operator==(const PagePlace&, const PagePlace&) = default;
};

// The last non-empty segment without a lower-case ".md" ending; none for a path without one.
std::optional<std::string> page_title(std::string_view path);

class PageMap {
 public:
  // The latest page added under a title wins; a path without a title is ignored.
  void add_page(const codec::Ulid& vault, std::string_view path);
  const PagePlace* lookup(std::string_view title) const;
  std::size_t size() const { return pages_.size(); }

 private:
  std::map<std::string, PagePlace, std::less<>> pages_;
};

// The text inside each "[[" ... "]]", cut at the first "|" or "#" and trimmed; empty
// targets left out, repeats kept.
std::vector<std::string> wiki_link_targets(std::string_view text);

}  // namespace nimbrel::agent
