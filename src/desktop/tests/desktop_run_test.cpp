// The desktop program end to end under a display and a session bus: the set-up, the
// window's page talking to the commands, events reaching the page, its content security
// policy, a page from elsewhere kept out, a second start handing its link over, the desktop
// entries, and quitting into a restart.
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "app/desktop/run_events.h"
#include "platform/shell/appearance.h"
#include "platform/shell/tests/remote_page.h"
#include "platform/shell/tests/window_fixture.h"
#include "src/desktop/desktop_run.h"
#include "src/program_services.h"
#include "src/desktop/gtk_desktop_handle.h"
#include "testing/run_environment.h"
#include "testing/run_program.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nimbrel::program {
namespace {

using shell::testing::run_until;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

WebKitWebView* web_view(shell::Window& window) {
  return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window.native_window())));
}

// The value of a script expression, as text.
std::string evaluate(shell::Window& window, const std::string& script) {
  struct Outcome {
    bool done = false;
    std::string text;
  } outcome;
  webkit_web_view_evaluate_javascript(
      web_view(window), script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto* o = static_cast<Outcome*>(data);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
        if (value != nullptr) {
          char* text = jsc_value_to_string(value);
          o->text = text;
          g_free(text);
          g_object_unref(value);
        }
        o->done = true;
      },
      &outcome);
  run_until([&] { return outcome.done; });
  return outcome.text;
}

// What the page's invoke(name, {args}) settles with: "ok:" or "err:" and the JSON value.
std::string page_invoke(shell::Window& window, const std::string& name, const nlohmann::json& args) {
  evaluate(window, "window.__outcome = null; window.nimbrel.invoke(" + nlohmann::json(name).dump() + ", " +
                       nlohmann::json{{"args", args}}.dump() +
                       ").then((v) => { window.__outcome = 'ok:' + JSON.stringify(v); },"
                       " (e) => { window.__outcome = 'err:' + JSON.stringify(e); }); 0");
  std::string outcome;
  run_until([&] { return (outcome = evaluate(window, "String(window.__outcome)")) != "null"; });
  return outcome;
}

// Lifts or restores the window's rule about where its page may go (with
// g_signal_handlers_block_matched or g_signal_handlers_unblock_matched).
void navigation_rule(shell::Window& window, guint (*change)(gpointer, GSignalMatchType, guint, GQuark, GClosure*,
                                                            gpointer, gpointer)) {
  change(web_view(window), static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
         g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, nullptr, nullptr, &window);
}

// The value a script's promise settles with, as text.
std::string settled(shell::Window& window, const std::string& promise) {
  evaluate(window, "window.__settled = null; (" + promise + ").then((v) => { window.__settled = String(v); }); 0");
  std::string value;
  run_until([&] { return (value = evaluate(window, "String(window.__settled)")) != "null"; });
  return value;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The content security policy's script-src sources for the front end's scripts, from
// openssl and base64: 'self' and one hash for each script of the built front end, in the
// order of their paths.
std::string script_sources() {
  const std::filesystem::path root = NIMBREL_TEST_OUTPUT_DIR "/../frontend/dist";
  std::vector<std::string> scripts;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto relative = "/" + entry.path().lexically_relative(root).string();
    if (entry.path().extension() == ".js" && !relative.starts_with("/tests/")) scripts.push_back(relative);
  }
  std::sort(scripts.begin(), scripts.end());
  std::string sources = "'self'";
  for (const auto& script : scripts) {
    auto digest = nimbrel::testing::run_program({"openssl", "dgst", "-sha256", "-binary", root.string() + script});
    auto text = nimbrel::testing::run_program({"base64", "-w0"}, {.input = digest ? digest->output : ""});
    sources += " 'sha256-" + (text ? text->output : "?") + "'";
  }
  return sources;
}

// The version the page got from app_info, then each event a listener of the test's heard.
std::string page_lines(shell::Window& window) {
  return evaluate(window,
                  "if (!window.__heard) { window.__heard = [];"
                  " window.nimbrel.listen('nimbrel://event', (p) => window.__heard.push(JSON.stringify(p))); }"
                  "['version ' + (document.documentElement.dataset.version || ''), ...window.__heard].join('\\n')");
}

