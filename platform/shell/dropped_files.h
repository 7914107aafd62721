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
  // Whether the last drag was dropped and waits for its list.
  bool waiting() const { return dropped_ && !reported_; }

 private:
  void follow(const void* drag);
  const void* drag_ = nullptr;
  std::optional<std::string> list_;
  bool dropped_ = false;
  bool reported_ = false;
};

// Where a drop's files go: the page claims those let go over its editor, which attaches them
// beside the open page; all others go to the intake. The window hears of a drop first and the
// page's claim follows, after the engine handed the page the drop, so the files are held
// for the claim a short while (the grace) and go to the intake when none came.
class DropHandoff {
 public:
  enum class To { none, page, intake };
  struct Handed {
    To to = To::none;
    std::vector<std::string> paths;
    // For `To::none`: whether a grace is to start (for the files held, or the claim waiting).
    bool start_grace = false;
  };
  // The files of a drop are known. A claim that waits for them takes them; else they are held.
  // Files still held from an earlier drop go to the intake first: `earlier`.
  Handed arrived(std::vector<std::string> paths, Handed& earlier);
  // The page claims the drop it saw. It gets the files held, or waits for those of a drop that
  // waits for its list (`list_pending`); else it gets nothing (they went to the intake).
  Handed claimed(bool list_pending);
  // The grace ran out: the files held go to the intake; a claim still waiting gets nothing.
  Handed expired();

 private:
  std::optional<std::vector<std::string>> held_;
  bool claim_waits_ = false;
};

}  // namespace nimbrel::shell
