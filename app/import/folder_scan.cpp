#include "app/import/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "libs/contracts/vault_path.h"
#include "platform/unicode/charset.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app::import_ {

namespace fs = std::filesystem;

namespace {

struct Reserved {
  std::string_view name;
  std::string_view reason;
};
constexpr Reserved reserved_top[] = {
    {".trash", "deleted files"},
    {".nimbrel", "another vault's own data"},
    {".obsidian", "Obsidian's settings stay in the original folder"},
    {".stfolder", "Syncthing's own folder"},
    {".stversions", "Syncthing's own folder"},
};

// A path of the folder as text, each byte that is not UTF-8 written as \xNN, so that two
// names that differ only there still read apart.
std::string shown_name(std::string_view bytes) {
  std::string out;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const auto ch = unicode::decode_utf8_char(bytes, pos);
    if (ch.valid) {
      out.append(bytes.substr(pos, ch.length));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(bytes[pos]));
      out += hex;
    }
    pos += ch.valid ? ch.length : 1;
  }
  return out;
}

// A path's names as text: each that is not UTF-8 read as windows-1252.
std::string readable_path(std::string_view bytes, bool& renamed) {
  std::string out;
  for (std::size_t pos = 0;;) {
    const std::size_t slash = bytes.find('/', pos);
    const std::string_view name = bytes.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (unicode::is_valid_utf8(name)) {
      out += name;
    } else {
      out += unicode::decode_to_utf8(name, "windows-1252");
      renamed = true;
    }
    if (slash == std::string_view::npos) return out;
    out += '/';
    pos = slash + 1;
  }
}

// Each file after the first of one vault path, moved to the skipped entries.
void skip_meetings(FolderScan& scan) {
  std::vector<ScanFile> kept;
  kept.reserve(scan.files.size());
  for (ScanFile& file : scan.files) {
    if (!kept.empty() && kept.back().path == file.path) {
      scan.skipped.push_back({file.name, "becomes " + file.path + " in the vault, as " + kept.back().name +
                                             " does; rename one of them to import both"});
      continue;
    }
    kept.push_back(std::move(file));
  }
  scan.files = std::move(kept);
}

}  // namespace

ShellError io_error(int error) { return ShellError::from_io_error(std::error_code(error, std::generic_category())); }

Result<FolderScan, ShellError> import_scan_folder(const fs::path& root) {
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(ShellError::bad_request("that folder does not exist"));
  }
  FolderScan scan;
  // Relative folder paths (as joined, before normalisation) still to list.
  std::vector<std::string> stack{""};
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    const fs::path on_disk = folder.empty() ? root : root / folder;
    DIR* dir = ::opendir(on_disk.c_str());
    if (dir == nullptr) return fail(io_error(errno));
    std::vector<std::pair<std::string, unsigned char>> entries;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      entries.emplace_back(std::string(name), e->d_type);
    }
    const int read_error = errno;
    ::closedir(dir);
    if (read_error != 0) return fail(io_error(read_error));
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> subfolders;
    for (auto& [name, type] : entries) {
      const std::string joined = folder.empty() ? name : folder + "/" + name;
      bool renamed = false;
      std::string relative = readable_path(joined, renamed);
      std::replace(relative.begin(), relative.end(), '\\', '/');
      const fs::path full = on_disk / name;
      struct stat entry {};
      if (::lstat(full.c_str(), &entry) != 0) continue;  // gone since the listing: dropped
      if (S_ISLNK(entry.st_mode)) {
        scan.skipped.push_back({relative, "a symbolic link; links are not followed"});
        continue;
      }
      const bool is_dir = S_ISDIR(entry.st_mode);
      // The outside folder's own ignore file would land as the vault's and quietly stop the
      // sync of whatever it matches.
      if (!is_dir && folder.empty() && name == ".nimbrelignore") {
        scan.skipped.push_back({name, "an ignore file; the vault keeps its own ignore rules"});
        continue;
      }
      if (is_dir && folder.empty()) {
        auto it = std::find_if(std::begin(reserved_top), std::end(reserved_top), [&](const Reserved& r) { return r.name == name; });
        if (it != std::end(reserved_top)) {
          scan.skipped.push_back({name + "/", std::string(it->reason)});
          continue;
        }
      }
      auto normal = contracts::normalize_path(relative);
      if (!normal) {
        scan.skipped.push_back({relative + (is_dir ? "/" : ""), "not a vault path (" + normal.error().message() + ")"});
        continue;
      }
      if (is_dir) {
        subfolders.push_back(joined);
      } else if (S_ISREG(entry.st_mode)) {
        scan.files.push_back({std::move(*normal), full, shown_name(joined), renamed});
      } else {
        // A FIFO or device would block or never end when read.
        scan.skipped.push_back({relative, "not a regular file"});
      }
    }
    // The latest subfolder in name order is read first.
    for (auto& s : subfolders) stack.push_back(std::move(s));
  }
  std::stable_sort(scan.files.begin(), scan.files.end(), [](const ScanFile& a, const ScanFile& b) { return a.path < b.path; });
  skip_meetings(scan);
  for (const ScanFile& file : scan.files)
    if (file.renamed)
      scan.renamed.push_back({file.name, "imported as \u201c" + file.path +
                                             "\u201d: its name was not UTF-8, so it was read as windows-1252"});
  return scan;
}

}  // namespace nimbrel::app::import_
