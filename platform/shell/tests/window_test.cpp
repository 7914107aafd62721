#include "platform/shell/window.h"

#include <gtest/gtest.h>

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

class NavigationTest : public WindowFixture {
 protected:
  WebKitWebView* web_view() { return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window->native_window()))); }
  void go(const std::string& url, const std::string& how) {
    window->emit("test://go", json{{"url", url}, {"how", how}}.dump());
  }
  void lift_navigation_rule() {
    g_signal_handlers_block_matched(web_view(), static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                    g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, nullptr, nullptr,
                                    window.get());
  }
};

TEST_F(NavigationTest, NothingFromElsewhereLoadsInAnyFrame) {
  RemotePage remote("<p>elsewhere</p>");
  WindowOptions options;
  // The page's own policy lets the host's frames in: the window's rule alone must stop them.
  options.content_security_policy = std::string(test_policy) + "; frame-src " + remote.url("");
  open(options);
  // Pop-ups allowed, so that the request for a new window reaches the window at all.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(web_view()), TRUE);
  for (const char* how : {"script", "link", "tab", "window", "frame"}) {
    SCOPED_TRACE(how);
    refused.clear();
    const std::string target = remote.url(std::string("/") + how);
    go(target, how);
    EXPECT_TRUE(run_until([&] { return !refused.empty(); }));
    EXPECT_EQ(refused, std::vector<std::string>{target});
    window->emit("test://echo", "1");
    const Call still = next_call("echo");
    EXPECT_TRUE(still.caller.own_page);
    EXPECT_EQ(still.args, 1);
  }
  EXPECT_EQ(remote.requests(), 0);
  // Its own pages load.
  refused.clear();
  go("app://localhost/index.html?again", "script");
  EXPECT_TRUE(next_call("ready").caller.own_page);
  EXPECT_TRUE(refused.empty());
}

TEST_F(NavigationTest, CallsCarryTheWindowAndThePageTheyCameFrom) {
  // The remote page posts by itself, past the page script, claiming nothing about itself.
  RemotePage remote(R"(<script>
    window.webkit.messageHandlers.nimbrel.postMessage({ name: 'echo', payload: '{"args":"remote"}' });
  </script>)");
  WindowOptions options;
  options.label = "settings";
  options.webview_label = "pane";
  open(options);
  window->emit("test://echo", "1");
  EXPECT_EQ(next_call("echo").caller, (Caller{"settings", "pane", true, "app://localhost/index.html"}));

  // As if a page from elsewhere had got in regardless: its calls say so.
  lift_navigation_rule();
  go(remote.url("/page"), "script");
  const Call call = next_call("echo");
  EXPECT_EQ(call.args, "remote");
  EXPECT_EQ(call.caller, (Caller{"settings", "pane", false, remote.url("/page")}));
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

}  // namespace
}  // namespace nimbrel::shell::testing
