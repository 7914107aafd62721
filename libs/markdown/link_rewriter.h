#pragma once
// Rewrites a page's wiki links and Markdown links after files of a vault moved, so that
// they name the files at their new places, and keeps the page's own relative links
// working when the page itself moved. Reads and writes no files.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/markdown/entities.h"
#include "libs/markdown/moves.h"
#include "libs/markdown/page_index.h"
#include "libs/markdown/scan.h"

namespace nimbrel::markdown {

// A planned replacement of the bytes [start, end) of one line.
struct LinkEdit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string replacement;
};

class LinkRewriter {
 public:
  // `vault_name` is the display name of the vault whose files moved (may be empty);
  // `files` its file list before the moves.
  LinkRewriter(std::string vault_name, const std::vector<std::string>& files, const std::vector<Move>& moves);

  // The whole new text when at least one link changed, else none. `page_path` is the
  // page's path before the moves. A page of another vault comes with `own_vault`, its
  // vault's files: there only wiki links written with the moved vault's name and "/"
  // change, and only those its own vault does not resolve; Markdown links stay.
  std::optional<std::string> rewrite(std::string_view text, std::string_view page_path,
                                     const PageIndex* own_vault = nullptr) const;

 private:
  const std::string& moved(const std::string& path) const;
  std::optional<std::string> wiki_replacement(std::string_view written, const std::string& old_path) const;
  void wiki_edits(std::string_view line, const PageIndex* own_vault, std::vector<LinkEdit>& edits) const;
  void markdown_edit(std::string_view line, const LinkDestination& destination, std::string_view page_path,
                     std::vector<LinkEdit>& edits) const;

  bool may_change(std::string_view text, std::string_view page_path) const;

  std::string vault_name_;
  // Each moved file's name, before and after, as the runs of ASCII letters and digits a link
  // naming it holds as written or escaped; none when some name has no such run.
  std::optional<std::vector<std::vector<std::string>>> name_pieces_;
  std::unordered_map<std::string, std::string, StringHash, std::equal_to<>> moves_;
  PageIndex before_;
  PageIndex after_;
};

// Applies the edits of one line (ordered by start, stable; an edit overlapping one
// already applied is dropped).
std::string apply_line_edits(std::string_view line, std::vector<LinkEdit> edits);

// The path of the vault a destination read by read_destination names (percent escapes
// undone but inside "<" and ">", in NFC); none for an address, an anchor or bytes that are
// no UTF-8.
std::optional<std::string> destination_path(const DestinationText& read, bool angle);

// `to` written relative to the folder `from` ("" is the root); the file name is always kept.
std::string relative_path(std::string_view from, std::string_view to);

// The base folder's components followed by the path's, "." and empty ones dropped and
// ".." taking one back; none when ".." climbs above the root or nothing is left.
std::optional<std::string> resolve_path(std::string_view base, std::string_view path);

}  // namespace nimbrel::markdown
