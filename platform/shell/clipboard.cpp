#include "platform/shell/clipboard.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "platform/shell/dropped_files.h"

namespace nimbrel::shell {

namespace {

std::string limit_text(std::uint64_t limit) { return std::to_string(limit >> 20) + " MiB"; }

std::string mime_of(const std::string& name, const std::string& bytes) {
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(name.c_str(), reinterpret_cast<const guchar*>(bytes.data()),
                                     std::min<std::size_t>(bytes.size(), 4096), &uncertain);
  gchar* mime = type != nullptr ? g_content_type_get_mime_type(type) : nullptr;
  std::string answer = mime != nullptr ? mime : "application/octet-stream";
  g_free(mime);
  g_free(type);
  return answer;
}

// The whole file, or why not. The size is taken from the open file before reading, and the
// read stops past the limit should the file grow meanwhile.
std::string read_file(const std::string& path, std::uint64_t limit, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat info {};
  std::string failure;
  if (::fstat(fd, &info) != 0) {
    failure = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    failure = "it is not a file";
  } else if (static_cast<std::uint64_t>(info.st_size) > limit) {
    failure = "it is larger than " + limit_text(limit);
  } else {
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
      if (bytes.size() + static_cast<std::size_t>(n) > limit) {
        failure = "it is larger than " + limit_text(limit);
        break;
      }
      bytes.append(block, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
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

struct Request {
  InvokeReply reply;
  std::string target;
};

std::string selection_text(GtkSelectionData* data) {
  const guchar* raw = data != nullptr ? gtk_selection_data_get_data(data) : nullptr;
  const gint length = data != nullptr ? gtk_selection_data_get_length(data) : 0;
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
    std::thread([reply = std::move(request->reply), list = std::move(bytes)] {
      reply.resolve(clipboard_json(read_listed_files(list, clipboard_file_limit)));
    }).detach();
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
  if (offered(file_list_type)) chosen = file_list_type;
  else if (offered(copied_files_type)) chosen = copied_files_type;
  for (const char* type : picture_types) {
    if (chosen == nullptr && offered(type)) chosen = type;
  }
  if (chosen == nullptr) {
    request->reply.resolve(clipboard_json({}));
    return;
  }
  request->target = chosen;
  gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string(chosen), &on_contents, request.release());
}

}  // namespace

ClipboardContents read_listed_files(std::string_view uri_list, std::uint64_t limit) {
  ClipboardContents contents;
  for (const std::string& path : paths_from_uri_list(uri_list)) {
    std::string bytes;
    std::string name = base_name(path);
    if (std::string failure = read_file(path, limit, bytes); !failure.empty()) {
      contents.refused.push_back({std::move(name), std::move(failure)});
      continue;
    }
    std::string mime = mime_of(name, bytes);
    contents.files.push_back({std::move(name), std::move(mime), std::move(bytes)});
  }
  return contents;
}

std::string clipboard_json(const ClipboardContents& contents) {
  std::string json = "{\"files\":[";
  for (std::size_t i = 0; i < contents.files.size(); ++i) {
    const auto& file = contents.files[i];
    if (i > 0) json += ',';
    json += "{\"name\":" + json_quote(file.name) + ",\"type\":" + json_quote(file.mime) + ",\"bytesBase64\":\"" +
            base64(file.bytes) + "\"}";
  }
  json += "],\"refused\":[";
  for (std::size_t i = 0; i < contents.refused.size(); ++i) {
    if (i > 0) json += ',';
    json += "{\"name\":" + json_quote(contents.refused[i].name) + ",\"reason\":" +
            json_quote(contents.refused[i].reason) + "}";
  }
  return json + "]}";
}

void answer_with_clipboard(InvokeReply reply) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_targets(clipboard, &on_targets, new Request{std::move(reply), ""});
}

}  // namespace nimbrel::shell
