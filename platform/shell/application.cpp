#include "platform/shell/application.h"

#include <gtk/gtk.h>

#include <utility>

#include "platform/shell/main_thread.h"

namespace nimbrel::shell {

struct Application::Impl {
  ApplicationHandlers handlers;
  GtkApplication* app = nullptr;

  static void on_startup(GApplication* app, gpointer) {
    // Keeps the first instance alive with no window open.
    g_application_hold(app);
  }

  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!g_application_command_line_get_is_remote(line)) {
      if (self->handlers.ready) post(self->handlers.ready);
      return 0;
    }
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(line);
    if (self->handlers.second_instance) {
      self->handlers.second_instance(std::move(arguments), cwd != nullptr ? cwd : "");
    }
    return 0;
  }
};

Application::Application(std::string application_id, ApplicationHandlers handlers)
    : impl_(std::make_unique<Impl>()) {
  impl_->handlers = std::move(handlers);
  impl_->app = gtk_application_new(application_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(impl_->app, "startup", G_CALLBACK(&Impl::on_startup), nullptr);
  g_signal_connect(impl_->app, "command-line", G_CALLBACK(&Impl::on_command_line), impl_.get());
}

Application::~Application() {
  g_signal_handlers_disconnect_by_data(impl_->app, impl_.get());
  g_object_unref(impl_->app);
}

int Application::run(int argc, char** argv) {
  return g_application_run(G_APPLICATION(impl_->app), argc, argv);
}

void Application::quit() {
  GApplication* app = G_APPLICATION(g_object_ref(impl_->app));
  post([app] {
    g_application_quit(app);
    g_object_unref(app);
  });
}

}  // namespace nimbrel::shell
