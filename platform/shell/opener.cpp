/*
 * Launches the default program for a URI through GIO and turns a failure into text for the caller.
 * open_path makes a "file:" URI and goes through open_uri, so both word a missing program alike.
 */
#include "platform/shell/opener.h"

#include <gio/gio.h>

namespace nimbrel::shell {

std::string no_program_text(std::string_view uri) {
  // Without a colon, find gives npos and the whole text counts as the scheme. "MAILTO:a" is folded
  // to "mailto" before the comparisons.
  const std::string scheme(uri.substr(0, uri.find(':')));
  gchar* folded = g_ascii_strdown(scheme.c_str(), -1);
  const std::string name(folded);
  g_free(folded);
  if (name == "mailto") return "no program on this computer is set up for mail links; choose one in your desktop's default applications";
  if (name == "tel") return "no program on this computer is set up for phone links";
  if (name == "file") return "no program on this computer is set up to open this kind of file";
  return "no program on this computer is set up for " + name + " links";
}

Result<void, std::string> open_uri(std::string_view uri) {
  const std::string text(uri);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
  if (error != nullptr && error->domain == G_IO_ERROR &&
      (error->code == G_IO_ERROR_NOT_SUPPORTED || error->code == G_IO_ERROR_NOT_FOUND)) {
    g_error_free(error);
    return fail(no_program_text(text));
  }
  // The message is copied into a string first, because freeing the error frees its text.
  std::string message = error != nullptr ? error->message : "cannot open " + text;
  if (error != nullptr) g_error_free(error);
  return fail(std::move(message));
}

Result<void, std::string> open_path(std::string_view path) {
  const std::string text(path);
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(text.c_str(), nullptr, &error);
  // A relative path such as "notes.txt" ends here, as GLib converts only absolute ones.
  if (uri == nullptr) {
    std::string message = error->message;
    g_error_free(error);
    return fail(std::move(message));
  }
  auto result = open_uri(uri);
  g_free(uri);
  return result;
}

}  // namespace nimbrel::shell
