#include "platform/shell/opener.h"

#include <gio/gio.h>

namespace nimbrel::shell {

Result<void, std::string> open_uri(std::string_view uri) {
  const std::string text(uri);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
  std::string message = error != nullptr ? error->message : "cannot open " + text;
  if (error != nullptr) g_error_free(error);
  return fail(std::move(message));
}

Result<void, std::string> open_path(std::string_view path) {
  const std::string text(path);
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(text.c_str(), nullptr, &error);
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
