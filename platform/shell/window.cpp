/*
 * Hosts one GTK window with a WebKit view and carries traffic between the page and the program.
 * Window::create builds the engine objects and connects them to the static callbacks in Native,
 * which serve assets, check and route the page's calls, and decide on navigation, closing and
 * drops. The public methods that act on the window post their work to the main thread, where
 * window_ is tested again, because destruction sets it to null. The widget owns a shared_ptr to
 * its Window, so the callbacks can use a plain pointer. Closing and file drops take several steps,
 * with their state held in members between callbacks.
 */
#include "platform/shell/window.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/shell/clipboard.h"
#include "platform/shell/dropped_files.h"
#include "platform/shell/invoke_reply_state.h"
#include "platform/shell/main_thread.h"
#include "platform/shell/page_script.h"
#include "platform/shell/rendering.h"

namespace nimbrel::shell {

namespace {

// The class holds its widgets as void*, so its header needs no GTK types; these two casts put the
// type back.
GtkWindow* gtk(void* p) { return GTK_WINDOW(p); }
WebKitWebView* view(void* p) { return WEBKIT_WEB_VIEW(p); }

// Finishes the request, so a caller must return afterwards and not answer it again. The body is
// handed over without copying its bytes.
void respond(WebKitURISchemeRequest* request, guint status, std::string_view mime, std::string body,
             const std::string& policy) {
  // The string moves to the heap before data() is taken: a short string keeps its characters
  // inside the object itself, so a pointer into the parameter would dangle once this function
  // returns. The GBytes deletes it when the last reference goes, after the stream has been read.
  auto* kept = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(kept->data(), kept->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, as the response does to the stream below, so
  // the local ones are dropped here.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
  if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The engine starts its remote inspector for these, a plain TCP port open to every local
// account; WebDriver hands its address to the program the same way.
constexpr const char* inspector_variables[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};

// Makes 32 lower-case hex digits from 16 random bytes.
std::string new_call_key() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may fill only part of the buffer or be interrupted by a signal, so each round asks
    // for the remainder: after 10 bytes the next call writes at offset 10 and asks for 6.
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) std::abort();  // no key is no safe window
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    // High half first: byte 0x3f gives 3 and then 15, which appends "3f".
    key += digits[b >> 4];
    key += digits[b & 15];
  }
  return key;
}

// Goes through the whole string even after a mismatch, so the time taken does not tell where the
// first difference lies. Only a different length returns early.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  // Differences pile up and cannot cancel: 'a' against 'c' leaves 0x02 in differ, and equal
  // characters after it do not clear it.
  for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

// Only a click on a link by the user may send its target elsewhere: a page's script, form,
// refresh or pop-up, and a link dragged onto the view, go nowhere.
bool by_user_click(WebKitNavigationAction* action) {
  // All three must hold. The navigation type alone is not enough, because a script can click a
  // link too; the gesture flag tells the two apart.
  return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
         webkit_navigation_action_is_user_gesture(action) && !webkit_navigation_action_is_redirect(action);
}

// What the engine's own menu may still offer: editing in text fields, and copying a selection.
// The rest (history, reload, downloads, new windows, the inspector) is not the app's.
bool kept_in_menu(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return true;
    // Unlisted actions end here, including any a newer engine adds, so a new menu entry stays out
    // until it is named above.
    default: return false;
  }
}

bool of_scheme(const char* uri, const std::string& scheme) {
  const char* found = uri != nullptr ? g_uri_peek_scheme(uri) : nullptr;  // lower case
  return found != nullptr && found == scheme;
}

// The string belongs to the action's request, so copy it if it is needed after the action is
// settled.
const char* request_uri(WebKitNavigationAction* action) {
  return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

PermissionKind kind_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    // The pair is tested before the single devices; otherwise a request for both would be reported
    // as camera alone.
    if (video && audio) return PermissionKind::camera_and_microphone;
    if (video) return PermissionKind::camera;
    if (audio) return PermissionKind::microphone;
    return PermissionKind::other;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::location;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::notifications;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::clipboard;
  return PermissionKind::other;
}

}  // namespace

