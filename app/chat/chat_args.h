#pragma once
// Argument records of the assistant chat commands. Ids, names and Base64 texts are plain
// strings here; the commands judge them.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/record.h"

namespace nimbrel::app::chat::chat_args {

// chat_send.
struct SendArgs {
  std::string conversation;
  std::string text;
  // Uploads ({upload}) and pages ({vault, path}), passed on unchanged.
  std::vector<nlohmann::json> attachments{};
  std::optional<std::string> time_zone{};  // none or blank: the device's own zone
  friend bool operator==(const SendArgs&, const SendArgs&) = default;
};
constexpr auto json_record(json::tag_t<SendArgs>) {
  return json::record("SendArgs", json::required("conversation", &SendArgs::conversation),
                      json::required("text", &SendArgs::text),
                      json::defaulted("attachments", &SendArgs::attachments),
                      json::optional("timeZone", &SendArgs::time_zone));
}

// chat_start.
struct StartArgs {
  std::string endpoint;
  std::optional<std::string> space{};
  std::optional<std::string> vault{};
  std::optional<std::string> title{};  // none: "New conversation"
  friend bool operator==(const StartArgs&, const StartArgs&) = default;
};
constexpr auto json_record(json::tag_t<StartArgs>) {
  return json::record("StartArgs", json::required("endpoint", &StartArgs::endpoint),
                      json::optional("space", &StartArgs::space),
                      json::optional("vault", &StartArgs::vault),
                      json::optional("title", &StartArgs::title));
}

// chat_get, chat_delete.
struct ConversationArgs {
  std::string conversation;
  friend bool operator==(const ConversationArgs&, const ConversationArgs&) = default;
};
constexpr auto json_record(json::tag_t<ConversationArgs>) {
  return json::record("ConversationArgs",
                      json::required("conversation", &ConversationArgs::conversation));
}

// chat_confirm: the answer to an open confirmation question of a running turn.
struct ConfirmArgs {
  std::string conversation;
  std::string confirm;
  bool allow = false;
  friend bool operator==(const ConfirmArgs&, const ConfirmArgs&) = default;
};
constexpr auto json_record(json::tag_t<ConfirmArgs>) {
  return json::record("ConfirmArgs", json::required("conversation", &ConfirmArgs::conversation),
                      json::required("confirm", &ConfirmArgs::confirm),
                      json::required("allow", &ConfirmArgs::allow));
}

// chat_upload.
struct UploadArgs {
  std::string conversation;
  std::string name;
  std::string mime;
  std::string bytes_base64;
  friend bool operator==(const UploadArgs&, const UploadArgs&) = default;
};
constexpr auto json_record(json::tag_t<UploadArgs>) {
  return json::record("UploadArgs", json::required("conversation", &UploadArgs::conversation),
                      json::required("name", &UploadArgs::name),
                      json::required("mime", &UploadArgs::mime),
                      json::required("bytesBase64", &UploadArgs::bytes_base64));
}

// chat_file: files the conversation's last answer as a page.
struct FileArgs {
  std::string conversation;
  std::string vault;
  std::string as_page;  // the page's path; ".md" is added when missing
  friend bool operator==(const FileArgs&, const FileArgs&) = default;
};
constexpr auto json_record(json::tag_t<FileArgs>) {
  return json::record("FileArgs", json::required("conversation", &FileArgs::conversation),
                      json::required("vault", &FileArgs::vault),
                      json::required("asPage", &FileArgs::as_page));
}

// chat_endpoint_set.
struct EndpointSetArgs {
  std::string conversation;
  std::string endpoint;
  friend bool operator==(const EndpointSetArgs&, const EndpointSetArgs&) = default;
};
constexpr auto json_record(json::tag_t<EndpointSetArgs>) {
  return json::record("EndpointSetArgs",
                      json::required("conversation", &EndpointSetArgs::conversation),
                      json::required("endpoint", &EndpointSetArgs::endpoint));
}

// endpoints_list. Every key may be absent and no array is too short.
struct EndpointsArgs {
  std::optional<std::string> space{};  // none: every vault copy on this device
  friend bool operator==(const EndpointsArgs&, const EndpointsArgs&) = default;
};
constexpr auto json_record(json::tag_t<EndpointsArgs>) {
  return json::record("EndpointsArgs", json::optional("space", &EndpointsArgs::space));
}

}  // namespace nimbrel::app::chat::chat_args
