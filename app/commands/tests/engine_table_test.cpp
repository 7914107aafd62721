// The account engines' table when a holder of its lock failed: the look-up is skipped, the
// engine opened anew is dropped and the caller told, and a mended table takes the next one.
#include <gtest/gtest.h>

#include "app/commands/tests/messaging_fixture.h"
#include "app/messages/engine_table.h"

namespace nimbrel::app::testing {
namespace {

using EngineTablePoisoning = MessagingFixture;

TEST_F(EngineTablePoisoning, AFailedHolderKeepsEnginesOutUntilTheTableIsMended) {
  poison(a.state->engines);
  const auto refused = runner.block_on(messages::mls_engine(a.state, server.url())).value();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::internal);
  EXPECT_EQ(refused.error().message(), "engines lock");
  // The state key was made on the way and is kept; the engine was not entered.
  EXPECT_TRUE(a.keychain->get(std::string(messages::mls_state_key_entry)).value());
  a.state->engines.clear_poison();
  EXPECT_TRUE((*a.state->engines.lock())->empty());

  const auto opened = runner.block_on(messages::mls_engine(a.state, server.url())).value();
  ASSERT_TRUE(opened) << opened.error().message();
  const auto again = runner.block_on(messages::mls_engine(a.state, server.url() + "/")).value();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), opened->get());

  // An engine already entered is not found through a poisoned table, and not entered twice.
  poison(a.state->engines);
  const auto while_poisoned = runner.block_on(messages::mls_engine(a.state, server.url())).value();
  ASSERT_FALSE(while_poisoned);
  EXPECT_EQ(while_poisoned.error().message(), "engines lock");
  a.state->engines.clear_poison();
  EXPECT_EQ((*a.state->engines.lock())->size(), 1u);
}

}  // namespace
}  // namespace nimbrel::app::testing
