#pragma once
// The argument records of capture_save and capture_chat. The item stays a JSON value: these
// commands read only the keys they need and judge them themselves.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/json/record.h"

namespace nimbrel::app::capture::capture_args {

struct SaveArgs {
  nlohmann::json item;  // any value, null included
  std::string vault;
  std::optional<std::string> area;  // none: "Inbox"
  std::string note;

  friend bool operator==(const SaveArgs&, const SaveArgs&) = default;
};
constexpr auto json_record(json::tag_t<SaveArgs>) {
  return json::record("SaveArgs", json::required("item", &SaveArgs::item).describe("The captured item (its keys are read by the command)"),
                      json::required("vault", &SaveArgs::vault).describe("The vault's id"),
                      json::optional("area", &SaveArgs::area).describe("The area the capture is filed under; absent: \"Inbox\""),
                      json::defaulted("note", &SaveArgs::note).describe("A note saved with the item; absent: none"));
}

struct ChatArgs {
  nlohmann::json item;
  std::string note;
  std::optional<std::string> space;  // the space the new conversation belongs to

  friend bool operator==(const ChatArgs&, const ChatArgs&) = default;
};
constexpr auto json_record(json::tag_t<ChatArgs>) {
  return json::record("ChatArgs", json::required("item", &ChatArgs::item).describe("The captured item (its keys are read by the command)"),
                      json::defaulted("note", &ChatArgs::note).describe("A note sent with the item; absent: none"),
                      json::optional("space", &ChatArgs::space).describe("The space the new conversation belongs to; absent: none"));
}

}  // namespace nimbrel::app::capture::capture_args
