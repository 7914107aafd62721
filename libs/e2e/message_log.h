#pragma once
// What a page of a conversation's message log answers (E2eEngine::page).
#include <vector>

#include "libs/e2e/message_records.h"

namespace nimbrel::e2e {

inline constexpr std::uint32_t max_page_messages = 200;

struct MessagePage {
  std::vector<LocalMessage> messages;  // oldest first
  bool more = false;                   // older undeleted messages remain before the first
};

}  // namespace nimbrel::e2e
