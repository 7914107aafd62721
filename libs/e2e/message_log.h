#pragma once
// What a page of a conversation's message log answers (E2eEngine::page), and who owns one
// of its messages (E2eEngine::message_owner).
#include <string>
#include <vector>

#include "libs/e2e/message_records.h"

namespace nimbrel::e2e {

inline constexpr std::uint32_t max_page_messages = 200;

// What decides who may change a message of the log.
struct MessageOwner {
  std::string sender;
  bool deleted = false;
  bool unreadable = false;  // its text never reached this device
  friend bool operator==(const MessageOwner&, const MessageOwner&) = default;
};

struct MessagePage {
  std::vector<LocalMessage> messages;  // oldest first
  bool more = false;                   // older undeleted messages remain before the first
};

}  // namespace nimbrel::e2e
