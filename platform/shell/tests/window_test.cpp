#include "platform/shell/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <webkit2/webkit2.h>

#include "platform/shell/main_thread.h"
#include "platform/shell/tests/remote_page.h"
#include "platform/shell/tests/window_fixture.h"

namespace nimbrel::shell::testing {
namespace {

using nlohmann::json;

std::string source_of(const std::string& path) {
  std::ifstream in(std::string(NIMBREL_SOURCE_DIR) + "/platform/shell/tests/assets" + path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class SchemeTest : public WindowFixture {};

TEST_F(SchemeTest, ServesAssetsDecompressedWithTypeAndPolicy) {
  open();
  const struct {
    const char* request;
    const char* file;
    const char* type;
  } cases[] = {
      {"/style.css", "/style.css", "text/css; charset=utf-8"},
      {"/style.css?v=2", "/style.css", "text/css; charset=utf-8"},
      {"/sub/numbers.txt", "/sub/numbers.txt", "text/plain; charset=utf-8"},
      {"/sub/index.html", "/sub/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    json got = fetch(c.request);
    EXPECT_EQ(got["status"], 200);
    EXPECT_EQ(got["type"], c.type);
    EXPECT_EQ(got["policy"], test_policy);
    EXPECT_EQ(got["body"], source_of(c.file));
  }
}

TEST_F(SchemeTest, UnknownPathsAre404) {
  open();
  for (const char* path : {"/missing.js", "/sub", "/Style.css", "/sub/../../etc/passwd"}) {
    SCOPED_TRACE(path);
    json got = fetch(path);
    EXPECT_EQ(got["status"], 404);
    EXPECT_EQ(got["policy"], test_policy);
  }
}

TEST_F(SchemeTest, EntryPageFallbackServesTheFrontEndRoutes) {
  WindowOptions options;
  options.entry_page_fallback = true;
  open(options);
  json got = fetch("/notes/today");
  EXPECT_EQ(got["status"], 200);
  EXPECT_EQ(got["type"], "text/html; charset=utf-8");
  EXPECT_EQ(got["body"], source_of("/index.html"));
  EXPECT_EQ(fetch("/sub")["body"], source_of("/sub/index.html"));
}

class InvokeTest : public WindowFixture {};

TEST_F(InvokeTest, AnswersResolveAndRejectThePagesPromise) {
  std::vector<std::thread> threads;
  answer = [&](const std::string& name, const json& payload, InvokeReply reply) {
    if (name == "add") {
      const json& args = payload.at("args");
      reply.resolve(json{{"sum", args.at("a").get<int>() + args.at("b").get<int>()}}.dump());
    } else if (name == "fail") {
      reply.reject(R"({"error":{"code":"not_found","message":"no such note","details":{}}})");
    } else if (name == "later") {
      // Answered from another thread after the handler has returned.
      threads.emplace_back([reply] { reply.resolve(R"("from a worker")"); });
    } else if (name == "twice") {
      reply.resolve("1");
      reply.reject("2");
    } else if (name == "dropped") {
      // The reply goes out of scope unanswered.
    } else if (name == "malformed") {
      reply.resolve("{not json");
    } else {
      return false;
    }
    return true;
  };
  open();
  EXPECT_EQ(call("add", {{"args", {{"a", 2}, {"b", 3}}}}), (json{{"resolved", {{"sum", 5}}}}));
  EXPECT_EQ(call("fail", {{"args", json::object()}}),
            (json{{"rejected", {{"error", {{"code", "not_found"}, {"message", "no such note"}, {"details", json::object()}}}}}}));
  EXPECT_EQ(call("later", {{"args", json::object()}}), (json{{"resolved", "from a worker"}}));
  EXPECT_EQ(call("twice", {{"args", json::object()}}), (json{{"resolved", 1}}));
  EXPECT_EQ(call("dropped", {{"args", json::object()}}), (json{{"rejected", "no answer"}}));
  EXPECT_EQ(call("nope", {{"args", json::object()}}), (json{{"rejected", "Command nope not found"}}));
  json malformed = call("malformed", {{"args", json::object()}});
  EXPECT_TRUE(malformed["rejected"].get<std::string>().starts_with("Error: ")) << malformed;
  for (auto& t : threads) t.join();
}

TEST_F(InvokeTest, HandlerSeesNameAndPayloadText) {
  std::string seen_name;
  json seen_payload;
  answer = [&](const std::string& name, const json& payload, InvokeReply reply) {
    seen_name = name;
    seen_payload = payload;
    reply.resolve("true");
    return true;
  };
  open();
  const json payload = {{"args", {{"path", "a \"b\"/ç.md"}, {"n", nullptr}, {"list", {1, 2.5, "x"}}}}};
  EXPECT_EQ(call("fs_read", payload), (json{{"resolved", true}}));
  EXPECT_EQ(seen_name, "fs_read");
  EXPECT_EQ(seen_payload, payload);
}

// A menu or dialog the page opens takes down the toolkit's tooltip, which would stay above it
// until the pointer moved; the command handler never sees the call.
TEST_F(InvokeTest, ThePageTakesDownTheTooltip) {
  std::vector<std::string> names;
  answer = [&](const std::string& name, const json&, InvokeReply) {
    names.push_back(name);
    return false;
  };
  open();
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(window->native_window()));
  gtk_widget_set_tooltip_text(view, "Open Plans.md at line 6");
  ASSERT_TRUE(gtk_widget_get_has_tooltip(view));
  window->emit("test://hide-tooltip", "{}");
  EXPECT_EQ(next("echo"), (json{{"hidden", true}}));
  EXPECT_FALSE(gtk_widget_get_has_tooltip(view));
  EXPECT_TRUE(names.empty());
}

// An answer that comes after the page has been quiet for a while: the engine has meanwhile let
// go of the script context the call arrived in and made a new one for the calls after it. The
// late answer, and the calls that follow, must neither crash the program nor go astray.
TEST_F(InvokeTest, AnswersAfterTheEngineWentIdleStillArrive) {
  std::vector<InvokeReply> held;
  answer = [&](const std::string& name, const json&, InvokeReply reply) {
    if (name == "hold") held.push_back(reply);
    else if (name == "quick") reply.resolve("1");
    else return false;
    return true;
  };
  open();
  for (int round = 0; round < 3; ++round) {
    window->emit("test://call", json{{"name", "hold"}, {"payload", json::object()}}.dump());
    ASSERT_TRUE(run_until([&] { return !held.empty(); }));
    // Longer than the engine keeps an idle script context.
    bool quiet = false;
    g_timeout_add_seconds(12, [](gpointer p) { *static_cast<bool*>(p) = true; return G_SOURCE_REMOVE; }, &quiet);
    while (!quiet) g_main_context_iteration(nullptr, TRUE);
    held.front().resolve(R"("late")");
    held.clear();
    EXPECT_EQ(next("outcome"), (json{{"resolved", "late"}}));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(call("quick", json::object()), (json{{"resolved", 1}}));
  }
}

// The app's own pages are app://localhost's; no other host of the scheme, user or port.
TEST(AppUri, OnlyLocalhostOfTheSchemeIsTheApp) {
  const struct {
    const char* uri;
    bool app;
  } cases[] = {
      {"app://localhost/index.html", true},   {"app://localhost", true},
      {"app://localhost?x=1", true},          {"app://localhost#top", true},
      {"app://evil.example/index.html", false}, {"app://localhost.evil.example/", false},
      {"app://localhost:8080/", false},       {"app://user@localhost/", false},
      {"app://localhost@evil.example/", false}, {"app:/localhost/", false},
      {"apps://localhost/", false},           {"http://localhost/", false},
      {"", false},                            {"app://LOCALHOST/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_uri(c.uri, "app"), c.app) << c.uri;
}

class NavigationTest : public WindowFixture {
 protected:
  WebKitWebView* web_view() { return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window->native_window()))); }
  void go(const std::string& url, const std::string& how) {
    window->emit("test://go", json{{"url", url}, {"how", how}}.dump());
  }
  // The test page again, asked to do `query` as it loads.
  void reload_with(const std::string& query) {
    reports.clear();
    webkit_web_view_load_uri(web_view(), ("app://localhost/index.html?" + query).c_str());
    EXPECT_TRUE(next_call("ready").caller.own_page);
  }
  void click(int x, int y, guint button = 1) { click_view(GTK_WIDGET(web_view()), x, y, button); }
  void settle(int ms) {
    bool over = false;
    g_timeout_add(ms, [](gpointer p) { *static_cast<bool*>(p) = true; return G_SOURCE_REMOVE; }, &over);
    run_until([&] { return over; });
  }
  void lift_navigation_rule() {
    g_signal_handlers_block_matched(web_view(), static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                    g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, nullptr, nullptr,
                                    window.get());
  }
};

std::string escaped(const std::string& text) {
  char* e = g_uri_escape_string(text.c_str(), nullptr, FALSE);
  std::string out = e;
  g_free(e);
  return out;
}

// A page's own ways out (script, a click it makes itself, a form, a refresh, a pop-up, a
// frame) load nothing and go nowhere else; only the user's click on a link is handed on.
TEST_F(NavigationTest, OnlyTheUsersClickOnALinkLeavesTheWindow) {
  RemotePage remote("<p>elsewhere</p>");
  WindowOptions options;
  // The page's own policy lets the host's frames in: the window's rule alone must stop them.
  options.content_security_policy = std::string(test_policy) + "; frame-src " + remote.url("");
  open(options);
  // Pop-ups allowed, so that the request for a new window reaches the window at all.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(web_view()), TRUE);
  for (const char* how : {"script", "link", "tab", "window", "frame", "form", "refresh"}) {
    SCOPED_TRACE(how);
    refused.clear();
    dropped.clear();
    const std::string target = remote.url(std::string("/") + how);
    reload_with(std::string("leave=") + how + "&url=" + escaped(target));
    EXPECT_TRUE(run_until([&] { return !dropped.empty(); }));
    EXPECT_EQ(dropped.front().rfind(target, 0), 0u) << dropped.front();  // a form adds its "?"
    EXPECT_TRUE(refused.empty());
    window->emit("test://echo", "1");
    const Call still = next_call("echo");
    EXPECT_TRUE(still.caller.own_page);
    EXPECT_EQ(still.caller.page_uri.rfind("app://localhost/index.html?leave=", 0), 0u);
  }
  EXPECT_EQ(remote.requests(), 0);

  // The user's click, in the page or for a new window: handed on, not loaded.
  for (const char* target_attribute : {"", "_blank"}) {
    SCOPED_TRACE(target_attribute);
    refused.clear();
    dropped.clear();
    const std::string target = remote.url("/clicked");
    reload_with("leave=show&url=" + escaped(target) + "&target=" + target_attribute);
    settle(200);
    click(40, 40);
    EXPECT_TRUE(run_until([&] { return !refused.empty(); }));
    EXPECT_EQ(refused, std::vector<std::string>{target});
    EXPECT_TRUE(dropped.empty());
  }
  // Another host of the app's own scheme is not the app, clicked or not.
  refused.clear();
  dropped.clear();
  reload_with("leave=show&url=" + escaped("app://evil.example/index.html"));
  settle(200);
  click(40, 40);
  EXPECT_TRUE(run_until([&] { return !dropped.empty(); }));
  EXPECT_EQ(dropped, std::vector<std::string>{"app://evil.example/index.html"});
  EXPECT_TRUE(refused.empty());
  EXPECT_EQ(remote.requests(), 0);
}

TEST_F(NavigationTest, CallsCarryTheWindowAndThePageTheyCameFrom) {
  // The remote page posts past the page script, then through it.
  RemotePage remote(R"(<script>
    window.webkit.messageHandlers.nimbrel.postMessage({ name: 'echo', payload: '{"args":"past the script"}' })
      .then(null, (e) => window.nimbrel.invoke('echo', { args: 'refused: ' + e.message }));
  </script>)");
  WindowOptions options;
  options.label = "settings";
  options.webview_label = "pane";
  open(options);
  window->emit("test://echo", "1");
  EXPECT_EQ(next_call("echo").caller, (Caller{"settings", "pane", true, "app://localhost/index.html"}));

  // As if a page from elsewhere had got in regardless: its calls say so, and one that does
  // not come through the page script is not answered.
  lift_navigation_rule();
  go(remote.url("/page"), "script");
  const Call call = next_call("echo");
  EXPECT_EQ(call.args, R"(refused: nimbrel-answer:e"Calls are answered for the window's own page only")");
  EXPECT_EQ(call.caller, (Caller{"settings", "pane", false, remote.url("/page")}));
  // Nor is a page served under another host of the app's scheme.
  webkit_web_view_load_uri(web_view(), "app://evil.example/index.html");
  EXPECT_TRUE(run_until([&] {
    const char* uri = webkit_web_view_get_uri(web_view());
    return uri != nullptr && std::string(uri) == "app://evil.example/index.html" && !webkit_web_view_is_loading(web_view());
  }));
  settle(300);
  EXPECT_TRUE(reports.empty());  // no test page there: its host is served nothing
}

// A frame of the app's own page (the only kind that loads), sandboxed to an opaque origin,
// reaches the channel but is not answered: the key is the top frame's page script's alone.
TEST_F(NavigationTest, OnlyTheTopFrameIsAnswered) {
  WindowOptions options;
  // The page's own policy lets the frame's script in: the key alone must keep it out.
  options.content_security_policy = "default-src 'self' app:; style-src 'self' 'unsafe-inline'";
  open(options);
  window->emit("test://sandboxed-frame", "{}");
  const Call relayed = next_call("echo");
  EXPECT_EQ(relayed.args, R"(refused: nimbrel-answer:e"Calls are answered for the window's own page only")");
  EXPECT_TRUE(relayed.caller.own_page);
  EXPECT_TRUE(reports.empty());
}

class EngineTest : public NavigationTest {};

struct MenuSeen {
  int shown = 0;                   // every context-menu emission
  std::vector<int> items;          // what reached the handlers after the window's
};

gboolean count_menu(GSignalInvocationHint*, guint, const GValue*, gpointer data) {
  ++static_cast<MenuSeen*>(data)->shown;
  return TRUE;
}

// The engine's own menu never offers history, reloading, downloads or new windows; a text
// field keeps its editing.
TEST_F(EngineTest, TheEnginesMenuKeepsOnlyEditing) {
  open();
  MenuSeen seen;
  const guint signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
  const gulong hook = g_signal_add_emission_hook(signal, 0, &count_menu, &seen, nullptr);
  // Runs only when the window's handler let a menu through; never shows one itself.
  g_signal_connect(web_view(), "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer data) -> gboolean {
                     for (GList* i = webkit_context_menu_get_items(menu); i != nullptr; i = i->next) {
                       static_cast<MenuSeen*>(data)->items.push_back(
                           webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(i->data)));
                     }
                     return TRUE;
                   }),
                   &seen);
  // On a link over the page: no menu at all.
  reload_with("leave=show&url=" + escaped("https://example.org/"));
  settle(200);
  click(40, 40, 3);
  EXPECT_TRUE(run_until([&] { return seen.shown == 1; }));
  settle(200);
  EXPECT_TRUE(seen.items.empty()) << seen.items.size();
  // In a text field with its text selected: cut, copy and paste, and nothing foreign.
  window->emit("test://field", "{}");
  EXPECT_EQ(next("echo"), "field");
  settle(200);
  click(40, 40, 3);
  EXPECT_TRUE(run_until([&] { return seen.shown == 2; }));
  EXPECT_TRUE(run_until([&] { return !seen.items.empty(); }));
  for (int wanted : {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE}) {
    EXPECT_NE(std::find(seen.items.begin(), seen.items.end(), wanted), seen.items.end()) << wanted;
  }
  for (int item : seen.items) {
    EXPECT_TRUE(item != WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION && item != WEBKIT_CONTEXT_MENU_ACTION_GO_BACK &&
                item != WEBKIT_CONTEXT_MENU_ACTION_RELOAD && item != WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT &&
                item != WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW)
        << item;
  }
  g_signal_remove_emission_hook(signal, hook);
}

struct DownloadsSeen {
  int failed_cancelled = 0;
  int destinations = 0;
};

// Nothing is ever saved from the view: a download the page starts is cancelled before it is
// given a place.
TEST_F(EngineTest, DownloadsAreCancelled) {
  open();
  DownloadsSeen seen;
  g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_DOWNLOAD));  // its signals exist once its class does
  const guint failed = g_signal_lookup("failed", WEBKIT_TYPE_DOWNLOAD);
  const guint destination = g_signal_lookup("decide-destination", WEBKIT_TYPE_DOWNLOAD);
  const gulong failed_hook = g_signal_add_emission_hook(
      failed, 0,
      [](GSignalInvocationHint*, guint n, const GValue* values, gpointer data) -> gboolean {
        if (n >= 2) {
          const auto* error = static_cast<const GError*>(g_value_get_boxed(&values[1]));
          if (error != nullptr && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
            ++static_cast<DownloadsSeen*>(data)->failed_cancelled;
          }
        }
        return TRUE;
      },
      &seen, nullptr);
  const gulong destination_hook = g_signal_add_emission_hook(
      destination, 0,
      [](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
        ++static_cast<DownloadsSeen*>(data)->destinations;
        return TRUE;
      },
      &seen, nullptr);
  window->emit("test://download", "{}");
  EXPECT_TRUE(run_until([&] { return seen.failed_cancelled == 1; }));
  settle(300);
  EXPECT_EQ(seen.destinations, 0);
  g_signal_remove_emission_hook(failed, failed_hook);
  g_signal_remove_emission_hook(destination, destination_hook);
}

