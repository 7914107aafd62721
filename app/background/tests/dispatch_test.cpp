/*
 * Each test fills a channel with events, closes its sending end and runs a real dispatch on the
 * test's thread until it ends. The fixture's two slots only record what they are called with, so
 * the checks read the recorded notices and group changes, the sink's emitted events and the
 * state's messaging records. The state outlives a single run, so several runs in one test act like
 * several dispatches that share it.
 */
#include "app/background/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "app/background/background_slots.h"
#include "app/background/tests/background_test_support.h"
#include "app/desktop/tests/fake_desktop_handle.h"

namespace nimbrel::app::background {
namespace {

namespace asio = runtime::asio;
using namespace std::chrono_literals;

using syncclient::events::WsEvent;
using Window = DesktopHandle::MainWindowState;

constexpr const char* home = "https://home.example";

// What the recorder keeps of one group change. The delay is only noted, never waited for, so no
// test takes the 200 ms or more.
struct GroupChange {
  std::string server;
  std::string conversation;
  std::chrono::milliseconds delay;
};

// The recorders are plain functions that note the call at once and return this finished step, so a
// record exists even before the step is awaited.
asio::awaitable<void> nothing() { co_return; }

struct Dispatch : testing::BackgroundFixture {
  std::shared_ptr<AppState> state;
  codec::Ulid vault = codec::Ulid::generate();
  std::vector<NewMessageNotice> notices;
  std::vector<GroupChange> group_changes;
  std::shared_ptr<EventSlot> slot = std::make_shared<EventSlot>();
  BackgroundSlots slots;  // what the dispatch is started with
  Prefs prefs;
  std::shared_ptr<desktop::testing::FakeDesktopHandle> handle;

  // The settings are kept because desktop() builds the state a second time from them. The slots
  // capture this fixture, so it must stay in place while a dispatch runs.
  explicit Dispatch(Prefs with = {}) : prefs(std::move(with)) {
    state = make(prefs);
    slots = BackgroundSlots{
                                     .notify_new_message =
                                         [this](SharedState, NewMessageNotice notice) {
                                           notices.push_back(std::move(notice));
                                           return nothing();
                                         },
                                     .run_background_group_change =
                                         [this](std::string server, std::string, std::string conversation, SharedState,
                                                std::chrono::milliseconds delay) {
                                           group_changes.push_back({std::move(server), std::move(conversation), delay});
                                           return nothing();
                                         },
                                 };
  }

  // Hands the events to a dispatch of a copy on `server` and runs it to its end.
  void run(std::vector<WsEvent> events, std::string server = home) {
    // Nothing receives yet and try_send does not wait, so the channel must hold the whole batch: 2
    // events get the usual room of 64, 255 events get 255.
    auto [sender, receiver] = runtime::make_channel<WsEvent>(std::max(event_channel_room, events.size()));
    for (WsEvent& event : events) ASSERT_TRUE(sender.try_send(std::move(event)));
    { auto gone = std::move(sender); }
    // The sending end is gone by now, so the dispatch drains the queue, sees the channel closed
    // and ends. With a sender left alive the task would still be waiting after settle.
    auto task = runtime::spawn_task(io.get_executor(), dispatch_server_events(std::move(receiver), state, slot, server, slots));
    settle();
    ASSERT_TRUE(task.is_finished());
  }

  // The default message id is generated anew at each call, so two calls count as different
  // messages unless the test passes the same id.
  WsEvent notify(codec::Ulid conversation, codec::Ulid message = codec::Ulid::generate()) const {
    return WsEvent{WsEvent::Notify{vault, conversation, message, "ada@home", "Ada",
                                   syncclient::events::NotifyKind::direct, "2026-12-18T06:00:00Z", "c2VjcmV0"}};
  }
  // `of` names another vault than the fixture's, for events about a copy that is not open.
  WsEvent mls(codec::Ulid conversation, std::optional<codec::Ulid> of = std::nullopt) const {
    return WsEvent{WsEvent::Mls{of.value_or(vault), conversation, syncclient::events::MlsPending::add}};
  }

