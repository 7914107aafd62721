#pragma once
// The messaging steps that server events start: a desktop notification of a new message and
// a background change of a messaging group. Both are slots the messaging area fills; an empty
// slot is a step that does not exist yet and is skipped. Also the process-wide records those
// steps share with the messaging area.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/app_state.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/guarded.h"

namespace nimbrel::app::background {

using SharedState = std::shared_ptr<AppState>;

// What the notification of one new message is started with.
struct NewMessageNotice {
  std::optional<std::string> server;  // the server URL of the vault's open copy
  std::string vault;                  // ids as 26-character ULID text
  std::string conversation;
  std::string message;
  std::string sender;
  std::string sender_name;
  std::string at;
  std::optional<std::string> ciphertext;
  bool preview = false;  // the message's first line may be shown
  bool tray = true;      // notify while the main window is hidden or minimised
};

struct BackgroundSlots {
  // Shows the desktop notification of a new message.
  std::function<runtime::asio::awaitable<void>(SharedState, NewMessageNotice)> notify_new_message;
  // Waits `delay`, takes (server, conversation) out of pending_group_changes(), then brings
  // the conversation's group up to date.
  std::function<runtime::asio::awaitable<void>(std::string server, std::string conversation, SharedState,
                                               std::chrono::milliseconds delay)>
      run_background_group_change;
};

// The slots the state holds; an empty record when none are set or the slot is poisoned.
BackgroundSlots background_slots(AppState& state);
void set_background_slots(AppState& state, BackgroundSlots slots);

// (server URL, conversation id text) pairs whose group change is scheduled and has not yet
// started: one change serves every mls event of the pair that arrives before it starts.
using PendingGroupChanges = runtime::Guarded<std::set<std::pair<std::string, std::string>>>;
PendingGroupChanges& pending_group_changes();

// The conversation the user has in view (vault and conversation id texts), which the
// messaging area's focus command records; a message there gets no notification while the
// main window has the focus.
struct ConversationInView {
  std::string vault;
  std::string conversation;
};
using ConversationInViewRecord = runtime::Guarded<std::optional<ConversationInView>>;
ConversationInViewRecord& conversation_in_view();

}  // namespace nimbrel::app::background
