#pragma once
// The mark of a device conversation whose turn is running: set when a turn is sent, cleared
// when the turn has stored its last message (or failed to start), so that a second turn in the
// same conversation is refused meanwhile.
#include <string>

#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"

namespace nimbrel::app::chat {

// Marks the conversation's turn as running; conflict "a turn is already running in this
// conversation" when it is marked already.
Result<void, ShellError> mark_running_turn(AppState& state, const std::string& conversation);
// Takes the mark away (nothing when the set's lock is poisoned).
void clear_running_turn(AppState& state, const std::string& conversation);

}  // namespace nimbrel::app::chat