TEST(DesktopProgram, RunsTheWindowTheCommandsAndASecondStart) {
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs a display and a session bus: run under xvfb-run -a dbus-run-session";
  }
  testing::TempDir home;
  const auto data = home / "data";
  const auto xdg_data = home / "xdg-data";
  const auto xdg_config = home / "xdg-config";
  // Before anything of GLib reads them: it keeps the folders it saw first.
  testing::ScopedEnv app_data("NIMBREL_APP_DATA", data.string());
  testing::ScopedEnv keychain("NIMBREL_KEYCHAIN", "memory");
  testing::ScopedEnv data_home("XDG_DATA_HOME", xdg_data.string());
  testing::ScopedEnv config_home("XDG_CONFIG_HOME", xdg_config.string());
  testing::ScopedEnv fixture("NIMBREL_FIXTURE", std::nullopt);
  // The system's browser: writes down every link it is given.
  const auto opened = home / "opened.txt";
  const auto browser = home / "browser";
  write_file(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
  write_file(xdg_data / "applications" / "test-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  write_file(xdg_config / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
             "x-scheme-handler/https=test-browser.desktop\n");
  // What a page from elsewhere would do once in the window.
  shell::testing::RemotePage remote(R"(<!doctype html><title>waiting</title><script>
    window.nimbrel.invoke('prefs_put', { args: { prefs: { fromElsewhere: true } } }).then(
      () => { document.title = 'ran'; }, (e) => { document.title = 'refused: ' + e; });
  </script>)");

  std::vector<std::string> links;
  bool checked = false;
  DesktopRunOptions options;
  options.startup = program_services(desktop_blocking_pool(), app::read_process_environment()).startup;
  options.hooks.handle_deep_link = [&](app::SharedState, std::string link) { links.push_back(std::move(link)); };
  options.hooks.install_pending_update = [](app::SharedState) -> runtime::asio::awaitable<bool> { co_return true; };
  // The checks run the main loop themselves, so they start from a source of their own: the
  // set-up's own turn must end first for the program's posted work to run.
  std::function<void(GtkDesktopHandle&)> checks = [&](GtkDesktopHandle& handle) {
    std::string shown;
    ASSERT_TRUE(run_until([&] {
      auto window = handle.main_window();
      return window && (shown = page_lines(*window)) == "version 0.1.1";
    })) << "the page never showed the version app_info answers: " << shown;
    auto window = handle.main_window();

    EXPECT_EQ(page_invoke(*window, "no_such_command", nlohmann::json::object()),
              R"(err:"Command no_such_command not found")");
    EXPECT_EQ(page_invoke(*window, "open_external", {{"target", "ftp://example.com/"}}).substr(0, 34),
              R"(ok:{"error":{"code":"bad_request",)");
    const auto prefs = page_invoke(*window, "prefs_get", nlohmann::json::object());
    EXPECT_TRUE(prefs.starts_with(R"(ok:{)")) << prefs;

    // The toolkit's own pop-ups follow the theme the settings name (dark by default, so the
    // window opened dark), and "system" gives back the desktop's own choice, light on the
    // test's bare display.
    EXPECT_TRUE(shell::dark_variant_preferred());
    for (const auto& [theme, dark] : {std::pair{"light", false}, std::pair{"dark", true}, std::pair{"system", false}}) {
      EXPECT_TRUE(page_invoke(*window, "prefs_put", {{"prefs", {{"theme", theme}}}}).starts_with("ok:")) << theme;
      EXPECT_TRUE(run_until([&, dark = dark] { return shell::dark_variant_preferred() == dark; })) << theme;
    }

    handle.state()->events->emit({{"type", "test"}, {"n", 1}});
    std::string lines;
    EXPECT_TRUE(run_until([&] { return (lines = page_lines(*window)) == "version 0.1.1\n{\"n\":1,\"type\":\"test\"}"; }))
        << lines;

    // Every response carries the policy with the scripts' hashes; the page ran under it.
    EXPECT_EQ(settled(*window, "fetch('/index.html').then((r) => r.headers.get('content-security-policy'))"),
              "default-src 'self'; connect-src 'self' ipc:; img-src 'self' data: asset:; style-src 'self' "
              "'unsafe-inline'; script-src " + script_sources() + "; frame-src 'none'; object-src 'none'; base-uri 'none'");
    // A base element written into the page moves none of its addresses.
    EXPECT_EQ(settled(*window, "(() => { const b = document.createElement('base'); b.href = 'https://elsewhere.example/';"
                               " document.head.append(b); const moved = document.baseURI.startsWith('https://elsewhere');"
                               " b.remove(); return Promise.resolve(moved ? 'moved' : 'kept'); })()"),
              "kept");

    // No screen uses the camera or the microphone: a page that asks gets neither.
    WebKitSettings* settings = webkit_web_view_get_settings(web_view(*window));
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    for (const char* constraints : {"{video: true}", "{video: true, audio: true}", "{audio: true}"}) {
      EXPECT_EQ(settled(*window, std::string("navigator.mediaDevices.getUserMedia(") + constraints +
                                     ").then(() => 'granted', (e) => e.name)"),
                "NotAllowedError")
          << constraints;
    }

    // Plug-in commands: the permission set's, for the main window's own page.
    EXPECT_EQ(page_invoke(*window, "plugin:updater|check", nlohmann::json::object()),
              R"(err:"Command plugin:updater|check not allowed by ACL")");
    EXPECT_EQ(page_invoke(*window, "plugin:window|title", nlohmann::json::object()),
              R"(err:"Command plugin:window|title not found")");

    // The page sending itself elsewhere goes nowhere; the user's click on a link to a page
    // from elsewhere goes to the system's browser. The window stays.
    const auto prefs_file = data / "prefs.json";
    const std::string prefs_before = read_file(prefs_file);
    evaluate(*window, "location.href = " + nlohmann::json(remote.url("/by-script")).dump() + "; 0");
    evaluate(*window, "(() => { const a = document.createElement('a'); a.id = 'test-link'; a.href = " +
                          nlohmann::json(remote.url()).dump() +
                          "; a.textContent = 'elsewhere'; a.style.cssText = 'position:fixed;left:0;top:0;"
                          "width:300px;height:120px;display:block;z-index:2147483647;background:#ccd';"
                          " document.body.appendChild(a); })(); 0");
    settled(*window, "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(1))))");
    shell::testing::click_view(GTK_WIDGET(web_view(*window)), 40, 40);
    EXPECT_TRUE(run_until([&] { return read_file(opened) == remote.url() + "\n"; })) << read_file(opened);
    EXPECT_EQ(evaluate(*window, "location.href"), "app://localhost/index.html");
    EXPECT_EQ(remote.requests(), 0);
    evaluate(*window, "document.getElementById('test-link').remove(); 0");
    // Had it got in regardless, its calls would not run.
    navigation_rule(*window, g_signal_handlers_block_matched);
    evaluate(*window, "location.href = " + nlohmann::json(remote.url()).dump() + "; 0");
    std::string title;
    EXPECT_TRUE(run_until([&] {
      title = evaluate(*window, "document.title");
      return title == "ran" || title.starts_with("refused");
    }));
    EXPECT_EQ(title, "refused: Command prefs_put not allowed by ACL");
    EXPECT_EQ(page_invoke(*window, "app_info", nlohmann::json::object()),
              R"(err:"Command app_info not allowed by ACL")");
    EXPECT_EQ(read_file(prefs_file), prefs_before);
    navigation_rule(*window, g_signal_handlers_unblock_matched);
    // Back on its own page, the same call runs.
    webkit_web_view_load_uri(web_view(*window), "app://localhost/index.html");
    EXPECT_TRUE(run_until([&] { return page_lines(*window) == "version 0.1.1"; }));
    EXPECT_TRUE(page_invoke(*window, "prefs_put", {{"prefs", {{"fromElsewhere", false}}}}).starts_with("ok:{"));
    EXPECT_NE(read_file(prefs_file).find(R"("fromElsewhere": false)"), std::string::npos) << read_file(prefs_file);

    // A second start hands its link to this one and ends with status 0.
    int second_status = -1;
    GPid pid = 0;
    std::vector<char*> argv = {const_cast<char*>(NIMBREL_DESKTOP_PROGRAM), const_cast<char*>("nimbrel://today"),
                               nullptr};
    ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                              nullptr));
    g_child_watch_add(
        pid, [](GPid, gint status, gpointer out) { *static_cast<int*>(out) = status; }, &second_status);
    EXPECT_TRUE(run_until([&] { return second_status != -1 && !links.empty(); }));
    EXPECT_TRUE(g_spawn_check_wait_status(second_status, nullptr));
    EXPECT_EQ(links, std::vector<std::string>{"nimbrel://today"});

    // The application entry carries the scheme and the quick tasks, and is the scheme's
    // handler; start at login is left alone while NIMBREL_APP_DATA is set.
    const auto entry = xdg_data / "applications" / "app.nimbrel.Nimbrel.desktop";
    EXPECT_TRUE(run_until([&] { return std::filesystem::exists(entry); }));
    EXPECT_NE(read_file(entry).find("MimeType=x-scheme-handler/nimbrel;"), std::string::npos);
    if (nimbrel::testing::program_available("desktop-file-validate")) {
      auto validated = nimbrel::testing::run_program({"desktop-file-validate", entry.string()});
      ASSERT_TRUE(validated);
      EXPECT_EQ(validated->exit_code, 0) << validated->output;
    }
    EXPECT_NE(read_file(xdg_config / "mimeapps.list").find("x-scheme-handler/nimbrel=app.nimbrel.Nimbrel.desktop"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(xdg_config / "autostart" / "nimbrel.desktop"));

    // A picture of the window for people to look at, next to the test program.
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window->native_window()));
    if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(native, 0, 0, gdk_window_get_width(native),
                                                     gdk_window_get_height(native))) {
      gdk_pixbuf_save(shot, NIMBREL_TEST_OUTPUT_DIR "/nimbrel-window.png", "png", nullptr, nullptr);
      g_object_unref(shot);
    }

    // An exit request with a code becomes the quit flow; with an update that asks for a
    // relaunch, the loop ends with the restart code.
    handle.exit(3);
    checked = true;
  };
  options.after_setup = [&](GtkDesktopHandle& handle) {
    struct Start {
      std::function<void(GtkDesktopHandle&)>* checks;
      GtkDesktopHandle* handle;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) {
          auto* start = static_cast<Start*>(p);
          (*start->checks)(*start->handle);
          return G_SOURCE_REMOVE;
        },
        new Start{&checks, &handle}, [](gpointer p) { delete static_cast<Start*>(p); });
  };

  char program[] = "nimbrel-desktop";
  char* argv[] = {program, nullptr};
  EXPECT_EQ(run_desktop_loop(1, argv, std::move(options)), app::desktop::restart_exit_code);
  EXPECT_TRUE(checked);

  // The name on the session bus is given up before the program starts anew.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "app.nimbrel.Nimbrel"), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  gboolean owned = TRUE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  g_object_unref(bus);
  EXPECT_FALSE(owned);
}

