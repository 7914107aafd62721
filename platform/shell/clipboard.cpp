/*
 * Answers a paste with JSON holding the files or the picture on the clipboard, and reads lists of
 * paths into the same form. A paste passes through two GTK callbacks, first for the types on
 * offer, then for the contents of the chosen one, with a heap Request carrying the reply between
 * them. A picture is answered in the second callback, while a file list becomes paths that are
 * read on a thread of their own. The helpers that check and read a file return the reason for a
 * refusal, and refusals travel in the answer beside the files that were read.
 */
#include "platform/shell/clipboard.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "platform/shell/dropped_files.h"

namespace nimbrel::shell {

namespace {

// Whole MiB, the remainder dropped by the shift: 5242880 gives "5 MiB".
std::string limit_text(std::uint64_t limit) { return std::to_string(limit >> 20) + " MiB"; }

std::string mime_of(const std::string& name, const std::string& bytes) {
  gboolean uncertain = FALSE;
  // The guess weighs the name and at most the first 4096 bytes, so a large file is not scanned
  // whole.
  gchar* type = g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(bytes.data()),
                                     std::min<std::size_t>(bytes.size(), 4096), &uncertain);
  gchar* mime = type != nullptr ? g_content_type_get_mime_type(type) : nullptr;
  std::string answer = mime != nullptr ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return answer;
}

// The system's own folders: their files speak for the program (its environment, its memory,
// the kernel's settings) or are devices, and none is a document to attach.
bool in_system_folder(const std::string& path) {
  gchar* clean = g_canonicalize_filename(path.c_str(), "/");  // "." and ".." only, no links
  const std::string_view at(clean);
  bool inside = false;
  for (const std::string_view folder : {"/proc", "/sys", "/dev"}) {
    // The prefix must end where a folder name ends: "/proc" and "/proc/self" are inside,
    // "/process" is not.
    if (at.starts_with(folder) && (at.size() == folder.size() || at[folder.size()] == '/')) inside = true;
  }
  g_free(clean);
  return inside;
}

// Where an open file really is, past any link among its folders; empty when it cannot be told.
std::string real_path(int fd) {
  char link[PATH_MAX + 1];
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // readlink writes no terminating zero, so the string is built from the length it returns.
  const ssize_t n = ::readlink(self.c_str(), link, PATH_MAX);
  return n > 0 ? std::string(link, std::size_t(n)) : "";
}

// Goes by the type of file system and not by path, so one of these mounted under some other folder
// is recognised too.
bool on_system_file_system(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case EFIVARFS_MAGIC:
    case BPF_FS_MAGIC: return true;
    default: return false;
  }
}

std::string open_failure(int error) {
  switch (error) {
    // Also what O_NOFOLLOW yields when a link has taken the file's place between the lstat and the
    // open.
    case ELOOP: return "it is a link, not a file";
    case EISDIR: return "it is a folder, not a file";
    case ENOENT: return "it is no longer there";
    case EACCES:
    case EPERM: return "it cannot be read";
    default: return std::strerror(error);
  }
}

std::string kind_failure(mode_t mode) {
  if (S_ISLNK(mode)) return "it is a link, not a file";
  if (S_ISDIR(mode)) return "it is a folder, not a file";
  return "it is not a regular file";
}

constexpr const char* system_file = "it is one of the system's own files";

