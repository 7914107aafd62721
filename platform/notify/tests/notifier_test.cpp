/*
 * Drives the notifier against a private D-Bus daemon and a fake notification server, so no real
 * desktop is involved. The fixture starts the bus and points the session address at it; the fake
 * server then claims the notification name from its own thread, records what it is sent and plays
 * back clicks. Those signals travel over the bus to the test thread, where tap handlers run only
 * while the default main context is being iterated. Since libnotify's state is shared by the whole
 * process, the steps of the test depend on their order.
 */
#include "platform/notify/notifier.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/notify/tests/private_bus.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nimbrel::notify {
namespace {

// A stand-in notification server on its own connection and thread. It answers
// Notify with a fresh number, then, when asked to, reports the "default" action
// (a click on the bubble) and the bubble's closing, as a real server does.
class FakeServer {
 public:
  // One received Notify call, with its strings copied out of the message.
  struct Shown {
    std::string app_name, summary, body;
    std::vector<std::string> actions;
  };

  // The thread starts in the body, once all members are constructed. The wait ensures that
  // context_ and loop_ are set, as the destructor needs them, and that the name request has been
  // made before a test calls show.
  FakeServer(const std::string& address, bool markup, bool click) : markup_(markup), click_(click) {
    std::promise<void> ready;
    thread_ = std::thread([this, address, &ready] { run(address, ready); });
    ready.get_future().wait();
  }
  ~FakeServer() {
    // The quit is queued on the server's own context and so runs inside its loop. The join then
    // waits until run has closed the connection and released the GLib objects.
    g_main_context_invoke(context_, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_);
    thread_.join();
  }

  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  static constexpr const char* xml =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
      "<method name='Notify'><arg type='s'/><arg type='u'/><arg type='s'/><arg type='s'/><arg type='s'/>"
      "<arg type='as'/><arg type='a{sv}'/><arg type='i'/><arg type='u' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u'/></method>"
      "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
      "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
      "</interface></node>";

  void run(const std::string& address, std::promise<void>& ready) {
    context_ = g_main_context_new();
    // GDBus delivers method calls on the context that is the thread default when the object is
    // registered, so this push has to come before the registration. Otherwise on_call would not
    // run on this loop.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    // A separate connection, not GLib's shared session one, keeps the server a distinct bus client
    // from the libnotify side in the same process.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeServer::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    // The name is requested only after the object is registered, so a client that finds the name
    // also finds its methods.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.Notifications", 0u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    ready.set_value();
    g_main_loop_run(loop_);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Runs on the server thread. next_id_ is touched only here and needs no lock, whereas shown_ is
  // also read by the test thread.
  static void on_call(GDBusConnection* connection, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeServer*>(data);
    const std::string_view name(method);
    if (name == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&caps, "s", "actions");
      g_variant_builder_add(&caps, "s", "body");
      // This entry alone decides whether show escapes the body.
      if (self->markup_) g_variant_builder_add(&caps, "s", "body-markup");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else if (name == "Notify") {
      const char *app, *icon, *summary, *body;
      guint32 replaces;
      GVariantIter* actions;
      GVariant* hints;
      gint32 timeout;
      // The "&s" strings are borrowed from parameters, while the iterator and the hints are owned
      // here and released below. Shown copies the strings before the reply, which gives up the
      // invocation and the parameters it holds.
      g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &timeout);
      Shown shown{app, summary, body, {}};
      const char* action;
      while (g_variant_iter_next(actions, "&s", &action)) shown.actions.emplace_back(action);
      g_variant_iter_free(actions);
      g_variant_unref(hints);
      // Pre-increment makes the first id 1, since zero is not a valid notification id.
      const guint32 id = ++self->next_id_;
      {
        std::lock_guard lock(self->mutex_);
        self->shown_.push_back(std::move(shown));
      }
      // The reply goes out before the signals because libnotify learns the id from it and matches
      // later signals by that id.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
      if (self->click_) {
        g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", id, "default"), nullptr);
        // Closing comes after the action: it makes the notifier drop its reference, and the Tap
        // must still exist when the click arrives.
        g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "NotificationClosed",
                                      g_variant_new("(uu)", id, 2u), nullptr);
      }
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  bool markup_, click_;
  guint32 next_id_ = 0;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Shown> shown_;
};

// Runs the default main context, where taps arrive, until `done`; a generous
// bound keeps a lost signal from hanging the test.
template <class Done>
void pump_until(Done done) {
  bool expired = false;
  // The timer also wakes the blocking iteration, so the loop gets to see the expired flag even
  // when no signal comes.
  const guint timer = g_timeout_add_seconds(20, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  // A timer still pending would later write to expired after this frame is gone. One that fired
  // has already removed itself.
  if (!expired) g_source_remove(timer);
}

class Notifier : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new nimbrel::testing::TempDir;
    address_ = test::PrivateBus::start(folder_->path());
    // Must be set before libnotify first connects, because the session connection takes its
    // address from this variable. Without a bus it stays untouched and SetUp skips the tests.
    if (address_) env_ = new nimbrel::testing::ScopedEnv("DBUS_SESSION_BUS_ADDRESS", *address_);
  }
  static void TearDownTestSuite() {
    // The daemon stops before its folder is deleted, as its configuration and socket live there.
    test::PrivateBus::stop();
    delete env_;
    delete folder_;
  }
  void SetUp() override {
    if (!address_) GTEST_SKIP() << "dbus-daemon could not be started";
  }

