#pragma once
// The toolkit's clipboard for the page, where the web engine hands a paste nothing it can read:
// a picture another program copied, or files copied in a file manager. The files of a drop on
// the page's editor are read the same way. Whatever program owns the clipboard names the files,
// so each is opened as the intake opens a dropped one (no link, no FIFO or device, nothing of
// the system's own folders, none that would block) and checked by its size before a byte of it
// is read, and the paste as a whole is held to a limit. Not a command: the page script asks
// for it as window.nimbrel.readClipboard() (and readDrop()), answered by the window itself.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/invoke_reply.h"

namespace nimbrel::shell {

// The name the page script's call carries; no command can have it.
inline constexpr std::string_view clipboard_call = "nimbrel:clipboard";
// The name of the page's call for the files of the drop it saw on its editor.
inline constexpr std::string_view drop_call = "nimbrel:drop";
// The largest picture or file handed to the page, and the most of them one paste hands it:
// the page holds every file whole, twice over, until it is stored.
inline constexpr std::uint64_t clipboard_file_limit = std::uint64_t{256} << 20;
inline constexpr std::uint64_t clipboard_total_limit = std::uint64_t{256} << 20;

struct ClipboardContents {
  struct File {
    std::string name;  // empty for a picture, which has no name of its own
    std::string mime;
    std::string bytes;
    // Where a listed file lies, as a person reads it ("~" for the home folder); empty for a
    // picture.
    std::string folder;
  };
  struct Refused {
    std::string name;
    std::string reason;  // in words for the user
  };
  std::vector<File> files;
  std::vector<Refused> refused;
  // The files came as a list of paths (copied files, a drop), not as a picture's bytes.
  bool listed = false;
};

// The files at `paths`, in order. Refused with the reason: a link, a folder, a FIFO or a
// device, a file of /proc, /sys or /dev (by its path or by the file system it is on), one
// that cannot be read, one larger than `limit` (by its size, before any read), and those that
// would take the files handed over past `total_limit`.
ClipboardContents read_files(const std::vector<std::string>& paths, std::uint64_t limit,
                             std::uint64_t total_limit = clipboard_total_limit);

// The local files of a "text/uri-list", read as read_files does.
ClipboardContents read_listed_files(std::string_view uri_list, std::uint64_t limit,
                                    std::uint64_t total_limit = clipboard_total_limit);

// {"files": [{"name", "type", "bytesBase64", "folder"?}], "refused": [{"name", "reason"}], "listed"}
std::string clipboard_json(const ClipboardContents& contents);

// Main thread: answers `reply` with what the clipboard holds: its files, else a picture, else
// nothing. Files are read off the main thread.
void answer_with_clipboard(InvokeReply reply);

// Answers `reply` with the files at `paths`, read off the main thread.
void answer_with_files(InvokeReply reply, std::vector<std::string> paths);

}  // namespace nimbrel::shell
