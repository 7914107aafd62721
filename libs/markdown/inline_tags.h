#pragma once
// The inline tags of many lines gathered into one list: each tag once, in order of
// first appearance. Whether a tag is new is a set look-up, so a page with tens of
// thousands of tags costs no more per tag than one with a few.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "libs/markdown/string_hash.h"

namespace nimbrel::markdown {

class InlineTags {
 public:
  // Appends to `tags`, which must outlive this; the tags it holds already count as seen.
  explicit InlineTags(std::vector<std::string>& tags);

  // Appends the line's tags that are not in the list yet.
  void collect(std::string_view line);

 private:
  std::vector<std::string>& tags_;
  std::unordered_set<std::string, StringHash, std::equal_to<>> seen_;
};

}  // namespace nimbrel::markdown
