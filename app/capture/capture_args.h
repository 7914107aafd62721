#pragma once
// The argument records of capture_save and capture_chat. The item stays the JSON value given,
// any value: these commands read only the keys CaptureItem names, each only when a string,
// and judge them themselves.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "libs/contracts/given_value.h"
#include "platform/json/record.h"

namespace nimbrel::app::capture::capture_args {

// The captured item as these commands read it; any other key is ignored.
struct CaptureItem {
  std::optional<std::string> kind{};
  std::optional<std::string> text{};
  std::optional<std::string> url{};
  std::optional<std::string> path{};
  std::optional<std::string> name{};
  friend bool operator==(const CaptureItem&, const CaptureItem&) = default;
};
constexpr auto json_record(json::tag_t<CaptureItem>) {
  using contracts::text_if_given;
  using I = CaptureItem;
  return json::record(
      "CaptureItem",
      json::defaulted("kind", &I::kind, text_if_given).describe("\"text\", \"url\" or \"file\"; absent: \"text\""),
      json::defaulted("text", &I::text, text_if_given).describe("The captured text"),
      json::defaulted("url", &I::url, text_if_given).describe("The captured link, for a \"url\" item"),
      json::defaulted("path", &I::path, text_if_given).describe("Where the file waits in the shell's intake, for a \"file\" item"),
      json::defaulted("name", &I::name, text_if_given).describe("The file's or the item's name"));
}

struct SaveArgs {
  nlohmann::json item;  // as given, any value, null included; CaptureItem names what is read
  std::string vault;
  std::optional<std::string> area;  // none: "Inbox"
  std::string note;

  friend bool operator==(const SaveArgs&, const SaveArgs&) = default;
};
constexpr auto json_record(json::tag_t<SaveArgs>) {
  return json::record("SaveArgs", json::required("item", &SaveArgs::item, contracts::value_shaped_as<CaptureItem>).describe("The captured item (its keys are read by the command)"),
                      json::required("vault", &SaveArgs::vault).describe("The vault's id"),
                      json::optional("area", &SaveArgs::area).describe("The area the capture is filed under; absent: \"Inbox\""),
                      json::defaulted("note", &SaveArgs::note).describe("A note saved with the item; absent: none"));
}

struct ChatArgs {
  nlohmann::json item;  // as given; CaptureItem names what is read
  std::string note;
  std::optional<std::string> space;  // the space the new conversation belongs to

  friend bool operator==(const ChatArgs&, const ChatArgs&) = default;
};
constexpr auto json_record(json::tag_t<ChatArgs>) {
  return json::record("ChatArgs", json::required("item", &ChatArgs::item, contracts::value_shaped_as<CaptureItem>).describe("The captured item (its keys are read by the command)"),
                      json::defaulted("note", &ChatArgs::note).describe("A note sent with the item; absent: none"),
                      json::optional("space", &ChatArgs::space).describe("The space the new conversation belongs to; absent: none"));
}

}  // namespace nimbrel::app::capture::capture_args
