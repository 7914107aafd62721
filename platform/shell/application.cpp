#include "platform/shell/application.h"

#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "platform/log/log.h"
#include "platform/shell/main_thread.h"

namespace nimbrel::shell {

namespace {

constexpr std::string_view application_log_target = "nimbrel_lib::desktop";

// Answers that say only that the bus, or the instance already running, has not answered
// yet: a busy desktop, or a first instance that is just ending. Anything else will not
// change by asking again.
bool worth_asking_again(const GError* error) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return true;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_UNKNOWN_OBJECT:
    case G_DBUS_ERROR_UNKNOWN_INTERFACE:
    case G_DBUS_ERROR_UNKNOWN_METHOD: return true;
    default: return false;
  }
}

// A loaded desktop may take long to start a program; as long as that, the bus gets to answer.
constexpr auto registration_patience = std::chrono::minutes(3);

bool register_on_bus(GApplication* app) {
  const auto deadline = std::chrono::steady_clock::now() + registration_patience;
  for (int attempt = 1;; ++attempt) {
    GError* error = nullptr;
    if (g_application_register(app, nullptr, &error)) return true;
    const std::string text = error != nullptr ? error->message : "no reason given";
    const bool again = error != nullptr && worth_asking_again(error);
    if (error != nullptr) g_error_free(error);
    if (again && std::chrono::steady_clock::now() < deadline) {
      log::warn(application_log_target, "no answer from the session bus to the start; asking again",
                {{"attempt", std::to_string(attempt)}, {"error", text}});
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      continue;
    }
    log::error(application_log_target, "the start could not register on the session bus; ending",
               {{"attempts", std::to_string(attempt)}, {"error", text}});
    g_printerr("nimbrel: the start could not register on the session bus: %s\n", text.c_str());
    return false;
  }
}

}  // namespace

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
  GApplication* app = G_APPLICATION(impl_->app);
  // As the run would set it before registering: the toolkit starts during registration.
  if (g_get_prgname() == nullptr && argc > 0 && argv[0] != nullptr) {
    gchar* name = g_path_get_basename(argv[0]);
    g_set_prgname(name);
    g_free(name);
  }
  // Registered here rather than inside the run, which gives up after the bus's one default
  // wait with a bare "Failed to register".
  if (!register_on_bus(app)) return 1;
  return g_application_run(app, argc, argv);
}

void Application::quit() {
  GApplication* app = G_APPLICATION(g_object_ref(impl_->app));
  post([app] {
    g_application_quit(app);
    g_object_unref(app);
  });
}

}  // namespace nimbrel::shell
