#include "src/desktop/desktop_run.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/desktop_services.h"
#include "app/desktop/jump_list.h"
#include "app/desktop/quit.h"
#include "app/desktop/run_events.h"
#include "app/desktop/setup.h"
#include "app/shell/shell_config.h"
#include "app/settings/data_paths.h"
#include "app/updates/first_start.h"
#include "app/updates/install_kind.h"
#include "frontend/assets.h"
#include "platform/log/log.h"
#include "platform/notify/notifier.h"
#include "platform/runtime/blocking_pool.h"
#include "platform/runtime/io_runner.h"
#include "platform/runtime/task.h"
#include "platform/shell/application.h"
#include "platform/shell/rendering.h"
#include "src/data_folder_lock.h"
#include "src/desktop/gtk_desktop_handle.h"
#include "src/desktop/gtk_tray.h"
#include "src/program_services.h"

namespace nimbrel::program {
namespace {

using app::desktop::print_error_line;

std::string own_executable() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

std::optional<std::filesystem::path> shell_data_folder() {
  const char* base = g_get_user_data_dir();
  if (base == nullptr || *base == '\0') return std::nullopt;
  return std::filesystem::path(base) / app::app_identifier;
}

// Gives up the application's name on the session bus and waits for the bus to confirm, so
// that the program started in this one's place becomes the first instance instead of
// handing its start back here: a release sent without waiting may still be unsent at exec.
void release_bus_name() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", std::string(app::app_identifier).c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  g_object_unref(bus);
}

// SIGTERM (sent at logout) and SIGINT reach the main loop as sources of its own, so the
// quit flow runs there rather than in a signal handler.
class EndSignals {
 public:
  explicit EndSignals(std::shared_ptr<GtkDesktopHandle> handle) : handle_(std::move(handle)) {
    for (int signal : {SIGTERM, SIGINT}) sources_.push_back(g_unix_signal_add(signal, &EndSignals::on_signal, this));
  }
  ~EndSignals() {
    for (guint source : sources_) g_source_remove(source);
  }
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

 private:
  static gboolean on_signal(gpointer self) {
    app::desktop::on_end_request(static_cast<EndSignals*>(self)->handle_);
    return G_SOURCE_CONTINUE;
  }

  std::shared_ptr<GtkDesktopHandle> handle_;
  std::vector<guint> sources_;
};

}  // namespace

std::shared_ptr<runtime::BlockingPool> desktop_blocking_pool() {
  // Never destroyed, for the same reason as the runtime below.
  static const auto pool = new std::shared_ptr<runtime::BlockingPool>(std::make_shared<runtime::BlockingPool>(4));
  return *pool;
}

int run_desktop_loop(int argc, char** argv, DesktopRunOptions run_options) {
  const app::ProcessEnvironment& environment = run_options.startup.environment;
  const app::DesktopEnv desktop_env{environment.data_home, environment.config_home, environment.home};
  std::vector<std::string> command_line(argv, argv + argc);
  const std::string executable = own_executable();

  // It lives as long as the process: a task still handing work to the main loop when the loop
  // ends would keep it from ever being joined.
  static runtime::IoRunner* const runner = new runtime::IoRunner(4);
  std::optional<DataFolderLock> folder_lock;
  std::shared_ptr<GtkDesktopHandle> handle;
  int setup_failure = 0;

  shell::ApplicationHandlers handlers;
  std::unique_ptr<shell::Application> application;
  handlers.ready = [&] {
    // The web view's choice of painting may load a GL driver: meanwhile the set-up runs.
    shell::prepare_rendering();
    app::desktop::SetupOptions options;
    options.arguments.assign(command_line.begin() + (command_line.empty() ? 0 : 1), command_line.end());
    options.shell_data_folder = shell_data_folder();
    options.lock_data_folder = [&](const std::filesystem::path& folder) -> Result<void, app::ShellError> {
      auto taken = DataFolderLock::acquire(folder);
      if (!taken) return fail(std::move(taken.error()));
      folder_lock.emplace(std::move(*taken));
      return {};
    };
    options.startup = run_options.startup;
    options.toolkit.register_notification_handler = [] { (void)notify::init(app::product_name); };
    options.toolkit.start_jump_list = [executable, env = desktop_env] {
      std::thread([executable, env] { app::desktop::publish_jump_list(executable, env); }).detach();
    };
    options.toolkit.build_tray = [&] { return build_gtk_tray(handle); };
    if (auto done = app::desktop::setup(handle, std::move(options)); !done) {
      print_error_line("nimbrel: set-up failed: " + done.error().message());
      setup_failure = 1;
      application->quit();
      return;
    }
    if (auto state = handle->state()) {
      app::updates::announce_started(*state, app::app_version, run_options.started_channel);
    }
    if (run_options.after_setup) run_options.after_setup(*handle);
  };
  handlers.second_instance = [&](std::vector<std::string> arguments, std::string working_folder) {
    handle->forwarded_start(std::move(arguments), std::move(working_folder));
  };
  application = std::make_unique<shell::Application>(std::string(app::app_identifier), std::move(handlers));

  GtkDesktopHandle::Options options;
  options.assets = frontend::frontend_assets();
  options.content_security_policy = app::content_policy();
  options.command_line = command_line;
  options.executable = executable;
  options.quit = [&] { application->quit(); };
  options.desktop_env = desktop_env;
  options.fixture = run_options.startup.environment.fixture;
  handle = std::make_shared<GtkDesktopHandle>(std::move(run_options.hooks), runner->executor(), std::move(options));

  const EndSignals end_signals(handle);
  const int status = application->run(argc, argv);
  if (setup_failure != 0) return setup_failure;
  if (status != 0) return status;
  const int code = handle->exit_code();
  if (code == app::desktop::restart_exit_code) {
    folder_lock.reset();
    release_bus_name();
  }
  return code;
}

