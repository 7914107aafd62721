#pragma once
// Files dropped on a window arrive as a "text/uri-list": local paths are kept, in order.
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::shell {

// Lines of the list ("#" lines are comments, CR LF or LF ends); "file:" URIs become
// local paths; other URIs, and files on other hosts, are left out.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

}  // namespace nimbrel::shell
