/*
 * Brings outside text into the one accepted form of a vault path and answers questions about paths
 * already in that form. Both normalize_path overloads demand valid UTF-8, convert to NFC and then
 * run check, which tests the path as a whole before it walks the segments; join_path ends in the
 * same route. The splitter for_each_segment also yields empty segments: check refuses them, while
 * file_name, to_os_path and is_store_internal skip them.
 */
#include "libs/contracts/vault_path.h"

#include <algorithm>
#include <array>

#include "platform/base/ascii.h"
#include "platform/unicode/char_class.h"
#include "platform/unicode/nfc.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::contracts {

namespace {

// Also listed in exempt_folders below. The two spellings have to agree, or the paths
// is_store_internal looks for would be refused as hidden.
constexpr std::string_view private_area = ".nimbrel";

// The empty file that makes a folder exist; allowed as the last segment anywhere.
constexpr std::string_view folder_marker = ".keep";
// Folders of other tools that keep dot-files inside them, and the root ignore file.
constexpr std::array<std::string_view, 4> exempt_folders = {".nimbrel", ".obsidian", ".stfolder",
                                                            ".stversions"};
// Compared with the whole path, so a file of this name inside an ordinary folder is still refused
// as hidden.
constexpr std::string_view root_ignore_file = ".nimbrelignore";

PathError refuse(auto variant) { return PathError{std::move(variant)}; }

bool has_control(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = unicode::decode_utf8_char(text, pos);
    if (unicode::is_control(c.code_point)) return true;
    pos += c.length;
  }
  return false;
}

// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 name devices on Windows, whatever the case
// and whatever extension follows.
bool is_device_name(std::string_view segment) {
  // Cut at the first dot: "nul.tar.gz" has the stem "nul" and is refused, "console.txt" has
  // "console" and passes.
  const std::string_view stem = segment.substr(0, segment.find('.'));
  const std::string upper = ascii_upper(stem);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '1' && upper[3] <= '9';
}

// The order decides which error is given. "." and ".." come first, since their final dot would
// otherwise make them NotPortable, and the empty test has to precede back() and front(), which
// need a character.
std::optional<PathError> check_segment(std::string_view segment, bool hidden_allowed) {
  if (segment == "." || segment == "..") return refuse(PathError::DotSegment{});
  if (segment.empty()) return refuse(PathError::EmptySegment{});
  if (segment.size() > MAX_SEGMENT_BYTES) return refuse(PathError::TooLong{});
  const bool reserved_char = segment.find_first_of("\"*:<>?|") != std::string_view::npos;
  // Windows drops a space or dot at the end of a name, so "a" and "a." would meet in one file
  // there.
  if (reserved_char || segment.back() == ' ' || segment.back() == '.' || is_device_name(segment)) {
    return refuse(PathError::NotPortable{std::string(segment)});
  }
  if (segment.front() == '.' && !hidden_allowed) {
    return refuse(PathError::HiddenSegment{std::string(segment)});
  }
  return std::nullopt;
}

// Calls f for each piece between slashes, left to right: "a//b" gives "a", "" and "b", "a/" gives
// "a" and "", and the empty path gives one empty piece. f cannot stop the walk.
template <class F>
void for_each_segment(std::string_view path, F&& f) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      f(path.substr(start));
      return;
    }
    f(path.substr(start, slash - start));
    start = slash + 1;
  }
}

Result<std::string, PathError> check(std::string path) {
  // Returned before the walk, which would see one empty segment and refuse the vault root.
  if (path.empty()) return path;
  if (path.size() > MAX_PATH_BYTES) return fail(refuse(PathError::TooLong{}));
  if (path.front() == '/') return fail(refuse(PathError::Absolute{}));
  if (path.find('\\') != std::string::npos) return fail(refuse(PathError::Backslash{}));
  if (has_control(path)) return fail(refuse(PathError::ControlChar{}));

  const std::string_view first = std::string_view(path).substr(0, path.find('/'));
  // Settled once, by the first segment, for the whole path: ".obsidian/a/.b" passes, "notes/.b"
  // does not.
  const bool hidden_allowed =
      std::find(exempt_folders.begin(), exempt_folders.end(), first) != exempt_folders.end() ||
      path == root_ignore_file;
  // Where the last segment starts. The marker test compares addresses because text alone is not
  // enough: in ".keep/.keep" only the second is a marker, and the first is refused as hidden.
  const std::size_t last_start = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  std::optional<PathError> error;
  for_each_segment(path, [&](std::string_view segment) {
    // A folder's marker file: every folder may hold one, so empty folders exist everywhere.
    const bool marker = segment == folder_marker && segment.data() == path.data() + last_start;
    // The walk runs on after a failure, so later segments must not replace the first error.
    if (!error) error = check_segment(segment, hidden_allowed || marker);
  });
  if (error) return fail(std::move(*error));
  return path;
}

