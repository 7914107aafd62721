/*
 * Gives the chat answers their JSON shape by pairing each struct with a json_record that maps its
 * members to keys. Some records describe both this device's answers and a server's, so what only
 * one side sends is optional, and the message and upload records also keep keys they do not name.
 * A stored conversation nests the message record, so a change to a message's shape changes that
 * answer too.
 */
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

#include "app/chat/model_endpoints.h"
#include "app/records/conversation_summary.h"
#include "platform/json/record.h"

namespace nimbrel::app::commands {

// The model endpoints of endpoints_list are the chat area's records.
using chat::EndpointExclusion;
using chat::ModelEndpoint;

// chat_endpoint_set: the conversation's endpoint after the change.
struct ConversationEndpoint {
  std::string endpoint;
};
// Has to stay in the namespace of its struct, where a call with the tag finds it by
// argument-dependent lookup.
constexpr auto json_record(json::tag_t<ConversationEndpoint>) {
  return json::record("ConversationEndpoint",
                      json::required("endpoint", &ConversationEndpoint::endpoint).describe("The conversation's endpoint id now"));
}

// chat_mirror: the server copy of a device conversation.
struct ChatMirror {
  // Having an id here does not prove that mirroring is on, since the id outlives turning it off.
  std::optional<std::string> server_conversation;
};
// With no copy the key is left out, unlike the messages of StoredConversation, which are written
// as null.
constexpr auto json_record(json::tag_t<ChatMirror>) {
  return json::record("ChatMirror", json::optional("serverConversation", &ChatMirror::server_conversation)
                                        .describe("The id of the copy on the server, kept when mirroring is turned off; "
                                                  "absent while it has none"));
}

// One message of chat_get: this device's as stored, a server's as it sends it.
struct ChatTurn {
  std::string role;
  // May be empty in a turn that failed before the model said anything; error then tells why.
  std::string content;
  // Held as raw JSON because the model's output may be malformed; a typed list could not carry
  // such a value. Readers must check the shape before using it.
  std::optional<nlohmann::json> citations;
  std::optional<nlohmann::json> tool_calls;
  // Results follow the order of the calls, so reordering either list would break the match by
  // position.
  std::optional<nlohmann::json> tool_results;
  std::optional<std::string> error;
  // Takes the keys that have no member above, so that a server's additional fields survive being
  // read and written again.
  std::map<std::string, nlohmann::json> other;
};
// A key renamed or dropped here would not fail for a server's message: unless it is required, its
// value would just move into other.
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
                           "`arguments` when well formed); always given on this device, absent in a server's message without any"),
             json::optional("toolResults", &T::tool_results)
                 .describe("How a tool message's calls ended, in the order of the calls (a list of `id`, `failed` and, "
                           "for a failed call, `message`, the failure's text); given for a tool message on this device "
                           "stored since results are kept, absent otherwise"),
             json::optional("error", &T::error)
                 .describe("Why the turn this answer closes did not end well (its answer cut off, the model's "
                           "failure, a limit reached): given on this device for such a turn's last answer, which is "
                           "then empty when the model had said nothing; absent for a turn that ended well"))
      .keep_unknown(&T::other);
}

// chat_get: a conversation and its messages.
struct StoredConversation {
  ConversationSummary conversation;
  // None and an empty list differ: none is written as null and says that the server gave no list,
  // while [] is a conversation without messages.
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
  // Only one of bytes and size is set, depending on where the conversation lives. A file of 2048
  // bytes has bytes 2048 and no size on this device, but size 2048 and no bytes on a server, so a
  // reader has to look at both.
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
  // Use this path and not the requested name, since a taken name gets a number.
  std::string path;
};
constexpr auto json_record(json::tag_t<FiledPage>) {
  return json::record("FiledPage", json::required("path", &FiledPage::path)
                                       .describe("The new page's vault-relative path (numbered when the name was taken)"));
}

}  // namespace nimbrel::app::commands
