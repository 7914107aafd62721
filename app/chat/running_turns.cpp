/*
 * Keeps the conversations with a running turn as a set behind a lock, so that testing for a mark
 * and setting it are one step.
 */
#include "app/chat/running_turns.h"

namespace nimbrel::app::chat {

Result<void, ShellError> mark_running_turn(AppState& state, const std::string& conversation) {
  auto running = state.running_turns.lock();
  if (!running) return fail(ShellError::internal("run lock"));
  // The insert reports false for an id already present.
  if (!(*running)->insert(conversation).second) {
    return fail(ShellError::conflict("a turn is already running in this conversation"));
  }
  return {};
}

void clear_running_turn(AppState& state, const std::string& conversation) {
  auto running = state.running_turns.lock();
  if (!running) return;
  (*running)->erase(conversation);
}

}  // namespace nimbrel::app::chat