  static inline nimbrel::testing::TempDir* folder_ = nullptr;
  static inline nimbrel::testing::ScopedEnv* env_ = nullptr;
  static inline std::optional<std::string> address_;
};

// One test for the whole life of the process-wide state: before init, then without
// a server, then with one.
TEST_F(Notifier, FailsCleanlyUntilAServerAnswersThenDeliversTaps) {
  // Has to come before the first init, since nothing here undoes that call.
  EXPECT_EQ(show({"t", "b", 1}, {}).error(), NotifyError{"notifications are not initialised"});
  ASSERT_TRUE(init("nimbrel-test"));
  ASSERT_TRUE(init("another name"));

  // No notification server on this bus: a failure value, and the handler is never called.
  int taps = 0;
  // The capability query fails here too, and that failure must not be cached. If it were
  // remembered as "no markup", the escaped body expected further down would arrive unescaped.
  auto unreachable = show({"Title", "Body", 5}, [&](std::optional<std::int32_t>) { ++taps; });
  ASSERT_FALSE(unreachable);
  EXPECT_FALSE(unreachable.error().message().empty());

  FakeServer server(*address_, /*markup=*/true, /*click=*/true);
  // Needs no lock: the handlers append on this thread, from within pump_until.
  std::vector<std::optional<std::int32_t>> tapped;
  ASSERT_TRUE(show({"Reminder", "a < b & \"c\"", 42}, [&](auto id) { tapped.push_back(id); }));
  ASSERT_TRUE(show({"No id", "plain", std::nullopt}, [&](auto id) { tapped.push_back(id); }));
  // show returns once the server has replied, but the clicks wait in the main context until it is
  // iterated.
  pump_until([&] { return tapped.size() == 2; });
  // The bus keeps the order of one sender's signals, so the taps arrive in the order shown: 42,
  // then none.
  EXPECT_EQ(tapped, (std::vector<std::optional<std::int32_t>>{42, std::nullopt}));
  EXPECT_EQ(taps, 0);

  const auto shown = server.shown();
  ASSERT_EQ(shown.size(), 2u);
  // Also proves that the second init did not replace the first name.
  EXPECT_EQ(shown[0].app_name, "nimbrel-test");
  EXPECT_EQ(shown[0].summary, "Reminder");
  EXPECT_EQ(shown[0].body, "a &lt; b &amp; &quot;c&quot;");  // the server reads markup; the text shows as written
  // Actions travel as a flat list of key and label pairs, so the single action gives two entries,
  // "default" and "Open".
  ASSERT_GE(shown[0].actions.size(), 2u);
  EXPECT_EQ(shown[0].actions[0], "default");

  // Showing without a tap handler is allowed; the click then does nothing.
  ASSERT_TRUE(show({"Quiet", "x", 3}, {}));
  pump_until([&] { return server.shown().size() == 3; });
}

}  // namespace
}  // namespace nimbrel::notify
