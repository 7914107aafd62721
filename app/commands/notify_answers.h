#pragma once
// Answer records of the notification commands: notify_level_get passes on what the vault's
// server sends; this describes what the window reads of it.
#include <array>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json/record.h"

namespace nimbrel::app::commands {

inline constexpr std::array<std::string_view, 3> notify_level_names{"all", "mentions", "none"};

struct NotifyLevel {
  std::string level;
  std::map<std::string, nlohmann::json> other;
};
constexpr auto json_record(json::tag_t<NotifyLevel>) {
  return json::record("NotifyLevel", json::required("level", &NotifyLevel::level)
                                         .one_of(notify_level_names)
                                         .describe("Which of the vault's messages notify the user"))
      .keep_unknown(&NotifyLevel::other);
}

}  // namespace nimbrel::app::commands