// run_until for conditions no main loop event announces: the loop wakes every 50 ms to look.
bool poll_until(const std::function<bool()>& done) {
  const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const bool held = run_until(done);
  g_source_remove(tick);
  return held;
}

// Whether something listens on 127.0.0.1:port.
// A plain connect: the toolkit's socket client would start its proxy lookup's threads here.
bool listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  ::close(fd);
  return connected;
}

int free_port() {
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
  g_socket_bind(socket, any, TRUE, nullptr);
  GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
  const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(loopback);
  g_object_unref(socket);
  return port;
}

// Whether a process below `pid` is the web engine's page process: the window has its page.
bool has_web_process(pid_t pid) {
  std::vector<pid_t> pending{pid};
  while (!pending.empty()) {
    const pid_t at = pending.back();
    pending.pop_back();
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(at) + "/task", error)) {
      std::istringstream children(read_file(task.path() / "children"));
      for (pid_t child; children >> child;) {
        if (read_file("/proc/" + std::to_string(child) + "/comm").starts_with("WebKitWebProces")) return true;
        pending.push_back(child);
      }
    }
  }
  return false;
}

// The engine's inspector listens on a plain TCP port for whoever names it in the
// environment. The user's program clears those variables whatever else is set; only the
// automated build, asked by the window tests, keeps them for WebDriver.
TEST(DesktopProgram, TheInspectorIsOnlyForTheAutomatedBuildWhenAsked) {
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs a display and a session bus: run under xvfb-run -a dbus-run-session";
  }
  const struct {
    const char* program;
    bool automation;
    bool inspectable;
  } cases[] = {
      {NIMBREL_DESKTOP_PROGRAM, true, false},
      {NIMBREL_DESKTOP_PROGRAM, false, false},
      {NIMBREL_AUTOMATED_DESKTOP_PROGRAM, false, false},
      {NIMBREL_AUTOMATED_DESKTOP_PROGRAM, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + (c.automation ? " with" : " without") + " the switch");
    testing::TempDir home;
    const int port = free_port();
    std::vector<std::string> environment = {
        "HOME=" + home.path().string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "NIMBREL_APP_DATA=" + (home / "app").string(),
        "NIMBREL_KEYCHAIN=memory",
        "WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(port),
        "NIMBREL_TEST_AUTOMATION=" + std::string(c.automation ? "1" : "0"),
    };
    // The sanitizers' options carry a sanitizer build's suppressions and signal choice.
    for (const char* kept : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "TSAN_OPTIONS",
                             "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "JSC_SIGNAL_FOR_GC", "NIMBREL_RENDERING"}) {
      if (const char* value = std::getenv(kept)) environment.push_back(std::string(kept) + "=" + value);
    }
    environment = testing::with_run_environment(std::move(environment));
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv = {const_cast<char*>(c.program), nullptr};
    GPid pid = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid,
                              nullptr));
    EXPECT_TRUE(poll_until([&] { return has_web_process(pid); })) << "the window never loaded its page";
    if (c.inspectable) {
      EXPECT_TRUE(poll_until([&] { return listening(port); }));
    } else {
      // Given the time the inspectable run needs to listen.
      bool over = false;
      g_timeout_add(1500, [](gpointer p) { *static_cast<bool*>(p) = true; return G_SOURCE_REMOVE; }, &over);
      run_until([&] { return over; });
      EXPECT_FALSE(listening(port));
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    g_spawn_close_pid(pid);
  }
}