  // The state made anew as the desktop run's, its handle showing `window`.
  void desktop(std::optional<Window> window) {
    handle = std::make_shared<desktop::testing::FakeDesktopHandle>(desktop::DesktopHooks{}, io.get_executor());
    handle->main_window = window;
    StateFixture::desktop = handle;
    // The new state replaces the old one with its open copies and messaging records, so call this
    // before setting any of them up.
    state = make(prefs);
  }
};

// Takes raw JSON so that a test can also store values of the wrong type.
Prefs with_notifications(nlohmann::json notifications) {
  Prefs prefs;
  prefs.extra["notifications"] = std::move(notifications);
  return prefs;
}

// The tray choice decides only when no window is in sight: headless, absent, hidden or minimised.
// With a window in sight the message is shown, unless that window has the focus and shows this
// very conversation.
TEST(Dispatch, WhetherANewMessageIsNotifiedFollowsTheWindowTheTrayChoiceAndTheConversationInView) {
  enum class In { none, this_conversation, other_conversation };
  struct Case {
    const char* what;
    bool desktop;
    std::optional<Window> window;
    bool tray;
    In in_view;
    bool shown;
  };
  // The fields are visible, minimised and focused, in this order.
  const Window visible{true, false, false};
  const Window focused{true, false, true};
  // The minimised window with the tray off is also marked focused, so the row proves that
  // minimised wins over focused. The last row relies on the defaults of Window: visible without
  // focus, so even the conversation in view is notified.
  const Case cases[] = {
      {"headless, tray on", false, std::nullopt, true, In::none, true},
      {"headless, tray off", false, std::nullopt, false, In::none, false},
      {"no main window, tray off", true, std::nullopt, false, In::none, false},
      {"hidden window, tray off", true, Window{false, false, false}, false, In::none, false},
      {"minimised window, tray off", true, Window{true, true, true}, false, In::none, false},
      {"minimised window, tray on", true, Window{true, true, false}, true, In::none, true},
      {"visible window, tray off", true, visible, false, In::none, true},
      {"visible window showing the conversation", true, visible, true, In::this_conversation, true},
      {"focused window showing the conversation", true, focused, true, In::this_conversation, false},
      {"focused window showing another conversation", true, focused, true, In::other_conversation, true},
      {"queries failing: visible, not minimised, not focused", true, Window{}, false, In::this_conversation, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dispatch d(with_notifications({{"tray", c.tray}}));
    // Comes before the record below is written, because desktop() replaces the state that holds
    // it.
    if (c.desktop) d.desktop(c.window);
    const codec::Ulid conversation = codec::Ulid::generate();
    {
      // The inner block releases the record again before the dispatch runs on this same thread.
      auto record = d.state->messaging.conversation_in_view.lock();
      ASSERT_TRUE(record);
      **record = std::nullopt;
      if (c.in_view != In::none) {
        const codec::Ulid shown = c.in_view == In::this_conversation ? conversation : codec::Ulid::generate();
        **record = ConversationInView{d.vault.to_string(), shown.to_string()};
      }
    }
    d.run({d.notify(conversation)});
    EXPECT_EQ(d.notices.size(), c.shown ? 1u : 0u);
  }
}

// A vault open on another server is treated like one that is not open: the notice still comes, but
// without a server. Where the copy matches, its own spelling of the address is handed on, trailing
// slash included.
TEST(Dispatch, NotificationsCarryTheSettingsAndTheServerOfTheCopyOnTheSameServer) {
  struct Case {
    const char* what;
    nlohmann::json notifications;
    std::optional<std::string> open_on;
    std::optional<std::string> server;
    bool preview;
  };
  const Case cases[] = {
      {"no settings, vault not open", nullptr, std::nullopt, std::nullopt, false},
      {"first line, open here", {{"preview", "firstLine"}}, std::string(home), std::string(home), true},
      {"another preview text, open here with a slash", {{"preview", "none"}}, std::string(home) + "/",
       std::string(home) + "/", false},
      {"open on another server", {{"preview", "firstLine"}}, std::string("https://other.example"), std::nullopt,
       true},
      {"settings of the wrong type", {{"preview", true}, {"tray", "yes"}}, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null value stands for settings without any notifications entry, which is different from an
    // entry with wrong types.
    Dispatch d(c.notifications.is_null() ? Prefs{} : with_notifications(c.notifications));
    if (c.open_on) d.open_by_hand(*d.state, d.vault, *c.open_on);
    const codec::Ulid conversation = codec::Ulid::generate();
    const WsEvent event = d.notify(conversation);
    d.run({event});
    ASSERT_EQ(d.notices.size(), 1u);
    const NewMessageNotice& notice = d.notices[0];
    EXPECT_EQ(notice.server, c.server);
    EXPECT_EQ(notice.preview, c.preview);
    // No row turns the tray off, so this holds for a missing choice and for the mistyped "yes"
    // alike.
    EXPECT_TRUE(notice.tray);
    EXPECT_EQ(notice.vault, d.vault.to_string());
    EXPECT_EQ(notice.conversation, conversation.to_string());
    EXPECT_EQ(notice.sender_name, "Ada");
    EXPECT_EQ(notice.ciphertext, "c2VjcmV0");
  }
}

// Counts the notices through the record's whole span. The repeated id and 255 others fill its 256
// places, and one more other pushes out the oldest.
TEST(Dispatch, AMessageIdIsNotifiedOnceUntil256OthersHavePassed) {
  Dispatch d;
  const codec::Ulid conversation = codec::Ulid::generate();
  const codec::Ulid repeated = codec::Ulid::generate();
  d.run({d.notify(conversation, repeated), d.notify(conversation, repeated)});
  // A second copy's dispatch shares the record.
  d.run({d.notify(conversation, repeated)});
  EXPECT_EQ(d.notices.size(), 1u);

  std::vector<WsEvent> others;
  for (int i = 0; i < 255; ++i) others.push_back(d.notify(conversation));
  d.run(std::move(others));
  // Dropped, so the count stays at 1 + 255 = 256. This sighting does not renew the id's place
  // either, or the next run would still find it remembered.
  d.run({d.notify(conversation, repeated)});
  EXPECT_EQ(d.notices.size(), 256u) << "255 others leave it remembered";
  // The new id is notified and evicts the repeated one, which is then notified again: 256 + 2 =
  // 258.
  d.run({d.notify(conversation), d.notify(conversation, repeated)});
  EXPECT_EQ(d.notices.size(), 258u) << "the 256th other pushed it out";
}

// A change is held back while its pair of server and conversation is pending. The recorder never
// removes that pair, so the three events give one change and the test erases the pair by hand.
TEST(Dispatch, MlsEventsOfOneConversationScheduleOneGroupChangeOnTheCopysServer) {
  Dispatch d;
  d.open_by_hand(*d.state, d.vault, home);
  const codec::Ulid conversation = codec::Ulid::generate();
  d.run({d.mls(conversation), d.mls(conversation), d.mls(conversation)});
  ASSERT_EQ(d.group_changes.size(), 1u);
  EXPECT_EQ(d.group_changes[0].server, home);
  EXPECT_EQ(d.group_changes[0].conversation, conversation.to_string());
  // The wait is random, so only its bounds can be checked, both of them included.
  EXPECT_GE(d.group_changes[0].delay, 200ms);
  EXPECT_LE(d.group_changes[0].delay, 1500ms);

  // Once the change has started (the pair is gone) another one is scheduled.
  ASSERT_EQ(d.state->messaging.pending_group_changes.lock().value()->erase({home, conversation.to_string()}), 1u);
  d.run({d.mls(conversation)});
  EXPECT_EQ(d.group_changes.size(), 2u);

  // A vault that is not open here, or open on another server than the socket's: none.
  d.run({d.mls(codec::Ulid::generate(), codec::Ulid::generate())}, home);
  // This vault is open, but on the home server, so an event from another server's socket must not
  // start a change for it.
  d.run({d.mls(codec::Ulid::generate())}, "https://other.example");
  EXPECT_EQ(d.group_changes.size(), 2u);
}

// The test holds the receiving end in place of a loop, so what was forwarded can be read back in
// order.
TEST(Dispatch, EveryKindButChatGoesToTheFrontEndAndEveryKindToTheLoop) {
  Dispatch d;
  auto [sender, receiver] = runtime::make_channel<WsEvent>(event_channel_room);
  **d.slot->lock() = std::move(sender);
  const codec::Ulid conversation = codec::Ulid::generate();
  const WsEvent chat{WsEvent::Chat{conversation, syncclient::events::ChatStep{syncclient::events::ChatStep::Text{"hi"}}}};
  const WsEvent ping{WsEvent::Ping{}};
  const WsEvent detached{WsEvent::Vault{d.vault, syncclient::events::VaultEventKind::detached}};
  d.run({chat, ping, detached});

  // Taking also empties the sink, so the count after the next run covers that run alone.
  const auto emitted = d.sink->take();
  EXPECT_EQ(emitted, (std::vector{ping.serialize(), detached.serialize()}));
  std::vector<WsEvent> forwarded;
  while (auto next = receiver.try_receive()) forwarded.push_back(std::move(*next));
  EXPECT_EQ(forwarded, (std::vector{chat, ping, detached}));

  // With the slot empty (no active phase) events still reach the front end.
  **d.slot->lock() = std::nullopt;
  // Clearing the slot dropped the only sender, so this event has no way to the receiver and must
  // show up in the sink alone.
  d.run({ping});
  EXPECT_EQ(d.sink->take().size(), 1u);
  EXPECT_FALSE(receiver.try_receive());
}

TEST(Dispatch, EmptySlotsStartNothing) {
  Dispatch d;
  // The slots are handed over when run starts the dispatch, so they are emptied before that.
  d.slots = {};
  // With the vault open on the socket's server the mls event would otherwise schedule a change, so
  // only the empty slot can be what stops it.
  d.open_by_hand(*d.state, d.vault, home);
  const codec::Ulid conversation = codec::Ulid::generate();
  d.run({d.notify(conversation), d.mls(conversation)});
  EXPECT_TRUE(d.notices.empty());
  // Nothing is left pending that would hold back the change once the slot is filled.
  EXPECT_FALSE(d.state->messaging.pending_group_changes.lock().value()->contains({home, conversation.to_string()}));
}

}  // namespace
}  // namespace nimbrel::app::background