bool is_app_uri(std::string_view uri, std::string_view scheme) {
  constexpr std::string_view host = "://localhost";
  // starts_with comes before substr, so the offset is never past the end. With scheme "app", the
  // 12 characters from index 3 must be "://localhost".
  if (scheme.empty() || !uri.starts_with(scheme) || uri.substr(scheme.size(), host.size()) != host) return false;
  const std::string_view rest = uri.substr(scheme.size() + host.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

void clear_inspector_environment() {
  // unsetenv only when set: a variable already gone changes nothing another thread may read.
  for (const char* name : inspector_variables) {
    if (std::getenv(name) != nullptr) ::unsetenv(name);
  }
}

// Nested in Window so that these static functions can reach its private members. Where a callback
// uses its data pointer it is the plain Window*, except in serve, which gets a weak_ptr.
struct Window::Native {
  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    assert_main_thread("the page's asset request");
    // The scheme's registration belongs to the web context, which can outlast the Window, so it
    // must not hold a plain pointer. The locked pointer keeps the Window alive until the request
    // is answered.
    std::shared_ptr<Window> self = static_cast<std::weak_ptr<Window>*>(data)->lock();
    if (!self) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "window closed");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const std::string& policy = self->options_.content_security_policy;
    const char* requested = webkit_uri_scheme_request_get_uri(request);
    // The registration covers the whole scheme, so other hosts of it arrive here too and get a
    // 404.
    if (requested == nullptr || !is_app_uri(requested, self->options_.scheme)) {
      respond(request, 404, "text/plain; charset=utf-8", "not found", policy);
      return;
    }
    // Assets are looked up by their unescaped path: "/a%20b.html" becomes "/a b.html". A malformed
    // escape such as "%zz" gives null, which is looked up as an empty path.
    char* decoded = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    const std::string path = decoded != nullptr ? decoded : "";
    g_free(decoded);
    const Asset* asset =
        self->options_.entry_page_fallback ? self->assets_.resolve(path) : self->assets_.find(path);
    if (asset == nullptr) {
      respond(request, 404, "text/plain; charset=utf-8", "not found", policy);
      return;
    }
    auto body = decompress(*asset);
    if (!body) {
      g_warning("asset %s: %s", path.c_str(), body.error().c_str());
      respond(request, 500, "text/plain; charset=utf-8", "broken asset", policy);
      return;
    }
    // The type comes from the asset found, not from the path requested: with entry_page_fallback
    // an unknown path may get the entry page, which must carry that page's own type.
    respond(request, 200, mime_type_for(asset->path), std::move(*body), policy);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer data) {
    assert_main_thread("a call from the page");
    auto* self = static_cast<Window*>(data);
    auto state = std::make_shared<InvokeReply::State>(reply);
    InvokeReply answer(state);
    std::string name, payload;
    // Stays false unless the message is an object whose name, payload and key are all strings and
    // the key matches. A message of the wrong shape is therefore rejected for its missing key,
    // before its name is looked at.
    bool keyed = false;
    if (jsc_value_is_object(message)) {
      JSCValue* n = jsc_value_object_get_property(message, "name");
      JSCValue* p = jsc_value_object_get_property(message, "payload");
      JSCValue* k = jsc_value_object_get_property(message, "key");
      if (jsc_value_is_string(n) && jsc_value_is_string(p) && jsc_value_is_string(k)) {
        // Each conversion returns a newly allocated string, and each property read above a new
        // reference; both are released once copied.
        char* ns = jsc_value_to_string(n);
        char* ps = jsc_value_to_string(p);
        char* ks = jsc_value_to_string(k);
        name = ns;
        payload = ps;
        keyed = same_key(ks, self->call_key_);
        g_free(ns);
        g_free(ps);
        g_free(ks);
      }
      g_object_unref(n);
      g_object_unref(p);
      g_object_unref(k);
    }
    const Caller caller{self->options_.label, self->options_.webview_label,
                        is_app_uri(self->page_uri_, self->options_.scheme), self->page_uri_};
    if (!keyed) {
      // A subframe, or a script posting past the page script: not the window's page.
      answer.reject_text("Calls are answered for the window's own page only");
    } else if (payload.empty()) {
      // Only a keyed call gets this far, so an empty payload here came from a sender that holds
      // the key.
      answer.reject_text("malformed call");
    } else if (name == clipboard_call) {
      answer_with_clipboard(std::move(answer));
    } else if (name == drop_call) {
      self->claim_drop(std::move(answer));
    } else if (name == close_window_call) {
      // The page gets its answer while its web view still exists. With close_agreed_ set, the
      // delete-event that follows does not put the question to the page again, though
      // close_requested is still consulted first.
      answer.resolve("{}");
      self->close_agreed_ = true;
      gtk_window_close(gtk(self->window_));
    } else if (name == hide_tooltip_call) {
      // The toolkit draws a title's tooltip above the page until the pointer moves; a menu or
      // dialog the page opens under a still pointer would stay covered by it.
      gtk_widget_set_has_tooltip(GTK_WIDGET(self->web_view_), FALSE);
      answer.resolve("{}");
    } else if (!self->handlers_.invoke || !self->handlers_.invoke(caller, name, std::move(payload), answer)) {
      // Reached when there is no invoke handler or it returned false. The handler was given a copy
      // of the reply, so one that returns true can keep it and answer after this function has
      // returned.
      answer.reject_text("Command " + name + " not found");
    }
    return TRUE;  // answered through the reply, now or later
  }

  // Returning TRUE keeps the window and FALSE lets GTK destroy it. A close that needs the page
  // passes here twice: the first event asks and returns TRUE, the page agrees, and the second
  // event finds close_agreed_ set and returns FALSE. close_requested runs on both passes and can
  // stop either.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    if (self->handlers_.close_requested && self->handlers_.close_requested()) return TRUE;
    if (self->close_agreed_) return FALSE;
    // The page saves what was typed and may keep the window to ask the person; the window
    // goes once it agrees.
    if (!self->close_asked_) {
      // Further close requests while the page is thinking find this set and start no second
      // question.
      self->close_asked_ = true;
      self->ask_page_to_close("close", [weak = self->weak_from_this()](bool may) {
        auto window = weak.lock();
        if (!window || !window->window_) return;
        // Cleared before the answer is looked at, so that after a refusal the next close asks the
        // page afresh.
        window->close_asked_ = false;
        if (!may) return;
        window->close_agreed_ = true;
        gtk_window_close(gtk(window->window_));
      });
    }
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    // GTK may emit "destroy" more than once for a widget; the null window_ makes a repeat do
    // nothing.
    if (self->window_ == nullptr) return;
    // The web view holds a reference to the content manager too, so the manager may live on for a
    // while. Without this, a late message could reach on_message with a pointer to a Window that
    // is gone.
    g_signal_handlers_disconnect_by_data(self->content_, self);
    g_object_unref(self->content_);
    self->content_ = nullptr;
    // The pointers are null before the destroyed handler runs, so alive() is already false for it
    // and tasks posted earlier are skipped.
    self->window_ = nullptr;
    self->web_view_ = nullptr;
    if (self->handlers_.destroyed) self->handlers_.destroyed();
  }

  // Connected to both focus-in and focus-out; event->in says which one it is. FALSE lets GTK's own
  // focus handling go on.
  static gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* self = static_cast<Window*>(data);
    if (self->handlers_.focus_changed) self->handlers_.focus_changed(event->in != 0);
    return FALSE;
  }

  static void on_load(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Window*>(data);
    if (event == WEBKIT_LOAD_STARTED && self->handlers_.load_started) self->handlers_.load_started();
    // Calls are taken as the committed document's: the view's URI runs ahead of it while a
    // load is under way, when the old document may still call.
    if (event == WEBKIT_LOAD_COMMITTED) {
      const char* uri = webkit_web_view_get_uri(web_view);
      // An empty URI is never an app URI, so calls are marked as not from the app's own page until
      // a page with a URI commits.
      self->page_uri_ = uri != nullptr ? uri : "";
    }
  }

  static gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer data) {
    auto* self = static_cast<Window*>(data);
    const bool navigation = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
    if (!navigation && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;  // the engine's default
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = request_uri(action);
    if (navigation && uri != nullptr && is_app_uri(uri, self->options_.scheme)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // The URI and the click are read before the decision is settled, because both come from
    // objects the decision holds.
    const std::string refused = uri != nullptr ? uri : "";
    const bool clicked = by_user_click(action);
    webkit_policy_decision_ignore(decision);
    self->refuse(refused, clicked);
    return TRUE;
  }

  // window.open: no second web view, ever.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    const char* uri = request_uri(action);
    static_cast<Window*>(data)->refuse(uri != nullptr ? uri : "", by_user_click(action));
    return nullptr;
  }

  // Nothing is saved from the web view: the app's files go through its commands.
  static void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) {
    std::vector<WebKitContextMenuItem*> kept;
    for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
      auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
      // Separators are dropped, since the groups they divided are mostly gone.
      if (!webkit_context_menu_item_is_separator(entry) &&
          kept_in_menu(webkit_context_menu_item_get_stock_action(entry))) {
        // remove_all releases the menu's references, so each kept entry needs one of its own until
        // it has been appended again.
        kept.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(entry)));
      }
    }
    webkit_context_menu_remove_all(menu);
    for (WebKitContextMenuItem* entry : kept) {
      webkit_context_menu_append(menu, entry);
      g_object_unref(entry);
    }
    return kept.empty() ? TRUE : FALSE;  // TRUE: no menu at all
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<Window*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->options_.title.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Native::on_automation_view), data);
  }

  // The driver's session takes the one web view there is; it never makes another.
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    // The view is null once the window has been destroyed, and a session asking after that gets
    // none.
    return self->web_view_ != nullptr ? WEBKIT_WEB_VIEW(self->web_view_) : nullptr;
  }

  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* self = static_cast<Window*>(data);
    // FALSE means the request was not settled here and the engine applies its default; TRUE is
    // returned only after allow or deny.
    if (!self->handlers_.permission_requested) return FALSE;
    switch (self->handlers_.permission_requested(kind_of(request))) {
      case PermissionAnswer::allow: webkit_permission_request_allow(request); return TRUE;
      case PermissionAnswer::deny: webkit_permission_request_deny(request); return TRUE;
      case PermissionAnswer::runtime_default: return FALSE;
    }
    return FALSE;
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer data) {
    auto* self = static_cast<Window*>(data);
    // The drop and its file list arrive as separate signals, and on_drag_data reports to the same
    // drops_. Either may yield the paths; an empty optional delivers nothing. FALSE leaves the
    // drop to the web view's own handler, so the page still sees it.
    self->deliver_drop(self->drops_.dropped(context));
    return FALSE;
  }

  static void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint, gpointer data) {
    auto* self = static_cast<Window*>(data);
    // The web view asks for each kind it reads; only the list of files counts here.
    if (gtk_selection_data_get_target(selection) != gdk_atom_intern_static_string("text/uri-list")) return;
    const guchar* raw = gtk_selection_data_get_data(selection);
    const gint length = gtk_selection_data_get_length(selection);
    // GTK gives a length of -1 when the data could not be fetched; cast to size_t that would be a
    // huge count, so such a result is read as an empty list.
    const std::string_view list =
        raw != nullptr && length > 0 ? std::string_view(reinterpret_cast<const char*>(raw), std::size_t(length)) : "";
    self->deliver_drop(self->drops_.list_arrived(context, list));
  }
};

