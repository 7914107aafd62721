#pragma once
// Answer records of the assistant chat commands that the conversation summary
// (app/records/conversation_summary.h) does not cover: the model endpoints a conversation can
// use, a conversation's endpoint after a change, and the state of its server mirror.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/records/conversation_summary.h"
#include "platform/json/record.h"

namespace nimbrel::app::commands {

inline constexpr std::array<std::string_view, 3> endpoint_kind_names{"device", "server", "owner"};
inline constexpr std::array<std::string_view, 3> exclusion_reason_names{"offline", "policy", "not_offered"};

// A vault of the listed scope that an endpoint may not read, and why.
struct EndpointExclusion {
  std::string vault;
  std::string reason;
  friend bool operator==(const EndpointExclusion&, const EndpointExclusion&) = default;
};
constexpr auto json_record(json::tag_t<EndpointExclusion>) {
  using E = EndpointExclusion;
  return json::record("EndpointExclusion", json::required("vault", &E::vault).describe("The vault's id"),
                      json::required("reason", &E::reason)
                          .one_of(exclusion_reason_names)
                          .describe("\"offline\": no copy on this device; \"policy\": the vault's settings keep this "
                                    "model out; \"not_offered\": the model's owner does not offer it to this vault"));
}

// One model endpoint of endpoints_list.
struct ModelEndpoint {
  std::string id;
  std::string kind;
  std::string label;
  std::vector<std::string> vaults;
  std::vector<EndpointExclusion> excluded;
  friend bool operator==(const ModelEndpoint&, const ModelEndpoint&) = default;
};
constexpr auto json_record(json::tag_t<ModelEndpoint>) {
  using M = ModelEndpoint;
  return json::record(
      "ModelEndpoint",
      json::required("id", &M::id).describe("\"device:{provider}\", \"server:{serverId}:{provider}\" or \"owner:{serverId}:{provider}\""),
      json::required("kind", &M::kind)
          .one_of(endpoint_kind_names)
          .describe("A model of this device, of the user on a server, or offered by a vault's owner on a server"),
      json::required("label", &M::label).describe("The endpoint's name as the window shows it"),
      json::required("vaults", &M::vaults).describe("The ids of the vaults in scope that the model may read"),
      json::required("excluded", &M::excluded).describe("The vaults in scope that it may not read"));
}

// chat_endpoint_set: the conversation's endpoint after the change.
struct ConversationEndpoint {
  std::string endpoint;
};
constexpr auto json_record(json::tag_t<ConversationEndpoint>) {
  return json::record("ConversationEndpoint",
                      json::required("endpoint", &ConversationEndpoint::endpoint).describe("The conversation's endpoint id now"));
}

// chat_mirror: the server copy of a device conversation.
struct ChatMirror {
  std::optional<std::string> server_conversation;
};
constexpr auto json_record(json::tag_t<ChatMirror>) {
  return json::record("ChatMirror", json::optional("serverConversation", &ChatMirror::server_conversation)
                                        .describe("The id of the copy on the server, kept when mirroring is turned off; "
                                                  "absent while it has none"));
}

// One message of chat_get: this device's as stored, a server's as it sends it.
struct ChatTurn {
  std::string role;
  std::string content;
  std::optional<nlohmann::json> citations;
  std::optional<nlohmann::json> tool_calls;
  std::map<std::string, nlohmann::json> other;
};
constexpr auto json_record(json::tag_t<ChatTurn>) {
  using T = ChatTurn;
  return json::record(
             "ChatTurn", json::required("role", &T::role).describe("\"user\", \"assistant\" or \"tool\""),
             json::required("content", &T::content).describe("The message's text"),
             json::optional("citations", &T::citations)
                 .describe("The pages the answer cites, as the model gave them (free-form; a list of `vault`, `path` and "
                           "`anchor` when well formed); always given on this device, absent in a server's message without any"),
             json::optional("toolCalls", &T::tool_calls)
                 .describe("The tools the model called, as it called them (free-form; a list of `id`, `name` and "
                           "`arguments` when well formed); always given on this device, absent in a server's message without any"))
      .keep_unknown(&T::other);
}

// chat_get: a conversation and its messages.
struct StoredConversation {
  ConversationSummary conversation;
  std::optional<std::vector<ChatTurn>> messages;
};
constexpr auto json_record(json::tag_t<StoredConversation>) {
  using S = StoredConversation;
  return json::record(
      "StoredConversation", json::required("conversation", &S::conversation).describe("The conversation as chat_list lists it"),
      json::optional("messages", &S::messages)
          .null_if_absent()
          .describe("Its messages, oldest first; null when a server's answer holds no list"));
}

// chat_upload: the file stored for the conversation's next message.
struct ChatUpload {
  std::string id;
  std::string name;
  std::string mime;
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint64_t> size;
  std::map<std::string, nlohmann::json> other;
};
constexpr auto json_record(json::tag_t<ChatUpload>) {
  using U = ChatUpload;
  return json::record(
             "ChatUpload", json::required("id", &U::id).describe("The upload's id, to attach it to a message"),
             json::required("name", &U::name).describe("The file's name"),
             json::required("mime", &U::mime).describe("Its media type"),
             json::optional("bytes", &U::bytes).describe("Its size in bytes, for a conversation on this device; absent on a server"),
             json::optional("size", &U::size).describe("Its size in bytes, as a server tells it; absent on this device"))
      .keep_unknown(&U::other);
}

// chat_file: where the answer was filed.
struct FiledPage {
  std::string path;
};
constexpr auto json_record(json::tag_t<FiledPage>) {
  return json::record("FiledPage", json::required("path", &FiledPage::path)
                                       .describe("The new page's vault-relative path (numbered when the name was taken)"));
}

}  // namespace nimbrel::app::commands
