/*
 * Sets and reads GTK's dark preference on the default settings object; without one, setting does
 * nothing and reading answers false.
 */
#include "platform/shell/appearance.h"

#include <gtk/gtk.h>

namespace nimbrel::shell {

namespace {

constexpr const char* prefer_dark_key = "gtk-application-prefer-dark-theme";

GtkSettings* settings() { return gtk_settings_get_default(); }

bool read_prefer_dark(GtkSettings* s) {
  gboolean value = FALSE;
  g_object_get(s, prefer_dark_key, &value, nullptr);
  return value != FALSE;
}

}  // namespace

void prefer_dark_variant(std::optional<bool> dark) {
  GtkSettings* s = settings();
  if (s == nullptr) return;
  // The desktop's own choice, read before this program first changes it.
  static const bool desktop_choice = read_prefer_dark(s);
  // With no request the remembered desktop choice applies, so asking for true and then for none
  // brings it back.
  const bool wanted = dark.value_or(desktop_choice);
  // A repeated request leaves the property untouched.
  if (read_prefer_dark(s) != wanted) g_object_set(s, prefer_dark_key, wanted ? TRUE : FALSE, nullptr);
}

bool dark_variant_preferred() {
  GtkSettings* s = settings();
  return s != nullptr && read_prefer_dark(s);
}

}  // namespace nimbrel::shell