Window::Window(AssetSet assets, WindowOptions options, WindowHandlers handlers)
    : assets_(std::move(assets)), options_(std::move(options)), handlers_(std::move(handlers)) {}

Window::~Window() {
  // The id is set to 0 whenever the timer fires or is stopped, so a source that has already ended
  // is not removed again.
  if (drop_grace_ != 0) g_source_remove(drop_grace_);
}

std::shared_ptr<Window> Window::create(AssetSet assets, WindowOptions options, WindowHandlers handlers) {
  assert_main_thread("the window's creation");
  // The constructor is private, so make_shared cannot reach it. A shared_ptr must own the object
  // before weak_from_this or shared_from_this is of use.
  std::shared_ptr<Window> self(new Window(std::move(assets), std::move(options), std::move(handlers)));
  Window* raw = self.get();
  // Before the engine's first objects: the choice may still have to probe the GL.
  const Rendering rendering = process_rendering().rendering;
  // Read by the engine as the context is made; WebDriver's session comes through them.
  if (!raw->options_.automation) clear_inspector_environment();
  // Must come before page_script below, which builds the key into the script; on_message compares
  // each call with this same value.
  raw->call_key_ = new_call_key();

  WebKitWebContext* context = webkit_web_context_new();
  g_signal_connect(context, "download-started", G_CALLBACK(&Native::on_download), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Pages under a custom scheme would otherwise not count as a secure origin, and the engine
  // withholds some features from those.
  webkit_security_manager_register_uri_scheme_as_secure(security, raw->options_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, raw->options_.scheme.c_str());
  webkit_web_context_register_uri_scheme(context, raw->options_.scheme.c_str(), &Native::serve,
                                         new std::weak_ptr<Window>(self),
                                         [](gpointer p) { delete static_cast<std::weak_ptr<Window>*>(p); });

  if (raw->options_.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(&Native::on_automation_started), raw);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string handler(message_handler_name);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(&Native::on_message), raw);
  // Injected into the top frame only, so subframes do not receive the key, and at document start,
  // so it runs before the page's own scripts.
  WebKitUserScript* script =
      webkit_user_script_new(page_script(raw->call_key_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // These properties can be set only while the view is being constructed, hence g_object_new
  // instead of setters afterwards.
  GtkWidget* web_view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                content, "is-controlled-by-automation",
                                                raw->options_.automation ? TRUE : FALSE, nullptr));
  // The view keeps the context alive from here on. The reference to content is not dropped: it is
  // stored in content_ and released in on_destroy.
  g_object_unref(context);
  if (rendering == Rendering::software) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(web_view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), raw->options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), raw->options_.width, raw->options_.height);
  gtk_container_add(GTK_CONTAINER(window), web_view);
  raw->window_ = window;
  raw->web_view_ = web_view;
  raw->content_ = content;

  // The widget keeps its Window alive: handlers get a plain pointer that is valid
  // for as long as they can be called.
  g_object_set_data_full(G_OBJECT(window), "nimbrel-window", new std::shared_ptr<Window>(self),
                         [](gpointer p) { delete static_cast<std::shared_ptr<Window>*>(p); });
  // Everything is connected before the first load starts below, so the handlers see that load from
  // its beginning.
  g_signal_connect(window, "delete-event", G_CALLBACK(&Native::on_delete), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(&Native::on_destroy), raw);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(&Native::on_focus), raw);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(&Native::on_focus), raw);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(&Native::on_load), raw);
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(&Native::on_decide), raw);
  g_signal_connect(web_view, "create", G_CALLBACK(&Native::on_create), raw);
  g_signal_connect(web_view, "permission-request", G_CALLBACK(&Native::on_permission), raw);
  g_signal_connect(web_view, "context-menu", G_CALLBACK(&Native::on_context_menu), raw);
  g_signal_connect(web_view, "drag-drop", G_CALLBACK(&Native::on_drag_drop), raw);
  g_signal_connect(web_view, "drag-data-received", G_CALLBACK(&Native::on_drag_data), raw);

  // Shows the child only; the toplevel stays hidden until show() or present().
  gtk_widget_show(web_view);
  const std::string uri = raw->options_.scheme + "://localhost" + raw->options_.start_page;
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view), uri.c_str());
  return self;
}

