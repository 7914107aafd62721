#pragma once
// One application window holding one web view whose pages come from an AssetSet under
// a custom URI scheme. Pages reach the program through invoke(name, payload) and hear
// from it through listen(event, callback) (see page_script.h). Nothing from outside that
// scheme loads in the web view, in the top frame or in a subframe, and only the top frame's
// calls are answered (each carries a key that only the top frame's page script holds). The
// engine's own context menu, downloads and inspector stay off.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/asset_set.h"
#include "platform/shell/dropped_files.h"
#include "platform/shell/invoke_reply.h"

namespace nimbrel::shell {

struct WindowOptions {
  std::string label = "main";
  std::string webview_label = "main";
  std::string title;
  int width = 1200;  // inner size in logical pixels
  int height = 800;
  std::string scheme = "app";              // lower case; pages load from "{scheme}://localhost/..."
                                           // and no other host of it counts as the app's
  std::string start_page = "/index.html";  // path, with a query if wanted
  std::string content_security_policy;     // the header sent with every response; none when empty
  bool entry_page_fallback = false;        // unknown paths get AssetSet::resolve's page, not 404
  // Lets WebKit's WebDriver take this window over: for the window tests only, which ask for
  // it. The driver also has to start the program itself (it hands it the address to call
  // in the engine's inspector variables, which are cleared unless this is on).
  bool automation = false;
};

// Whether `uri` is one of the app's own pages: "{scheme}://localhost" then the end, a path,
// a query or a fragment. No user, port or other host.
bool is_app_uri(std::string_view uri, std::string_view scheme);

// Takes the web engine's inspector variables out of the environment, so that no other
// process can reach a window through them. Best called before any thread starts.
void clear_inspector_environment();

// Who sends a call from the page.
struct Caller {
  std::string window_label;
  std::string webview_label;
  // Whether the document that called was loaded from "{scheme}://localhost"; false before
  // the first page commits.
  bool own_page = false;
  std::string page_uri;  // the URI that document was loaded from
  friend bool operator==(const Caller&, const Caller&) = default;
};

enum class PermissionKind { camera, microphone, camera_and_microphone, location, notifications, clipboard, other };
enum class PermissionAnswer { allow, deny, runtime_default };

// All handlers run on the main thread; any may be empty.
struct WindowHandlers {
  // A call from the page. Returns whether it took the name; a call not taken is
  // rejected with "Command {name} not found". The reply may be answered later, from
  // any thread.
  std::function<bool(const Caller& caller, const std::string& name, std::string payload_json, InvokeReply reply)>
      invoke;
  // The user clicked a link to a URI outside the window's scheme (in the page or for a new
  // window). It was not followed; the program may open the URI elsewhere.
  std::function<void(const std::string& uri)> navigation_refused;
  // The page tried to go elsewhere by other means (a script, a form, a refresh, a dropped
  // link, a subframe, a pop-up, a click it made itself, or another host of the scheme).
  // It was refused and goes nowhere else.
  std::function<void(const std::string& uri)> navigation_dropped;
  // The user asks to close the window; true keeps it open (the program may hide it).
  std::function<bool()> close_requested;
  std::function<void()> destroyed;
  std::function<void(bool focused)> focus_changed;
  // Files dropped on the web view, as local paths in the drop's order; those the page took
  // (dropped on its editor) are not.
  std::function<void(std::vector<std::string> paths)> files_dropped;
  // The web view starts loading a page (first load or reload).
  std::function<void()> load_started;
  std::function<PermissionAnswer(PermissionKind)> permission_requested;
};

class Window : public std::enable_shared_from_this<Window> {
 public:
  // Main thread, with GTK running (inside Application::run, or gtk_init in tests). The
  // window starts hidden with its first page loading. It lives until destroyed, by
  // the user or by destroy(), whether or not handles to it remain.
  static std::shared_ptr<Window> create(AssetSet assets, WindowOptions options, WindowHandlers handlers);
  ~Window();

  const std::string& label() const { return options_.label; }

  // Any thread; carried out on the main thread, nothing once the window is gone.
  void show();
  void hide();
  void present();  // un-minimise, show, focus
  void close();    // as if the user closed it: close_requested may keep it, the page asks first
  // Asks the page whether it may go (`how`: "close" or "quit"), having saved what it holds;
  // `done` runs once on the main thread with its answer, or with true when there is no page,
  // when the page set no question, or when it has not answered within the limit.
  void ask_page_to_close(std::string how, std::function<void(bool may)> done);
  void destroy();
  // Delivers payload_json (JSON text) to the page's listeners of event.
  void emit(std::string_view event, std::string payload_json);

  // Main thread: whether the window still exists.
  bool alive() const { return window_ != nullptr; }
  // Main thread: the GtkWindow, or null once destroyed.
  void* native_window() const { return window_; }

  // Main thread: what the window system says of the window; none once destroyed. Where it
  // cannot tell a minimised window (Wayland), `minimised` is false.
  struct Presence {
    bool visible = false;
    bool minimised = false;
    bool focused = false;
  };
  std::optional<Presence> presence() const;

  struct Native;  // GTK callbacks

 private:
  Window(AssetSet assets, WindowOptions options, WindowHandlers handlers);
  void on_main(std::function<void(Window&)> fn);
  void refuse(const std::string& uri, bool by_user_click);  // main thread
  // Main thread: a drop's files as they become known, where they go, and the grace for them.
  void deliver_drop(std::optional<std::vector<std::string>> paths);
  void claim_drop(InvokeReply reply);
  void hand_off(DropHandoff::Handed handed);
  void restart_grace(bool start);

  AssetSet assets_;
  WindowOptions options_;
  WindowHandlers handlers_;
  void* window_ = nullptr;    // GtkWindow*, null once destroyed
  void* web_view_ = nullptr;  // WebKitWebView*
  void* content_ = nullptr;   // WebKitUserContentManager*
  DropTracker drops_;
  DropHandoff handoff_;
  bool close_agreed_ = false;              // the page let the window close: no asking again
  bool close_asked_ = false;               // a close waits for the page's answer
  std::optional<InvokeReply> drop_claim_;  // the page's call for the drop it saw
  unsigned drop_grace_ = 0;                // the grace's timer, 0 when none runs
  std::string page_uri_;  // the committed document's URI
  std::string call_key_;  // what the top frame's page script sends with every call
};

}  // namespace nimbrel::shell
