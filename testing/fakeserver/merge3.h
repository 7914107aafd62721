#pragma once
// The server's three-way line merge of a text page committed on top of an older version:
// what only one side changed, or both alike, is taken; where the two changed the same lines
// differently, both are kept, the server's lines first, without conflict markers. Hunks are
// formed, refined and joined as `git merge-file --union` does, which is the test's reference.
#include <string>
#include <string_view>

namespace nimbrel::fakeserver {

// `base` is the version both sides started from, `current` the server's, `incoming` the
// committed one.
std::string merge_lines_union(std::string_view base, std::string_view current, std::string_view incoming);

}  // namespace nimbrel::fakeserver