namespace {
// How long a drop's files wait for the page to claim them. The page asks as soon as the engine
// hands it the drop, a few milliseconds after the window saw it; a drop elsewhere reaches the
// intake this much later.
constexpr guint drop_grace_ms = 1000;
}  // namespace

void Window::deliver_drop(std::optional<std::vector<std::string>> paths) {
  if (!paths || paths->empty()) return;
  DropHandoff::Handed earlier;
  DropHandoff::Handed handed = handoff_.arrived(std::move(*paths), earlier);
  // Files of a drop displaced by this one go out first, so the program gets them in the order they
  // were dropped.
  hand_off(std::move(earlier));
  restart_grace(handed.start_grace);
  hand_off(std::move(handed));
}

void Window::claim_drop(InvokeReply reply) {
  // Only the latest claim waits; an earlier one is answered with nothing.
  if (drop_claim_) drop_claim_->resolve(clipboard_json({.files = {}, .refused = {}, .listed = true}));
  // Stored before the hand-off, because hand_off looks for the claim here. If the files are
  // already known it is answered in this same call; otherwise it waits for deliver_drop.
  drop_claim_ = std::move(reply);
  DropHandoff::Handed handed = handoff_.claimed(drops_.waiting());
  restart_grace(handed.start_grace);
  hand_off(std::move(handed));
}

