#pragma once
// Argument records of the assistant chat commands. Ids, names and Base64 texts are plain
// strings here; the commands judge them.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/contracts/given_value.h"
#include "platform/json/record.h"

namespace nimbrel::app::chat::chat_args {

// An attachment of a message: an upload of the conversation by its id, or a page by its vault
// and path; each key only when it is a string. A server's conversation gets it as given.
struct ChatAttachment {
  std::optional<std::string> upload{};
  std::optional<std::string> vault{};
  std::optional<std::string> path{};
  friend bool operator==(const ChatAttachment&, const ChatAttachment&) = default;
};
constexpr auto json_record(json::tag_t<ChatAttachment>) {
  using contracts::text_if_given;
  using R = ChatAttachment;
  return json::record("ChatAttachment",
                      json::defaulted("upload", &R::upload, text_if_given).describe("An upload's id, as chat_upload gives it"),
                      json::defaulted("vault", &R::vault, text_if_given).describe("A page's vault id"),
                      json::defaulted("path", &R::path, text_if_given).describe("The page's path in its vault"));
}

// chat_send.
struct SendArgs {
  std::string conversation;
  std::string text;
  // Uploads ({upload}) and pages ({vault, path}), passed on unchanged; read as ChatAttachment.
  std::vector<nlohmann::json> attachments{};
  std::optional<std::string> time_zone{};  // none or blank: the device's own zone
  friend bool operator==(const SendArgs&, const SendArgs&) = default;
};
constexpr auto json_record(json::tag_t<SendArgs>) {
  return json::record("SendArgs", json::required("conversation", &SendArgs::conversation).describe("The conversation's id"),
                      json::required("text", &SendArgs::text).describe("The message to the assistant"),
                      json::defaulted("attachments", &SendArgs::attachments, json::list_of(contracts::value_shaped_as<ChatAttachment>)).describe("Uploads ({\"upload\"}) and pages ({\"vault\", \"path\"}) sent with the message; absent: none"),
                      json::optional("timeZone", &SendArgs::time_zone).describe("The time zone the assistant assumes; absent or blank: the device's own"));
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
  return json::record("StartArgs", json::required("endpoint", &StartArgs::endpoint).describe("The model endpoint's id, as endpoints_list gives it"),
                      json::optional("space", &StartArgs::space).describe("The space the conversation belongs to; absent: none"),
                      json::optional("vault", &StartArgs::vault).describe("The vault the conversation is about; absent: none"),
                      json::optional("title", &StartArgs::title).describe("The conversation's title; absent: \"New conversation\""));
}

// chat_get, chat_delete.
struct ConversationArgs {
  std::string conversation;
  friend bool operator==(const ConversationArgs&, const ConversationArgs&) = default;
};
constexpr auto json_record(json::tag_t<ConversationArgs>) {
  return json::record("ConversationArgs",
                      json::required("conversation", &ConversationArgs::conversation).describe("The conversation's id"));
}

// chat_confirm: the answer to an open confirmation question of a running turn.
struct ConfirmArgs {
  std::string conversation;
  std::string confirm;
  bool allow = false;
  friend bool operator==(const ConfirmArgs&, const ConfirmArgs&) = default;
};
constexpr auto json_record(json::tag_t<ConfirmArgs>) {
  return json::record("ConfirmArgs", json::required("conversation", &ConfirmArgs::conversation).describe("The conversation's id"),
                      json::required("confirm", &ConfirmArgs::confirm).describe("The id of the open confirmation question, as its step gave it"),
                      json::required("allow", &ConfirmArgs::allow).describe("true allows the change the assistant asked about, false refuses it"));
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
  return json::record("UploadArgs", json::required("conversation", &UploadArgs::conversation).describe("The conversation's id"),
                      json::required("name", &UploadArgs::name).describe("The file's name"),
                      json::required("mime", &UploadArgs::mime).describe("The file's media type"),
                      json::required("bytesBase64", &UploadArgs::bytes_base64).describe("The file's bytes in base64"));
}

// chat_file: files the conversation's last answer as a page.
struct FileArgs {
  std::string conversation;
  std::string vault;
  std::string as_page;  // the page's path; ".md" is added when missing
  friend bool operator==(const FileArgs&, const FileArgs&) = default;
};
constexpr auto json_record(json::tag_t<FileArgs>) {
  return json::record("FileArgs", json::required("conversation", &FileArgs::conversation).describe("The conversation's id"),
                      json::required("vault", &FileArgs::vault).describe("The vault the page goes into"),
                      json::required("asPage", &FileArgs::as_page).describe("The page's vault-relative path; \".md\" is added when missing"));
}

// chat_endpoint_set.
struct EndpointSetArgs {
  std::string conversation;
  std::string endpoint;
  friend bool operator==(const EndpointSetArgs&, const EndpointSetArgs&) = default;
};
constexpr auto json_record(json::tag_t<EndpointSetArgs>) {
  return json::record("EndpointSetArgs",
                      json::required("conversation", &EndpointSetArgs::conversation).describe("The conversation's id"),
                      json::required("endpoint", &EndpointSetArgs::endpoint).describe("The model endpoint's id, as endpoints_list gives it"));
}

// endpoints_list. Every key may be absent and no array is too short.
struct EndpointsArgs {
  std::optional<std::string> space{};  // none: every vault copy on this device
  friend bool operator==(const EndpointsArgs&, const EndpointsArgs&) = default;
};
constexpr auto json_record(json::tag_t<EndpointsArgs>) {
  return json::record("EndpointsArgs", json::optional("space", &EndpointsArgs::space).describe("Only the endpoints of this space's vaults; absent: every vault copy on this device"));
}

}  // namespace nimbrel::app::chat::chat_args