std::optional<int> watch_update_start(const app::ProcessEnvironment& environment, std::vector<std::string> arguments,
                                      std::chrono::milliseconds deadline, bool quiet) {
  const auto folder = app::desktop_data_folder(environment.app_data, shell_data_folder());
  const auto first = app::updates::first_start_on_record(folder, app::app_version);
  if (!first) return std::nullopt;
  const auto outcome = app::updates::watch_first_start(arguments, deadline, quiet);
  if (outcome == app::updates::StartOutcome::up) return 0;
  print_error_line("nimbrel: version " + first->version +
                   (outcome == app::updates::StartOutcome::exited ? " ended before it was up"
                                                                  : " did not come up in time"));
  auto lock = DataFolderLock::acquire(folder);
  if (!lock) {
    print_error_line("nimbrel: the previous version cannot be put back: " + lock.error().message());
    return 1;
  }
  auto back = app::updates::put_back_after_failed_start(folder, environment, app::app_version);
  if (!back) {
    print_error_line("nimbrel: the previous version cannot be put back: " + back.error().message());
    return 1;
  }
  if (*back) print_error_line("nimbrel: " + app::updates::not_started_text(**back));
  return std::nullopt;
}

void run_desktop(int argc, char** argv) {
  log::init_logging();
  const app::ProcessEnvironment environment = app::read_process_environment();
  const auto started_channel = app::updates::take_started_channel(environment);
  ProgramServices services = program_services(desktop_blocking_pool(), environment);
  DesktopRunOptions options{.hooks = std::move(services.desktop),
                            .startup = std::move(services.startup),
                            .after_setup = {},
                            .started_channel = started_channel};
  int code = run_desktop_loop(argc, argv, std::move(options));
  const auto image = app::updates::appimage_path(environment);
  if (code == 0 && image) {
    // An update installed at a quit without a restart: its first start is a headless one,
    // watched here, so that the next start finds a program that runs.
    const std::vector<std::string> probe{image->string(), "--cmd", "app_info", "{}"};
    code = watch_update_start(environment, probe, app::updates::first_start_deadline, true).value_or(0);
  }
  if (code == app::desktop::restart_exit_code) {
    // An AppImage starts anew from the image, which an update may just have replaced; the
    // running program file is inside the old image's mount.
    std::optional<int> ended;
    if (image) {
      std::vector<std::string> arguments{image->string()};
      for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
      ended = watch_update_start(environment, arguments, app::updates::first_start_deadline, false);
      if (!ended) {
        std::vector<char*> pointers;
        for (auto& argument : arguments) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        ::execv(image->c_str(), pointers.data());
      }
    }
    if (ended) {
      code = *ended;
    } else {
      ::execv("/proc/self/exe", argv);
      print_error_line(std::string("nimbrel: the restart failed: ") + std::strerror(errno));
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // At once: tasks of the runtime and the blocking pool are not waited for.
  std::_Exit(code == app::desktop::restart_exit_code ? 1 : code);
}

}  // namespace nimbrel::program
