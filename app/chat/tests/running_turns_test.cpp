/*
 * Checks that a conversation can be marked as running only once until it is cleared, while other
 * conversations stay independent.
 */
#include <gtest/gtest.h>

#include "app/chat/running_turns.h"
#include "app/state/tests/state_test_support.h"

namespace nimbrel::app::chat {
namespace {

TEST(RunningTurns, OneTurnPerConversationUntilCleared) {
  app::testing::StateFixture fixture;
  auto state = fixture.make();
  ASSERT_TRUE(mark_running_turn(*state, "A"));
  EXPECT_TRUE(mark_running_turn(*state, "B")) << "another conversation runs beside it";
  auto again = mark_running_turn(*state, "A");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, ErrorCode::conflict);
  EXPECT_EQ(again.error().message(), "a turn is already running in this conversation");
  clear_running_turn(*state, "A");
  // Clearing a name that was never marked must do no harm, so callers can clear without checking
  // first.
  clear_running_turn(*state, "never marked");
  EXPECT_TRUE(mark_running_turn(*state, "A"));
}

}  // namespace
}  // namespace nimbrel::app::chat