// A request for camera and microphone together is asked as that, not as the camera alone.
TEST_F(EngineTest, MediaRequestsSayWhatTheyAskFor) {
  open();
  WebKitSettings* settings = webkit_web_view_get_settings(web_view());
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  const struct {
    json constraints;
    PermissionKind kind;
  } cases[] = {
      {{{"video", true}, {"audio", true}}, PermissionKind::camera_and_microphone},
      {{{"video", true}}, PermissionKind::camera},
      {{{"audio", true}}, PermissionKind::microphone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.constraints.dump());
    permissions_asked.clear();
    window->emit("test://media", c.constraints.dump());
    EXPECT_EQ(next("outcome"), "NotAllowedError");
    EXPECT_EQ(permissions_asked, std::vector<PermissionKind>{c.kind});
  }
}

class EventTest : public WindowFixture {};

TEST_F(EventTest, EmitReachesListenersFromAnyThread) {
  open();
  const std::string payload = R"({"type":"sync","text":"quote \" and \u2028 and </script>","n":[1,2]})";
  window->emit("test://echo", payload);
  EXPECT_EQ(next("echo"), json::parse(payload));
  std::thread([&] { window->emit("test://echo", R"("from a thread")"); }).join();
  EXPECT_EQ(next("echo"), "from a thread");
  // Events nobody listens to are dropped; the removed listener never ran.
  window->emit("nimbrel://unheard", "{}");
  window->emit("test://echo", "3");
  EXPECT_EQ(next("echo"), 3);
  EXPECT_TRUE(reports.empty());
}

