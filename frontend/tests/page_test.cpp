// The start page asks app_info for the version and lists the events it hears.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "frontend/assets.h"
#include "platform/shell/tests/window_fixture.h"

namespace nimbrel::frontend {
namespace {

using nlohmann::json;
using shell::testing::run_until;

// What the page shows: the version line, then each listed event.
std::string page_text(shell::Window& window) {
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window.native_window())));
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_evaluate_javascript(
      view,
      "[document.getElementById('product').textContent, document.getElementById('version').textContent,"
      " ...[...document.querySelectorAll('#events li')].map((li) => li.textContent)].join('\\n')",
      -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto* r = static_cast<Result*>(data);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
        if (value != nullptr) {
          char* s = jsc_value_to_string(value);
          r->text = s;
          g_free(s);
          g_object_unref(value);
        }
        r->done = true;
      },
      &result);
  run_until([&] { return result.done; });
  return result.text;
}

class StartPage : public ::testing::Test {
 protected:
  std::shared_ptr<shell::Window> window;
  int app_info_calls = 0;

  void SetUp() override {
    if (!shell::testing::display_ready()) GTEST_SKIP() << "no display: run under xvfb-run -a dbus-run-session";
  }
  void TearDown() override {
    if (window == nullptr) return;
    window->destroy();
    run_until([&] { return !window->alive(); });
  }

  void open(std::function<void(shell::InvokeReply)> app_info) {
    shell::WindowHandlers handlers;
    handlers.invoke = [this, app_info](const shell::Caller&, const std::string& name, std::string payload,
                                       shell::InvokeReply reply) {
      if (name != "app_info") return false;
      EXPECT_EQ(json::parse(payload), (json{{"args", json::object()}}));
      ++app_info_calls;
      app_info(std::move(reply));
      return true;
    };
    shell::WindowOptions options;
    options.title = "Nimbrel";
    options.content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'";
    window = shell::Window::create(frontend_assets(), options, std::move(handlers));
    window->show();
    ASSERT_TRUE(run_until([&] { return app_info_calls == 1; }));
  }

  // Polls what the page shows until it reads expected (or the guard runs out).
  void expect_page(const std::string& expected) {
    std::string seen;
    run_until([&] { return (seen = page_text(*window)) == expected; });
    EXPECT_EQ(seen, expected);
  }
};

TEST_F(StartPage, ShowsTheVersionAndListsEvents) {
  open([](shell::InvokeReply reply) {
    reply.resolve(R"({"buildHash":"abc","fixture":false,"platform":"linux","version":"0.1.1"})");
  });
  expect_page("Nimbrel\nversion 0.1.1");
  window->emit("nimbrel://event", R"({"status":"idle","type":"sync","vault":"v1"})");
  window->emit("nimbrel://other", R"({"type":"ignored"})");
  window->emit("nimbrel://event", R"({"type":"capture","item":"<b>x</b>"})");
  expect_page(
      "Nimbrel\nversion 0.1.1\n"
      R"({"status":"idle","type":"sync","vault":"v1"})"
      "\n"
      R"({"type":"capture","item":"<b>x</b>"})");
}

TEST_F(StartPage, ShowsAFailedAppInfo) {
  open([](shell::InvokeReply reply) { reply.reject(R"({"error":{"code":"internal","message":"x","details":{}}})"); });
  expect_page(R"(Nimbrel
app_info failed: {"error":{"code":"internal","message":"x","details":{}}})");
}

}  // namespace
}  // namespace nimbrel::frontend
