/*
 * Carries out the app's desktop requests over GTK and turns window, notification and second-start
 * events into calls on the app's handlers. Showing, hiding, theme changes and quitting are posted
 * to the main loop; page commands and links that leave the app go to the executor. The open window
 * and the last scheme error are shared under one mutex, held just long enough to read or replace
 * them. Window callbacks that need the handle hold it weakly and do nothing once it is gone. A
 * shared_ptr must own the handle before use, because several methods call shared_from_this.
 */
#include "src/desktop/gtk_desktop_handle.h"

#include "platform/shell/folder_picker.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <string_view>

#include <nlohmann/json.hpp>
#include <utility>

#include "app/commands/app_commands.h"
#include "app/desktop/main_window.h"
#include "app/desktop/run_events.h"
#include "app/desktop/single_instance.h"
#include "app/desktop/tray.h"
#include "app/desktop/window_events.h"
#include "app/shell/desktop_entry.h"
#include "app/shell/shell_config.h"
#include "platform/log/log.h"
#include "platform/notify/notifier.h"
#include "platform/shell/appearance.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/opener.h"
#include "src/desktop/automation_switch.h"
#include "src/desktop/invoke_bridge.h"
#include "src/desktop/main_thread_call.h"

namespace nimbrel::program {
namespace {

using app::desktop::WindowEvent;

// No screen uses the camera, the microphone, the location or the page's own notifications
// and clipboard reads: the page gets none of them, whatever it asks.
shell::PermissionAnswer answer_permission(shell::PermissionKind) { return shell::PermissionAnswer::deny; }

// The configured policy with the hashes of the front end's scripts in script-src, and no
// frames, plug-in objects or base element at all: only the top frame's calls are answered,
// nothing needs a frame, and an <object> or <base> from a page's text could load the app
// inside itself or send its relative addresses elsewhere. The assets never change, so
// neither does the policy: every response carries the same one.
std::string served_policy(const std::string& configured, const shell::AssetSet& assets) {
  std::vector<std::string> hashes;
  for (const shell::Asset& asset : assets.assets()) {
    if (!shell::mime_type_for(asset.path).starts_with("text/javascript")) continue;
    // A broken asset is never served (500), so it needs no hash.
    if (auto bytes = shell::decompress(asset)) hashes.push_back(app::script_hash_source(*bytes));
  }
  std::string policy = app::served_content_policy(configured, hashes, {});
  // A configured directive of its own would come first, and the first one counts.
  std::string kept;
  // Splits the policy at semicolons and drops the directives that are set at the end: "default-src
  // 'self'; frame-src x" keeps "default-src 'self'". For the last directive `end` is the policy's
  // size, so `start` moves past it and the loop ends.
  for (std::size_t start = 0; start < policy.size();) {
    std::size_t end = policy.find(';', start);
    if (end == std::string::npos) end = policy.size();
    std::string_view directive(policy.data() + start, end - start);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    const bool closed = directive.starts_with("frame-src") || directive.starts_with("child-src") ||
                        directive.starts_with("object-src") || directive.starts_with("base-uri");
    if (!directive.empty() && !closed) {
      if (!kept.empty()) kept += "; ";
      kept += directive;
    }
    start = end + 1;
  }
  // With nothing kept, the separator is left out too, so the result does not begin with a stray
  // semicolon.
  return kept + (kept.empty() ? "" : "; ") + "frame-src 'none'; object-src 'none'; base-uri 'none'";
}

}  // namespace

GtkDesktopHandle::GtkDesktopHandle(app::desktop::DesktopHooks hooks, runtime::asio::any_io_executor executor,
                                   Options options)
    : DesktopHandle(std::move(hooks), std::move(executor)), options_(std::move(options)) {
  // Reads the members, not the parameter: `options` has been moved from by now. Windows created
  // later reuse this finished policy, so the scripts are unpacked and hashed once per handle.
  options_.content_security_policy = served_policy(options_.content_security_policy, options_.assets);
}

std::string GtkDesktopHandle::version() const { return std::string(app::app_version); }

std::optional<std::string> GtkDesktopHandle::scheme_error() const {
  std::lock_guard lock(mutex_);
  return scheme_error_;
}

Result<void, std::string> GtkDesktopHandle::open(const std::string& target) {
  // The empty check comes first because front() on an empty string is undefined. "/tmp/a.txt" is
  // opened as a path; anything else, the empty string included, goes to the URI opener.
  if (!target.empty() && target.front() == '/') return shell::open_path(target);
  return shell::open_uri(target);
}

Result<void, std::string> GtkDesktopHandle::show_notification(std::int32_t id, const std::string& title,
                                                              const std::string& body) {
  // A tap can come long after this call has returned, so the callback must neither keep the handle
  // alive nor rely on it still being there.
  std::weak_ptr<GtkDesktopHandle> weak = weak_from_this();
  // Capturing by reference works because call_on_main returns only after the closure has run, so
  // `title` and `body` outlive it.
  return call_on_main([&]() -> Result<void, std::string> {
    auto shown = notify::show(notify::Notification{title, body, id}, [weak](std::optional<std::int32_t> tapped) {
      if (auto handle = weak.lock()) app::desktop::on_notification_event(*handle, {"tap", tapped});
    });
    if (!shown) return fail(shown.error().message());
    return {};
  });
}

Result<void, std::string> GtkDesktopHandle::deliver(std::string_view name, std::string_view payload) {
  // The pointer is copied under the lock and used outside it: the copy keeps the window alive
  // during emit, and a window callback that takes the same mutex cannot deadlock with this call.
  std::shared_ptr<shell::Window> window;
  {
    std::lock_guard lock(mutex_);
    window = window_;
  }
  // Without a window nobody listens; the events that must wait for one are held by the state.
  if (window) window->emit(name, std::string(payload));
  return {};
}

std::shared_ptr<shell::Window> GtkDesktopHandle::main_window() const {
  std::lock_guard lock(mutex_);
  return window_;
}

void GtkDesktopHandle::show_main_window() {
  // Looking for the window and creating it happen in one turn of the main loop, so two
  // calls never make two windows.
  shell::post([self = shared_from_this()] {
    // A window can still be on record after its native side was destroyed, so having a pointer is
    // not enough; such a window is replaced by a new one.
    if (auto window = self->main_window(); window && window->alive()) {
      window->present();
      return;
    }
    self->create_main_window();
  });
}

void GtkDesktopHandle::create_main_window() {
  // The handle owns the window and the window holds these callbacks. A strong reference in them
  // would close a cycle, and neither would ever be freed.
  std::weak_ptr<GtkDesktopHandle> weak = weak_from_this();
  auto on_event = [weak](WindowEvent event) {
    if (auto handle = weak.lock()) app::desktop::on_window_event(*handle, app::main_window_settings.label, event);
  };

  shell::WindowOptions window_options;
  window_options.label = std::string(app::main_window_settings.label);
  window_options.webview_label = std::string(app::main_window_settings.label);
  window_options.title = std::string(app::main_window_settings.title);
  window_options.width = app::main_window_settings.width;
  window_options.height = app::main_window_settings.height;
  window_options.start_page = "/" + std::string(app::desktop::main_window_content(options_.fixture));
  window_options.content_security_policy = options_.content_security_policy;
  window_options.entry_page_fallback = true;
  // The window tests drive the window through WebDriver; nothing else may.
  window_options.automation = automation_requested();

  shell::WindowHandlers handlers;
  handlers.invoke = [weak](const shell::Caller& caller, const std::string& name, std::string payload,
                           shell::InvokeReply reply) {
    auto handle = weak.lock();
    // False tells the window that the call was not taken; the reply has not been used at that
    // point.
    if (!handle) return false;
    return invoke_command(handle->executor(), handle->state(), caller, name, std::move(payload), std::move(reply));
  };
  handlers.navigation_refused = [weak](const std::string& uri) {
    if (auto handle = weak.lock()) handle->open_elsewhere(uri);
  };
  handlers.navigation_dropped = [](const std::string&) {
    // The address itself may carry what the page wanted to send out.
    log::info(app::desktop::desktop_log_target, "the page tried to leave without a click on a link; stayed", {});
  };
  // The window is forgotten before the event goes out, so a listener that asks for the main window
  // finds none. The lock ends with the inner block, since main_window() takes the same
  // non-recursive mutex.
  handlers.destroyed = [weak, on_event] {
    if (auto handle = weak.lock()) {
      std::lock_guard lock(handle->mutex_);
      handle->window_.reset();
    }
    on_event(app::desktop::WindowDestroyed{});
  };
  handlers.focus_changed = [on_event](bool focused) { on_event(app::desktop::FocusChanged{focused}); };
  handlers.files_dropped = [on_event](std::vector<std::string> paths) {
    on_event(app::desktop::FilesDropped{std::move(paths)});
  };
  // Runs at each load the window reports, a reload included, so sign-in sessions begun by the
  // previous page do not carry over. The hook is optional, and calling an empty std::function
  // would throw.
  handlers.load_started = [weak] {
    auto handle = weak.lock();
    if (handle && handle->hooks().close_all_signin_sessions) handle->hooks().close_all_signin_sessions();
  };
  handlers.permission_requested = answer_permission;

  // Set before the window exists, so that it opens in the right variant instead of changing after
  // it is shown. Without a state there are no preferences to read, and the variant stays as it
  // was.
  if (const auto state = this->state()) apply_theme(state->prefs().theme);
  auto window = shell::Window::create(options_.assets, std::move(window_options), std::move(handlers));
  {
    // Stored before present(), so that callbacks set off by showing the window already find it
    // through main_window(). The lock is released first, as those callbacks may take it.
    std::lock_guard lock(mutex_);
    window_ = window;
  }
  window->present();
}

void GtkDesktopHandle::apply_theme(std::string_view theme) {
  // Three outcomes: "dark" gives true, "light" gives false, and any other text, such as "system",
  // gives no preference, which leaves the choice to the desktop.
  shell::prefer_dark_variant(theme == "dark" ? std::optional<bool>(true)
                             : theme == "light" ? std::optional<bool>(false)
                                                : std::nullopt);
}

void GtkDesktopHandle::follow_theme(std::string_view theme) {
  // The closure runs after this call may have returned, so it takes its own copy of the text
  // behind the view.
  shell::post([self = shared_from_this(), theme = std::string(theme)] { self->apply_theme(theme); });
}

void GtkDesktopHandle::open_elsewhere(const std::string& uri) {
  // open_external's rules and opener, off the main thread like the command itself.
  runtime::asio::post(executor(), [state = state(), uri] {
    if (!state) return;
    if (auto opened = app::commands::open_external(*state, app::commands::app_args::OpenArgs{uri}); !opened) {
      log::info(app::desktop::desktop_log_target, "link not opened", {{"error", opened.error().message()}});
    }
  });
}

void GtkDesktopHandle::hide_main_window() {
  shell::post([self = shared_from_this()] {
    if (auto window = self->main_window()) window->hide();
  });
}

// `done` is answered at once with true when no live window is left, as there is no page to ask.
// Otherwise it is handed to the window, and the quit waits for the page's answer.
void GtkDesktopHandle::settle_main_window(std::function<void(bool may_quit)> done) {
  shell::post([self = shared_from_this(), done = std::move(done)]() mutable {
    auto window = self->main_window();
    if (!window || !window->alive()) return done(true);
    window->ask_page_to_close("quit", std::move(done));
  });
}

// Two results must be told apart: nullopt means that there is no main window, while a default
// MainWindowState means that its state could not be learned.
std::optional<app::DesktopHandle::MainWindowState> GtkDesktopHandle::main_window_state() {
  const auto window = main_window();
  if (!window) return std::nullopt;
  const auto answer = [](const std::optional<shell::Window::Presence>& presence) -> std::optional<MainWindowState> {
    if (!presence) return std::nullopt;  // destroyed: there is no main window
    return MainWindowState{presence->visible, presence->minimised, presence->focused};
  };
  // On the main thread the window is asked directly. Posting and then waiting here would block the
  // very loop that has to run the closure, and the wait would end in the timeout.
  if (shell::on_main_thread()) return answer(window->presence());
  // Shared with the closure because the wait below can give up first: the late closure then still
  // sets a promise that exists, and its answer is dropped.
  auto promise = std::make_shared<std::promise<std::optional<shell::Window::Presence>>>();
  auto asked = promise->get_future();
  shell::post([window, promise] { promise->set_value(window->presence()); });
  // A main loop that does not answer in time: every query counts as failed.
  if (asked.wait_for(std::chrono::seconds(1)) != std::future_status::ready) return MainWindowState{};
  return answer(asked.get());
}

// The run-event handler may hold the request back, for instance to finish the quit flow first; the
// exit code then stays unchanged and the application keeps running. When let through, the code is
// stored before quit() so that exit_code() is right once the loop ends.
void GtkDesktopHandle::exit(int code) {
  shell::post([self = shared_from_this(), code] {
    if (app::desktop::on_run_event(self, app::desktop::ExitRequest{code})) return;  // prevented
    self->exit_code_.store(code);
    if (self->options_.quit) self->options_.quit();
  });
}

// Takes the same path as any other exit, so a restart can be held back too.
void GtkDesktopHandle::restart() { exit(app::desktop::restart_exit_code); }

void GtkDesktopHandle::pick_folder(std::function<void(std::optional<std::string>)> done) {
  shell::pick_folder({}, std::move(done));
}

// Start at login is offered only if the folders for desktop entries can be resolved from the
// environment.
bool GtkDesktopHandle::has_start_at_login() const { return desktop_dirs().has_value(); }

Result<app::DesktopDirs, std::string> GtkDesktopHandle::desktop_dirs() const {
  return app::resolve_desktop_dirs(options_.desktop_env);
}

Result<void, std::string> GtkDesktopHandle::set_start_at_login_enabled(bool enable) {
  auto dirs = desktop_dirs();
  if (!dirs) return fail(dirs.error());
  return enable ? app::install_autostart_entry(*dirs, options_.executable) : app::remove_autostart_entry(*dirs);
}

Result<bool, std::string> GtkDesktopHandle::start_at_login_enabled() {
  auto dirs = desktop_dirs();
  if (!dirs) return fail(dirs.error());
  return app::autostart_entry_installed(*dirs);
}

Result<void, std::string> GtkDesktopHandle::register_url_scheme(std::string_view scheme) {
  // Called on the spot, so that each early return ends up at the single place below that records
  // the outcome for scheme_error().
  auto registered = [&]() -> Result<void, std::string> {
    auto dirs = desktop_dirs();
    if (!dirs) return fail(dirs.error());
    // The entry has to be on disk first: GLib loads it from that file and then makes it the
    // default for the type, for example "x-scheme-handler/nimbrel".
    if (auto installed = app::install_desktop_entry(*dirs, options_.executable); !installed) return installed;
    const auto entry = dirs->applications / app::desktop_entry_file_name;
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (info == nullptr) return fail("the desktop entry " + entry.string() + " could not be read");
    GError* error = nullptr;
    const std::string type = "x-scheme-handler/" + std::string(scheme);
    const bool ok = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error);
    g_object_unref(info);
    if (!ok) {
      // The message belongs to the GError, so it is copied before the error is freed.
      std::string text = error != nullptr ? error->message : "the handler could not be set";
      if (error != nullptr) g_error_free(error);
      return fail(std::move(text));
    }
    return {};
  }();
  // Locked only now, so that scheme_error() never waits for the file work above. A success clears
  // the error of an earlier attempt.
  std::lock_guard lock(mutex_);
  if (registered) scheme_error_.reset();
  else scheme_error_ = registered.error();
  return registered;
}

Result<std::vector<std::string>, std::string> GtkDesktopHandle::current_deep_links() {
  return app::desktop::deep_link_service_links(options_.command_line);
}

void GtkDesktopHandle::forwarded_start(std::vector<std::string> arguments, std::string working_folder) {
  // The deep-link service's part first: a start with one nimbrel:// link announces it.
  if (auto links = app::desktop::deep_link_service_links(arguments); !links.empty()) {
    app::desktop::on_deep_link_event(*this, nlohmann::json(links).dump());
  }
  app::desktop::on_second_instance(*this, arguments, working_folder);
}

}  // namespace nimbrel::program
