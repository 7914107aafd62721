/*
 * Opens the desktop's folder chooser from a task on the main thread, with the callback travelling
 * as a heap copy in the signal's data until the response handler runs and frees it.
 */
#include "platform/shell/folder_picker.h"

#include <gtk/gtk.h>

#include <utility>

#include "platform/shell/main_thread.h"
#include "platform/shell/window.h"

namespace nimbrel::shell {

namespace {

using Done = std::function<void(std::optional<std::string>)>;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* done = static_cast<Done*>(data);
  std::optional<std::string> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    // The folder stays empty on cancel, and also when the accepted choice has no local path.
    if (path != nullptr) folder = path;
    g_free(path);
  }
  if (*done) (*done)(std::move(folder));
  delete done;
  g_object_unref(dialog);
}

}  // namespace

void pick_folder(std::string title, Done done, std::shared_ptr<Window> parent) {
  // The captured parent keeps the Window alive until the task runs; mutable lets done be moved
  // out.
  post([title = std::move(title), done = std::move(done), parent = std::move(parent)]() mutable {
    GtkWindow* owner = parent != nullptr ? GTK_WINDOW(parent->native_window()) : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), owner, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), owner != nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(&on_response), new Done(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

}  // namespace nimbrel::shell
