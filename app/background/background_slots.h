#pragma once
// The messaging steps that server events start: a desktop notification of a new message and
// a background change of a messaging group. Both are slots the messaging area fills, in the
// copy tasks' services (copy_tasks.h); an empty slot is a step that does not exist yet and
// is skipped. The records these steps share with the messaging area are the state's
// `messaging` tables.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/state/app_state.h"
#include "platform/runtime/asio.h"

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
  // Waits `delay`, takes (server, conversation) out of the state's pending group changes,
  // then brings the conversation's group up to date.
  std::function<runtime::asio::awaitable<void>(std::string server, std::string vault, std::string conversation,
                                               SharedState, std::chrono::milliseconds delay)>
      run_background_group_change;
};

}  // namespace nimbrel::app::background
