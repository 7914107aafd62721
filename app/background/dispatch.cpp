/*
 * Takes server events from the socket's channel in batches and passes each one on in order: to the
 * front end, to a notification or group change where its kind asks for one, and last to the
 * background loop. Notifications and group changes run as detached tasks, so they do not hold up
 * the next event, but a full loop channel does. Two tables in the state keep repeats down: recent
 * message ids and pending group changes. Dispatch ends when the channel yields no more.
 */
#include "app/background/dispatch.h"

#include <algorithm>
#include <deque>
#include <random>
#include <string_view>
#include <variant>
#include <vector>

#include "app/state/app_state.h"
#include "app/background/background_slots.h"
#include "app/desktop/desktop_handle.h"
#include "app/vaults/open_copy.h"
#include "platform/runtime/task.h"

namespace nimbrel::app::background {
namespace {

namespace asio = runtime::asio;
using syncclient::events::WsEvent;

// `hidden` also stands for a minimised window and for a run without a desktop or main window.
enum class WindowPresence { hidden, shown, focused };

std::string_view without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

// The server URL of the vault's open copy, when that copy is on the socket's server.
std::optional<std::string> open_copy_server(AppState& state, const codec::Ulid& vault, std::string_view server) {
  const auto copy = state.vault(vault);
  if (!copy) return std::nullopt;
  // Only trailing slashes are ignored, so `host/` equals `host`. The caller gets the copy's own
  // spelling, not the trimmed one.
  if (without_trailing_slashes(copy->server) != without_trailing_slashes(server)) return std::nullopt;
  return copy->server;
}

// True when the id was not seen among the last 256; then it is recorded.
bool first_sighting(AppState& state, const std::string& message) {
  auto recent = state.messaging.recent_message_ids.lock();
  // Without the table a message counts as new: a repeated notification is preferred to a lost one.
  if (!recent) return true;
  auto& ids = **recent;
  if (std::find(ids.begin(), ids.end(), message) != ids.end()) return false;
  // Dropping the oldest first keeps the size at the limit. A dropped id would count as new again,
  // and a repeat does not renew an id's place.
  if (ids.size() >= recent_message_ids_kept) ids.pop_front();
  ids.push_back(message);
  return true;
}

struct NotifyChoices {
  bool preview = false;
  bool tray = true;
};

// A missing key or a value of the wrong type keeps its default, each on its own: a `tray` of "no"
// is no boolean and stays true, while a valid `preview` beside it still applies.
NotifyChoices notify_choices(const Prefs& prefs) {
  NotifyChoices choices;
  const auto it = prefs.extra.find("notifications");
  if (it == prefs.extra.end() || !it->second.is_object()) return choices;
  const nlohmann::json& notifications = it->second;
  if (const auto preview = notifications.find("preview"); preview != notifications.end() && preview->is_string()) {
    choices.preview = preview->get_ref<const std::string&>() == "firstLine";
  }
  if (const auto tray = notifications.find("tray"); tray != notifications.end() && tray->is_boolean()) {
    choices.tray = tray->get<bool>();
  }
  return choices;
}

WindowPresence window_presence(const AppState& state) {
  const auto handle = state.desktop.lock();
  if (!handle) return WindowPresence::hidden;
  const auto window = handle->main_window_state();
  if (!window) return WindowPresence::hidden;
  // A query that fails counts as visible, not minimised and not focused.
  if (!window->visible.value_or(true) || window->minimised.value_or(false)) return WindowPresence::hidden;
  return window->focused.value_or(false) ? WindowPresence::focused : WindowPresence::shown;
}

bool in_view(AppState& state, const std::string& vault, const std::string& conversation) {
  auto record = state.messaging.conversation_in_view.lock();
  // When the record is locked out or empty, nothing counts as in view, so the notification is
  // shown.
  if (!record || !**record) return false;
  return (**record)->vault == vault && (**record)->conversation == conversation;
}

void handle_notify_event(const BackgroundSlots& slots, const std::shared_ptr<AppState>& state,
                         const WsEvent::Notify& event, std::string_view server, const asio::any_io_executor& executor) {
  NewMessageNotice notice;
  notice.vault = event.vault.to_string();
  notice.conversation = event.conversation.to_string();
  notice.message = event.message.to_string();
  // The id is recorded before the choice to show is made, so a message held back now is not shown
  // if the server sends it again later.
  if (!first_sighting(*state, notice.message)) return;
  const NotifyChoices choices = notify_choices(state->prefs());
  bool show = true;
  switch (window_presence(*state)) {
    case WindowPresence::hidden:
      show = choices.tray;
      break;
    case WindowPresence::shown:
      break;
    case WindowPresence::focused:
      show = !in_view(*state, notice.vault, notice.conversation);
      break;
  }
  if (!show) return;
  const auto& notify = slots.notify_new_message;
  if (!notify) return;
  // May be empty when no copy is open on this server; the notification is started all the same,
  // unlike a group change.
  notice.server = open_copy_server(*state, event.vault, server);
  notice.sender = event.sender;
  notice.sender_name = event.sender_name;
  notice.at = event.at;
  notice.ciphertext = event.ciphertext;
  notice.preview = choices.preview;
  notice.tray = choices.tray;
  runtime::spawn_detached(executor, notify(state, std::move(notice)));
}

// Both bounds can be drawn. The generator is one per thread because std::mt19937 must not be
// shared without a lock.
std::chrono::milliseconds group_change_delay() {
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<std::int64_t> pick(group_change_delay_min.count(), group_change_delay_max.count());
  return std::chrono::milliseconds(pick(random));
}

void schedule_group_change(const BackgroundSlots& slots, const std::shared_ptr<AppState>& state,
                           const WsEvent::Mls& event, std::string_view server, const asio::any_io_executor& executor) {
  const auto url = open_copy_server(*state, event.vault, server);
  if (!url) return;
  // With no group change to run, nothing is marked as pending either.
  const auto& change = slots.run_background_group_change;
  if (!change) return;
  std::string conversation = event.conversation.to_string();
  {
    auto pending = state->messaging.pending_group_changes.lock();
    if (!pending) return;
    // The insert fails while the same pair is pending, so three events arriving within the delay
    // start one change. The key uses the same URL text that is handed to the change, which takes
    // the pair out again.
    if (!(*pending)->emplace(*url, conversation).second) return;
  }
  runtime::spawn_detached(executor, change(*url, event.vault.to_string(), std::move(conversation), state, group_change_delay()));
}

asio::awaitable<void> forward_to_loop(EventSlot& slot, WsEvent event) {
  // The sender is copied out so that the lock is released before the wait below; held across it,
  // the lock would block whoever sets or clears the slot.
  std::optional<EventSender> sender;
  {
    auto held = slot.lock();
    if (!held || !**held) co_return;
    sender = **held;
  }
  // Waits while the loop's channel is full; a loop whose phase has ended drops the event.
  (void)co_await sender->send(std::move(event));
}

void emit_to_front_end(AppState& state, const WsEvent& event) {
  // Chat events are kept from the front end here, but dispatch still forwards them to the loop.
  if (std::holds_alternative<WsEvent::Chat>(event.kind) || !state.events) return;
  nlohmann::json payload;
  // An event that cannot be serialised is skipped for the front end only; an escaping exception
  // would end the whole dispatch.
  try {
    payload = event.serialize();
  } catch (const std::exception&) {
    return;
  }
  state.events->emit(payload);
}

}  // namespace

asio::awaitable<void> dispatch_server_events(runtime::ChannelReceiver<WsEvent> events, std::shared_ptr<AppState> state,
                                             std::shared_ptr<EventSlot> slot, std::string server, BackgroundSlots slots) {
  const auto executor = co_await asio::this_coro::executor;
  std::vector<WsEvent> batch;
  for (;;) {
    auto got = co_await events.receive_batch(batch, events_per_wake);
    if (!got) co_return;
    for (auto& next : batch) {
      emit_to_front_end(*state, next);
      if (const auto* notify = std::get_if<WsEvent::Notify>(&next.kind)) {
        handle_notify_event(slots, state, *notify, server, executor);
      } else if (const auto* mls = std::get_if<WsEvent::Mls>(&next.kind)) {
        schedule_group_change(slots, state, *mls, server, executor);
      }
      // Must come last: `notify` and `mls` point into `next`, which is moved away here.
      co_await forward_to_loop(*slot, std::move(next));
    }
  }
}

}  // namespace nimbrel::app::background
