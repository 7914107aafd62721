// The server-event dispatch with the messaging slot in place and a desktop handle: a new
// message raises one desktop notification, linked to its conversation, unless that
// conversation is in view while the window has the focus.
#include <gtest/gtest.h>

#include "app/background/dispatch.h"
#include "app/background/tests/background_test_support.h"
#include "app/desktop/tests/fake_desktop_handle.h"
#include "app/messages/message_notifications.h"

namespace nimbrel::app::messages {
namespace {

using syncclient::events::WsEvent;

// Each test gets its own io context, fake desktop, state and vault. The background fixture is a
// base class, so its io exists before the handle takes an executor from it.
struct DesktopNotification : ::testing::Test, background::testing::BackgroundFixture {
  std::shared_ptr<desktop::testing::FakeDesktopHandle> handle =
      std::make_shared<desktop::testing::FakeDesktopHandle>(desktop::DesktopHooks{}, io.get_executor());
  std::shared_ptr<AppState> state;
  std::shared_ptr<background::EventSlot> slot = std::make_shared<background::EventSlot>();
  codec::Ulid vault = codec::Ulid::generate();

  DesktopNotification() {
    // The window state and the desktop handle are set first, so that both are in place when make()
    // builds the state.
    handle->main_window = DesktopHandle::MainWindowState{true, false, true};
    desktop = handle;
    state = make();
  }

  void dispatch(std::vector<WsEvent> events) {
    // One place more than there are events: each try_send fits though nobody reads yet, and the
    // capacity stays above zero for an empty list. The sender is then destroyed in its own scope,
    // which closes the channel so that the dispatcher can come to an end.
    auto [sender, receiver] = runtime::make_channel<WsEvent>(events.size() + 1);
    for (WsEvent& event : events) ASSERT_TRUE(sender.try_send(std::move(event)));
    { auto gone = std::move(sender); }
    background::BackgroundSlots slots{.notify_new_message = &notify_new_message, .run_background_group_change = {}};
    // The dispatcher runs detached, so settle() has to come before a test looks at the handle.
    runtime::spawn_detached(io.get_executor(),
                            background::dispatch_server_events(std::move(receiver), state, slot, "https://home.example", slots));
    settle();
  }
  // Each event gets a fresh message id, so two events for one conversation are still two messages.
  // The vault is the fixture's, which the view and the expected link refer to as well.
  WsEvent notify(const codec::Ulid& conversation) const {
    return WsEvent{WsEvent::Notify{vault, conversation, codec::Ulid::generate(), "bob@home", "Bob",
                                   syncclient::events::NotifyKind::message, "2026-12-18T06:00:00Z", std::nullopt}};
  }
};

TEST_F(DesktopNotification, NoneForTheConversationInViewOneForAnother) {
  const codec::Ulid shown = codec::Ulid::generate(), other = codec::Ulid::generate();
  (**state->messaging.conversation_in_view.lock()) = ConversationInView{vault.to_string(), shown.to_string()};
  // The conversation in view comes first. One notification in total, whose link names `other`,
  // shows both that the first was held back and that the second still went out.
  dispatch({notify(shown), notify(other)});
  ASSERT_EQ(handle->notifications.size(), 1u);
  EXPECT_EQ(handle->notifications[0].title, "Nimbrel");
  EXPECT_EQ(handle->notifications[0].body, "New message");
  EXPECT_EQ(handle->notification_links().link_of(handle->notifications[0].id),
            "nimbrel://messages?vault=" + vault.to_string() + "&conversation=" + other.to_string());
}

TEST_F(DesktopNotification, ARefusedNotificationIsOnlyLogged) {
  // The fake now refuses to show anything, so its list has to stay empty after the dispatch.
  handle->notification_error = "the service is gone";
  dispatch({notify(codec::Ulid::generate())});
  EXPECT_TRUE(handle->notifications.empty());
}

}  // namespace
}  // namespace nimbrel::app::messages