// Does nothing when there is no destination, when the intake has no paths or no handler, or when
// the page has no claim waiting.
void Window::hand_off(DropHandoff::Handed handed) {
  if (handed.to == DropHandoff::To::intake && !handed.paths.empty() && handlers_.files_dropped) {
    handlers_.files_dropped(std::move(handed.paths));
  } else if (handed.to == DropHandoff::To::page && drop_claim_) {
    InvokeReply reply = std::move(*drop_claim_);
    // A moved-from optional still counts as filled. Without the reset, the next claim_drop would
    // resolve a reply that has already been used.
    drop_claim_.reset();
    answer_with_files(std::move(reply), std::move(handed.paths));
  }
}

// Stops any running timer, then starts a new one if asked, so at most one runs. With false it only
// stops.
void Window::restart_grace(bool start) {
  if (drop_grace_ != 0) g_source_remove(drop_grace_);
  drop_grace_ = 0;
  if (!start) return;
  drop_grace_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, drop_grace_ms,
      [](gpointer data) -> gboolean {
        if (const auto self = static_cast<std::weak_ptr<Window>*>(data)->lock()) {
          // The source ends when this callback returns, so its id is forgotten first; otherwise a
          // later restart_grace would try to remove a source that no longer exists.
          self->drop_grace_ = 0;
          self->hand_off(self->handoff_.expired());
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<Window>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<Window>*>(data); });
}

