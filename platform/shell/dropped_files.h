#pragma once
// Files dropped on a window arrive as a "text/uri-list": local paths are kept, in order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::shell {

// Lines of the list ("#" lines are comments, CR LF or LF ends); "file:" URIs become
// local paths; other URIs, and files on other hosts, are left out.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// Which drag a drop belongs to. The web view asks for a drag's data once, while the pointer
// first moves over it, and not again when it is let go; the data may also come only after the
// drop. So the list is kept per drag, and the drop takes it whichever comes first.
class DropTracker {
 public:
  // A new drag (`drag` differs from the last one seen) forgets the last one's list and drop.
  // Answers the paths when this drag was already dropped and waited for its list.
  std::optional<std::vector<std::string>> list_arrived(const void* drag, std::string_view uri_list);
  // Answers the paths when the drag's list is there (once per drag); else the drop waits.
  std::optional<std::vector<std::string>> dropped(const void* drag);

 private:
  void follow(const void* drag);
  const void* drag_ = nullptr;
  std::optional<std::string> list_;
  bool dropped_ = false;
  bool reported_ = false;
};

}  // namespace nimbrel::shell
