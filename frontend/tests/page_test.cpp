// The built front end in a real web view, with the program's answers played by the test:
// the start order (the listener, then app_info, then the settings), the frame with the open
// vault's sync state kept current by the sync events, and a failed command shown to the user.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "frontend/assets.h"
#include "platform/shell/tests/window_fixture.h"

namespace nimbrel::frontend {
namespace {

using nlohmann::json;
using shell::testing::run_until;

std::string evaluate(shell::Window& window, const std::string& script) {
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window.native_window())));
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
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

// The policy the program serves, less the script hashes (a change of the bundle must not
// break this test); 'self' admits the bundle's files all the same.
constexpr const char* policy =
    "default-src 'self'; connect-src 'self' ipc:; img-src 'self' data: asset:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'";

class Page : public ::testing::Test {
 protected:
  std::shared_ptr<shell::Window> window;
  std::vector<std::string> calls;                 // command names in call order
  std::map<std::string, std::string> answers;     // command name → JSON answer
  json prefs = {{"fontSize", 0}, {"language", "en"}, {"layout", "comfortable"}, {"onboarded", true},
                {"theme", "dark"}};

  void SetUp() override {
    if (!shell::testing::display_ready()) GTEST_SKIP() << "no display: run under xvfb-run -a dbus-run-session";
    answers["app_info"] = R"({"buildHash":"abc","fixture":false,"platform":"linux","version":"0.1.1"})";
    answers["vaults_list"] =
        R"([{"id":"01HZX3Q7N7B0V5Y8K4W2C6M9AD","name":"Plans","role":"owner","server":"http://s","mode":"copy"}])";
    answers["sync_status"] = R"({"state":"synced","conflicts":0,"pending":0,"appliedRev":3})";
  }
  void TearDown() override {
    if (window == nullptr) return;
    window->destroy();
    run_until([&] { return !window->alive(); });
  }

  void open() {
    shell::WindowHandlers handlers;
    handlers.invoke = [this](const shell::Caller&, const std::string& name, std::string payload,
                             shell::InvokeReply reply) {
      calls.push_back(name);
      const json call = json::parse(payload);
      EXPECT_TRUE(call.contains("args")) << name << ": " << payload;
      if (name == "prefs_get") {
        reply.resolve(prefs.dump());
      } else if (name == "prefs_put") {
        prefs.update(call["args"]["prefs"]);
        reply.resolve(prefs.dump());
      } else if (auto it = answers.find(name); it != answers.end()) {
        reply.resolve(it->second);
      } else {
        return false;
      }
      return true;
    };
    shell::WindowOptions options;
    options.title = "Nimbrel";
    options.content_security_policy = policy;
    window = shell::Window::create(frontend_assets(), options, std::move(handlers));
    window->show();
  }

  // Polls the page until the script's answer reads expected (or the guard runs out).
  void expect(const std::string& script, const std::string& expected) {
    std::string seen;
    run_until([&] { return (seen = evaluate(*window, script)) == expected; });
    EXPECT_EQ(seen, expected) << script;
  }
};

TEST_F(Page, StartsInOrderAndKeepsTheSyncStateCurrent) {
  open();
  expect("document.documentElement.dataset.ready || ''", "true");
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "app_info");
  EXPECT_EQ(calls[1], "prefs_get");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "app_info"), 1);
  expect("document.documentElement.dataset.theme", "dark");
  expect("[...document.querySelectorAll('.rail-button')].map((b) => b.getAttribute('aria-label')).join(',')",
         "Notes,Graph,Tasks,Calendar,Contacts,Settings");
  expect("document.querySelector('.status-vault').textContent", "Plans");
  expect("document.querySelector('.status-sync').textContent", "Synced");

  // Another vault's event changes nothing; the open one's does, and its text stays text.
  window->emit("nimbrel://event",
               R"({"type":"sync","vault":"01HZX3Q7N7B0V5Y8K4W2C6M9AE","status":{"state":"offline","conflicts":0,"pending":0}})");
  window->emit("nimbrel://event",
               R"({"type":"sync","vault":"01HZX3Q7N7B0V5Y8K4W2C6M9AD","status":{"state":"syncing","conflicts":1,"pending":2}})");
  expect("document.querySelector('.status-sync').textContent", "Syncing… · 2 to send · 1 conflict");
}

TEST_F(Page, ShowsAFailedCommandWithItsCode) {
  answers["vaults_list"] = R"({"error":{"code":"internal","message":"<b>disk</b> full","details":{}}})";
  open();
  expect("document.documentElement.dataset.ready || ''", "failed");
  expect("[...document.querySelectorAll('.toast[role=alert]')].map((t) => t.textContent).join('|')",
         "Starting: <b>disk</b> fullinternal · vaults_list");
  expect("document.querySelectorAll('.toast b').length", "0");
}

}  // namespace
}  // namespace nimbrel::frontend