// A clicked mailto: link goes to navigation_refused. The same target opened by a script, or a
// clicked link to another host of the window's own scheme, goes to navigation_dropped.
void Window::refuse(const std::string& uri, bool by_user_click) {
  // A new window of its own pages is simply not opened, nor is another host of its scheme.
  if (by_user_click && !of_scheme(uri.c_str(), options_.scheme)) {
    if (handlers_.navigation_refused) handlers_.navigation_refused(uri);
  } else if (handlers_.navigation_dropped) {
    handlers_.navigation_dropped(uri);
  }
}

// The task holds a shared_ptr, so the Window outlives the wait in the queue, but its widgets may
// not. That is why window_ is tested when the task runs and not when it is posted.
void Window::on_main(std::function<void(Window&)> fn) {
  post([self = shared_from_this(), fn = std::move(fn)] {
    assert_main_thread("a task for the window");
    if (self->window_ != nullptr) fn(*self);
  });
}

std::optional<Window::Presence> Window::presence() const {
  assert_main_thread("the window's presence");
  if (window_ == nullptr) return std::nullopt;
  Presence presence;
  presence.visible = gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  presence.focused = gtk_window_is_active(gtk(window_)) != FALSE;
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  bool wayland = false;
#ifdef GDK_WINDOWING_WAYLAND
  wayland = GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#endif
  // There is no GdkWindow until the widget is realised, so a window that has not been shown yet
  // reports minimised as false.
  if (native != nullptr && !wayland) {
    presence.minimised = (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }
  return presence;
}

void Window::show() {
  on_main([](Window& w) { gtk_widget_show(GTK_WIDGET(w.window_)); });
}

void Window::hide() {
  on_main([](Window& w) { gtk_widget_hide(GTK_WIDGET(w.window_)); });
}

void Window::present() {
  on_main([](Window& w) {
    gtk_window_deiconify(gtk(w.window_));
    gtk_widget_show(GTK_WIDGET(w.window_));
    gtk_window_present(gtk(w.window_));
  });
}

// Raises a delete-event and so goes through on_delete, where the program or the page may keep the
// window; destroy() skips both.
void Window::close() {
  on_main([](Window& w) { gtk_window_close(gtk(w.window_)); });
}

namespace {

// How long a close or a quit waits for the page: its saves go to this device's disk, or to a
// server within the commands' own limits. A page that hangs does not keep the window for ever.
constexpr guint close_answer_ms = 15000;

// Shared by the timeout and the script's callback, each holding its own HeldQuestion. The first to
// answer wins and the other finds answered set, so done runs once. If the page says false after 3
// seconds, the timer is removed and done gets false; a false that comes after the 15-second
// timeout changes nothing.
struct CloseQuestion {
  std::function<void(bool)> done;
  guint timer = 0;
  bool answered = false;

  void answer(bool may) {
    if (answered) return;
    answered = true;
    if (timer != 0) g_source_remove(timer);
    timer = 0;
    // Moved out first, so whatever done captured is released when this call ends, even if the
    // other holder keeps the question longer.
    auto run = std::move(done);
    run(may);
  }
};

using HeldQuestion = std::shared_ptr<CloseQuestion>;

void release_question(gpointer data) { delete static_cast<HeldQuestion*>(data); }

}  // namespace

void Window::ask_page_to_close(std::string how, std::function<void(bool may)> done) {
  post([self = shared_from_this(), how = std::move(how), done = std::move(done)]() mutable {
    // With no page left there is nothing to save, so the answer is yes at once and no timer is
    // started.
    if (self->window_ == nullptr || self->web_view_ == nullptr) return done(true);
    Window& w = *self;
    auto question = std::make_shared<CloseQuestion>();
    question->done = std::move(done);
    question->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, close_answer_ms,
        [](gpointer data) -> gboolean {
          const HeldQuestion& q = *static_cast<HeldQuestion*>(data);
          // Zeroed so that answer does not remove the source it is being called from.
          q->timer = 0;  // this source ends as it returns
          q->answer(true);
          return G_SOURCE_REMOVE;
        },
        new HeldQuestion(question), release_question);
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // Passed as a named argument and not pasted into the script text, so the value needs no
    // quoting.
    g_variant_dict_insert(&arguments, "how", "s", how.c_str());
    const std::string_view body = ask_close_function();
    webkit_web_view_call_async_javascript_function(
        view(w.web_view_), body.data(), static_cast<gssize>(body.size()), g_variant_dict_end(&arguments), nullptr,
        nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // The async call has no free function for its data, so the callback takes ownership here
          // and releases its hold on every path.
          std::unique_ptr<HeldQuestion> q(static_cast<HeldQuestion*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          // Only a boolean false from the page keeps the window. A script error, no value or a
          // value of another type leaves this true, so a broken page cannot block closing.
          bool may = true;
          if (value != nullptr) {
            if (jsc_value_is_boolean(value)) may = jsc_value_to_boolean(value);
            g_object_unref(value);
          }
          if (error != nullptr) g_error_free(error);
          (*q)->answer(may);
        },
        new HeldQuestion(question));
  });
}

// Destroys the widget directly, with no delete-event: neither close_requested nor the page is
// asked, while on_destroy still runs.
void Window::destroy() {
  on_main([](Window& w) { gtk_widget_destroy(GTK_WIDGET(w.window_)); });
}

void Window::emit(std::string_view event, std::string payload_json) {
  // The statement is built on the calling thread before posting, so the text behind event need
  // only last for this call.
  on_main([statement = dispatch_statement(event, payload_json)](Window& w) {
    webkit_web_view_evaluate_javascript(view(w.web_view_), statement.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

}  // namespace nimbrel::shell