// The whole file, or why not. A link, a FIFO or a device is refused from its entry before it is
// opened (opening some devices does something), and again from the open file, which is opened
// neither through a link nor waiting on a writer. The size is taken from the open file before
// reading; the paste may still take `total_limit` less the `taken`, and the read stops past
// either limit should the file grow meanwhile.
std::string read_file(const std::string& path, std::uint64_t limit, std::uint64_t total_limit, std::uint64_t taken,
                      std::string& bytes) {
  // The min keeps the unsigned subtraction from wrapping: of a total of 100 with 30 taken, 70
  // remain; with 120 taken, 0.
  const std::uint64_t room = total_limit - std::min(taken, total_limit);
  if (in_system_folder(path)) return system_file;
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) return open_failure(errno);
  if (!S_ISREG(entry.st_mode)) return kind_failure(entry.st_mode);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return open_failure(errno);
  struct stat info {};
  std::string failure;
  const std::string real = real_path(fd);
  const std::string too_large = "it is larger than " + limit_text(limit);
  const std::string over_total = "the files together are larger than " + limit_text(total_limit);
  // From here on a refusal sets failure instead of returning, so that the descriptor reaches the
  // close below.
  if (::fstat(fd, &info) != 0) {
    failure = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    failure = kind_failure(info.st_mode);
  } else if ((!real.empty() && in_system_folder(real)) || on_system_file_system(fd)) {
    failure = system_file;
  } else if (static_cast<std::uint64_t>(info.st_size) > limit) {
    failure = too_large;
  } else if (static_cast<std::uint64_t>(info.st_size) > room) {
    failure = over_total;
  } else {
    // The size has passed both limits, so the reservation is bounded by them. It is only a hint:
    // reading goes on until read returns 0, whatever the size was.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char block[65536];
    for (;;) {
      const ssize_t n = ::read(fd, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      // Tested before the append, so bytes never grows past a limit: with a limit of 100000 and
      // 65536 bytes held, a block of 40000 would make 105536 and is refused.
      const std::uint64_t grown = bytes.size() + static_cast<std::size_t>(n);
      if (grown > limit || grown > room) {
        failure = grown > limit ? too_large : over_total;
        break;
      }
      bytes.append(block, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  // A read can fail halfway; the part already held is dropped, so a refusal comes with no bytes.
  if (!failure.empty()) bytes.clear();
  return failure;
}

std::string base_name(const std::string& path) {
  // Shown to the user and sent as JSON: valid UTF-8 whatever the file system holds.
  gchar* name = g_filename_display_basename(path.c_str());
  std::string answer = name;
  g_free(name);
  return answer;
}

std::string shown_folder(const std::string& path) {
  const auto display = [](const char* name) {
    gchar* shown = g_filename_display_name(name);
    std::string answer = shown;
    g_free(shown);
    return answer;
  };
  gchar* dir = g_path_get_dirname(path.c_str());
  std::string folder = display(dir);
  g_free(dir);
  const std::string home = display(g_get_home_dir());
  // With the home folder "/home/user", "/home/user/docs" is shown as "~/docs", while "/home/user2"
  // stays as it is because of the added slash. A home of "/" is left out, as it would match the
  // root folder.
  if (home.size() > 1 && (folder == home || folder.starts_with(home + "/"))) folder = "~" + folder.substr(home.size());
  return folder;
}

std::string base64(const std::string& bytes) {
  if (bytes.empty()) return "";
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string answer = text;
  g_free(text);
  return answer;
}

// Pictures in the order taken when a clipboard offers several.
constexpr const char* picture_types[] = {"image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp"};
constexpr const char* file_list_type = "text/uri-list";
// What GNOME's file managers copy: "copy" or "cut", then one URI a line.
constexpr const char* copied_files_type = "x-special/gnome-copied-files";

// What the two callbacks hand on through GTK's untyped pointer. Each takes ownership on entry, so
// the request is freed on every return unless on_targets releases it to on_contents.
struct Request {
  InvokeReply reply;
  std::string target;
};

std::string selection_text(GtkSelectionData* data) {
  const guchar* raw = data != nullptr ? gtk_selection_data_get_data(data) : nullptr;
  const gint length = data != nullptr ? gtk_selection_data_get_length(data) : 0;
  // GTK reports a failed transfer with a negative length, which gives an empty string here just as
  // no data does.
  return raw != nullptr && length > 0 ? std::string(reinterpret_cast<const char*>(raw), std::size_t(length)) : "";
}

void on_contents(GtkClipboard*, GtkSelectionData* data, gpointer user_data) {
  std::unique_ptr<Request> request(static_cast<Request*>(user_data));
  std::string bytes = selection_text(data);
  if (request->target == file_list_type || request->target == copied_files_type) {
    if (request->target == copied_files_type) {
      const auto line_end = bytes.find('\n');
      bytes = line_end == std::string::npos ? "" : bytes.substr(line_end + 1);
    }
    answer_with_files(std::move(request->reply), paths_from_uri_list(bytes));
    return;
  }
  ClipboardContents contents;
  if (bytes.size() > clipboard_file_limit) {
    contents.refused.push_back({"", "the picture is larger than " + limit_text(clipboard_file_limit)});
  } else if (!bytes.empty()) {
    contents.files.push_back({"", request->target, std::move(bytes)});
  }
  request->reply.resolve(clipboard_json(contents));
}

void on_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer user_data) {
  std::unique_ptr<Request> request(static_cast<Request*>(user_data));
  auto offered = [&](const char* type) {
    const GdkAtom wanted = gdk_atom_intern_static_string(type);
    for (gint i = 0; i < count; ++i) {
      if (atoms[i] == wanted) return true;
    }
    return false;
  };
  const char* chosen = nullptr;
  // File lists go before pictures, so a copied file that is also offered as an image arrives as
  // the file, with its name and folder.
  if (offered(file_list_type)) chosen = file_list_type;
  else if (offered(copied_files_type)) chosen = copied_files_type;
  for (const char* type : picture_types) {
    // The first match stays: with both JPEG and PNG on offer, PNG is chosen, as it stands earlier
    // in picture_types.
    if (chosen == nullptr && offered(type)) chosen = type;
  }
  if (chosen == nullptr) {
    // Nothing usable is still answered, with empty lists, so the caller is not left waiting.
    request->reply.resolve(clipboard_json({}));
    return;
  }
  request->target = chosen;
  gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string(chosen), &on_contents, request.release());
}

}  // namespace