// A desktop without a session bus and no NIMBREL_KEYCHAIN: the keyring is out of reach, and
// the program stops saying how to run anyway, as the headless run does.
TEST(DesktopProgram, WithoutASessionBusTheErrorNamesTheWayOut) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) GTEST_SKIP() << "needs a display: run under xvfb-run -a";
  testing::TempDir work;
  nimbrel::testing::RunOptions options;
  options.error_output = nimbrel::testing::ErrorOutput::merge;
  // No dbus-launch on the path either, so that no bus can be started for the program.
  options.environment = std::vector<std::string>{
      "PATH=" + work.path().string(), "HOME=" + work.path().string(), "DISPLAY=" + std::string(display),
      "XDG_RUNTIME_DIR=" + work.path().string(), "NIMBREL_LOG=", "NIMBREL_APP_DATA=" + (work / "data").string()};
  if (const char* cookie = std::getenv("XAUTHORITY")) options.environment->push_back("XAUTHORITY=" + std::string(cookie));
  const auto result = nimbrel::testing::run_program({NIMBREL_DESKTOP_PROGRAM, "--hidden"}, options);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 1) << result->output;
  EXPECT_NE(result->output.find("nimbrel: set-up failed: keychain main-seed: Couldn't access platform storage: "),
            std::string::npos)
      << result->output;
  EXPECT_NE(result->output.find("; to run without a desktop keyring, set NIMBREL_KEYCHAIN=memory|file:PATH"),
            std::string::npos)
      << result->output;
}

