// What counts as unread in a conversation's newest messages: others' messages after the
// reader's mark, not one's own, nor the conversation's notices, nor what never opened here.
#include <gtest/gtest.h>

#include "app/messages/unread_counts.h"

namespace nimbrel::app::messages {
namespace {

e2e::LocalMessage message(std::string id, std::string sender, bool notice = false) {
  e2e::LocalMessage m;
  m.id = std::move(id);
  m.sender = std::move(sender);
  if (notice) m.notice = nlohmann::json{{"kind", "joined"}};
  return m;
}

TEST(UnreadCounts, OthersMessagesAfterTheMarkOnly) {
  const std::vector<e2e::LocalMessage> newest_first{
      message("01K00000000000000000000005", "bob@S"),
      message("01K00000000000000000000004", "me@S"),
      message("01K00000000000000000000003", "bob@S", true),
      message("01K00000000000000000000002", "bob@S"),
      message("01K00000000000000000000001", "carol@S"),
  };
  const struct {
    std::optional<std::string> mark;
    std::uint64_t want;
  } cases[] = {
      {std::nullopt, 3},
      {"01K00000000000000000000001", 2},
      {"01K00000000000000000000002", 1},
      {"01K00000000000000000000004", 1},
      {"01K00000000000000000000005", 0},
      // A mark newer than all the device holds (read on another device).
      {"01K00000000000000000000009", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(unread_in(newest_first, c.mark, "me@S"), c.want) << c.mark.value_or("none");
  EXPECT_EQ(unread_in({}, std::nullopt, "me@S"), 0u);
}

TEST(UnreadCounts, AMessageThatNeverOpenedHereIsNotUnread) {
  std::vector<e2e::LocalMessage> newest_first{message("01K00000000000000000000003", "bob@S"),
                                              message("01K00000000000000000000002", "bob@S"),
                                              message("01K00000000000000000000001", "bob@S")};
  newest_first[1].unreadable = true;
  EXPECT_EQ(unread_in(newest_first, std::nullopt, "me@S"), 2u);
}

}  // namespace
}  // namespace nimbrel::app::messages