ClipboardContents read_files(const std::vector<std::string>& paths, std::uint64_t limit, std::uint64_t total_limit) {
  ClipboardContents contents;
  contents.listed = true;
  std::uint64_t taken = 0;
  for (const std::string& path : paths) {
    std::string bytes;
    std::string name = base_name(path);
    if (std::string failure = read_file(path, limit, total_limit, taken, bytes); !failure.empty()) {
      contents.refused.push_back({std::move(name), std::move(failure)});
      continue;
    }
    // Only accepted files use up the total, so a smaller one may still fit after a refusal: with a
    // total of 10, sizes 6, 5 and 4 give the first and the third.
    taken += bytes.size();
    // Must come before the push below, which moves both name and bytes away.
    std::string mime = mime_of(name, bytes);
    contents.files.push_back({std::move(name), std::move(mime), std::move(bytes), shown_folder(path)});
  }
  return contents;
}

ClipboardContents read_listed_files(std::string_view uri_list, std::uint64_t limit, std::uint64_t total_limit) {
  return read_files(paths_from_uri_list(uri_list), limit, total_limit);
}

std::string clipboard_json(const ClipboardContents& contents) {
  std::string json = "{\"files\":[";
  for (std::size_t i = 0; i < contents.files.size(); ++i) {
    const auto& file = contents.files[i];
    if (i > 0) json += ',';
    // The Base64 text goes in unquoted by json_quote, as its alphabet has nothing to escape. The
    // folder is left out when empty, as it is for a picture.
    json += "{\"name\":" + json_quote(file.name) + ",\"type\":" + json_quote(file.mime) + ",\"bytesBase64\":\"" +
            base64(file.bytes) + "\"" + (file.folder.empty() ? "" : ",\"folder\":" + json_quote(file.folder)) + "}";
  }
  json += "],\"refused\":[";
  for (std::size_t i = 0; i < contents.refused.size(); ++i) {
    if (i > 0) json += ',';
    json += "{\"name\":" + json_quote(contents.refused[i].name) + ",\"reason\":" +
            json_quote(contents.refused[i].reason) + "}";
  }
  return json + "],\"listed\":" + (contents.listed ? "true" : "false") + "}";
}

void answer_with_files(InvokeReply reply, std::vector<std::string> paths) {
  // Reading may take long on a slow disk, so it is kept off the calling thread. The detached
  // thread owns the reply and the paths, and nothing waits for it.
  std::thread([reply = std::move(reply), paths = std::move(paths)] {
    reply.resolve(clipboard_json(read_files(paths, clipboard_file_limit)));
  }).detach();
}

void answer_with_clipboard(InvokeReply reply) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // Returns at once; the reply is resolved later, from a callback or from the reading thread.
  gtk_clipboard_request_targets(clipboard, &on_targets, new Request{std::move(reply), ""});
}

}  // namespace nimbrel::shell