// The first segment holding ill-formed UTF-8, made readable for the message.
PathError not_utf8(std::string_view path) {
  std::string shown;
  for_each_segment(path, [&](std::string_view segment) {
    // An ill-formed segment never decodes to empty text, so an empty `shown` means none has been
    // found yet.
    if (shown.empty() && !unicode::is_valid_utf8(segment)) shown = unicode::decode_utf8_lossy(segment);
  });
  return refuse(PathError::NotPortable{std::move(shown)});
}

}  // namespace

Result<std::string, PathError> normalize_path(std::string_view path) {
  if (!unicode::is_valid_utf8(path)) return fail(not_utf8(path));
  return check(unicode::to_nfc(path));
}

Result<std::string, PathError> normalize_path(std::string&& path) {
  if (!unicode::is_valid_utf8(path)) return fail(not_utf8(path));
  // Most paths are NFC already; keep the caller's buffer then.
  if (unicode::is_nfc(path)) return check(std::move(path));
  return check(unicode::to_nfc(path));
}

// The byte after the prefix must be "/": "notes" holds "notes/a" but not "notes2/a". Bytes are
// compared, so both sides have to be in normal form.
bool is_within(std::string_view path, std::string_view prefix) noexcept {
  if (prefix.empty() || path == prefix) return true;
  return path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/';
}

Result<std::string, PathError> join_path(std::string_view dir, std::string_view name) {
  // Joining would put "/" in front and make the path Absolute. With an empty name as well, the
  // result is the empty path of the root.
  if (dir.empty()) return normalize_path(name);
  std::string joined;
  joined.reserve(dir.size() + 1 + name.size());
  joined.append(dir).append("/").append(name);
  return normalize_path(std::move(joined));
}

std::optional<std::string> file_name(std::string_view path) {
  std::optional<std::string_view> last;
  for_each_segment(path, [&](std::string_view segment) {
    // Overwritten at each non-empty segment, so "a/b/" gives "b".
    if (!segment.empty()) last = segment;
  });
  if (!last) return std::nullopt;
  return std::string(*last);
}

std::filesystem::path to_os_path(const std::filesystem::path& root, std::string_view path) {
  std::filesystem::path out = root;
  // Added one segment at a time: appending a path that starts with "/" as a whole would replace
  // the root. A ".." would be appended as it stands, which is why the path must be normalised
  // first.
  for_each_segment(path, [&](std::string_view segment) {
    if (!segment.empty()) out /= segment;
  });
  return out;
}

bool is_in_settings_folder(std::string_view path) noexcept {
  const std::string_view first = path.substr(0, path.find('/'));
  return std::find(exempt_folders.begin(), exempt_folders.end(), first) != exempt_folders.end();
}

// The first two non-empty segments decide. The index is matched by its beginning, so
// ".nimbrel/index.db-x" counts too, whereas "versions" and "tmp" must match in full and ".nimbrel"
// alone does not count.
bool is_store_internal(std::string_view path) noexcept {
  std::string_view segments[2];
  std::size_t count = 0;
  for_each_segment(path, [&](std::string_view segment) {
    if (!segment.empty() && count < 2) segments[count++] = segment;
  });
  if (count < 2 || segments[0] != private_area) return false;
  return segments[1].starts_with("index.db") || segments[1] == "versions" || segments[1] == "tmp";
}

}  // namespace nimbrel::contracts
