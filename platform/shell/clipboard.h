#pragma once
// The toolkit's clipboard for the page, where the web engine hands a paste nothing it can read:
// a picture another program copied, or files copied in a file manager (read here, each checked
// by its size before a byte of it is read). Not a command: the page script asks for it as
// window.nimbrel.readClipboard(), answered by the window itself.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/invoke_reply.h"

namespace nimbrel::shell {

// The name the page script's call carries; no command can have it.
inline constexpr std::string_view clipboard_call = "nimbrel:clipboard";
// The largest picture or file handed to the page.
inline constexpr std::uint64_t clipboard_file_limit = std::uint64_t{256} << 20;

struct ClipboardContents {
  struct File {
    std::string name;  // empty for a picture, which has no name of its own
    std::string mime;
    std::string bytes;
  };
  struct Refused {
    std::string name;
    std::string reason;  // in words for the user
  };
  std::vector<File> files;
  std::vector<Refused> refused;
};

// The local files of a "text/uri-list", in order. A file larger than `limit` (by its size,
// before any read), a folder or one that cannot be read is refused with the reason.
ClipboardContents read_listed_files(std::string_view uri_list, std::uint64_t limit);

// {"files": [{"name", "type", "bytesBase64"}], "refused": [{"name", "reason"}]}
std::string clipboard_json(const ClipboardContents& contents);

// Main thread: answers `reply` with what the clipboard holds: its files, else a picture, else
// nothing. Files are read off the main thread.
void answer_with_clipboard(InvokeReply reply);

}  // namespace nimbrel::shell
