/*
 * Keeps the messaging steps in the state behind a lock and hands them out as copies, which stay
 * usable after the slots are replaced.
 */
#include "app/background/background_slots.h"

namespace nimbrel::app::background {

BackgroundSlots background_slots(AppState& state) {
  auto slot = state.background_slots.lock();
  // A failed lock or slots never set both give empty functions.
  if (!slot || !**slot) return {};
  return ***slot;
}

void set_background_slots(AppState& state, BackgroundSlots slots) {
  auto slot = state.background_slots.lock();
  if (!slot) return;
  **slot = std::make_shared<const BackgroundSlots>(std::move(slots));
}

PendingGroupChanges& pending_group_changes() {
  static PendingGroupChanges pending;
  return pending;
}

ConversationInViewRecord& conversation_in_view() {
  static ConversationInViewRecord in_view;
  return in_view;
}

}  // namespace nimbrel::app::background