class WindowLifeTest : public WindowFixture {};

TEST_F(WindowLifeTest, CloseCanBeKeptFromHappening) {
  open();
  EXPECT_GE(load_starts, 1);
  keep_open = true;
  window->close();
  window->emit("test://echo", "1");
  EXPECT_EQ(next("echo"), 1);  // still there, still answering
  EXPECT_TRUE(window->alive());
  EXPECT_EQ(destroyed, 0);

  keep_open = false;
  window->close();
  EXPECT_TRUE(run_until([&] { return !window->alive(); }));
  EXPECT_EQ(destroyed, 1);
  // Calls on a gone window do nothing.
  window->present();
  window->emit("test://echo", "2");
  bool flushed = false;
  post([&] { flushed = true; });
  EXPECT_TRUE(run_until([&] { return flushed; }));
  window = nullptr;
}

TEST(MainThread, PostRunsOnTheLoopsThread) {
  const auto main_id = std::this_thread::get_id();
  std::vector<std::thread::id> ran;
  std::thread([&] {
    for (int i = 0; i < 3; ++i) post([&] { ran.push_back(std::this_thread::get_id()); });
  }).join();
  // Queued even from the main thread: it runs on a later turn, after those before it.
  post([&] { ran.push_back(std::thread::id()); });
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(run_until([&] { return ran.size() == 4; }));
  EXPECT_EQ(ran, (std::vector<std::thread::id>{main_id, main_id, main_id, std::thread::id()}));
}

// The test programs make the checks fatal (main.cpp): a way into the engine taken from another
// thread ends the run there, naming the way.
TEST(MainThread, TheEngineReachedFromAnotherThreadEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  assert_main_thread("a test's own call");  // the main thread passes
  EXPECT_DEATH(std::thread([] { assert_main_thread("a test's own call"); }).join(),
               "a test's own call was reached off the main thread");
}

}  // namespace
}  // namespace nimbrel::shell::testing