// Logging out sends SIGTERM, Ctrl+C in a terminal SIGINT: either runs the quit flow, which
// logs its line, and the program ends with status 0. The data folder comes from an empty
// NIMBREL_APP_DATA, which is the working folder.
TEST(DesktopProgram, EndSignalsRunTheQuitFlow) {
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    GTEST_SKIP() << "needs a display and a session bus: run under xvfb-run -a dbus-run-session";
  }
  auto log_holds = [](const std::filesystem::path& log, std::string_view text) {
    return read_file(log).find(text) != std::string::npos;
  };
  // Polls for up to two minutes: sanitizer builds start slowly.
  // Asks done() no more once it holds: a waitpid that reaped the program would not say so twice.
  auto wait_for = [](const std::function<bool()>& done) {
    for (int i = 0; i < 1200; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  for (int signal : {SIGTERM, SIGINT}) {
    const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
    testing::TempDir work;
    const auto log = work / "logs" / "nimbrel.log";
    gchar** environment = g_get_environ();
    environment = g_environ_setenv(environment, "NIMBREL_APP_DATA", "", TRUE);
    environment = g_environ_setenv(environment, "NIMBREL_KEYCHAIN", "memory", TRUE);
    environment = g_environ_setenv(environment, "XDG_DATA_HOME", (work / "xdg-data").c_str(), TRUE);
    environment = g_environ_setenv(environment, "XDG_CONFIG_HOME", (work / "xdg-config").c_str(), TRUE);
    std::vector<char*> argv = {const_cast<char*>(NIMBREL_DESKTOP_PROGRAM), const_cast<char*>("--hidden"), nullptr};
    GPid pid = 0;
    const bool spawned = g_spawn_async(work.path().c_str(), argv.data(), environment, G_SPAWN_DO_NOT_REAP_CHILD,
                                       nullptr, nullptr, &pid, nullptr);
    g_strfreev(environment);
    ASSERT_TRUE(spawned) << name;

    const bool started = wait_for([&] { return log_holds(log, "started hidden"); });
    EXPECT_TRUE(started) << name << ": the program did not start in the working folder:\n" << read_file(log);
    if (started) ::kill(pid, signal);
    int status = 0;
    const bool ended = wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << name;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ": status " << status;
    EXPECT_TRUE(log_holds(log, "quit: finishing the sync cycles in progress")) << name << "\n" << read_file(log);
  }
}

}  // namespace
}  // namespace nimbrel::program
