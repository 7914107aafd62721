#pragma once
// One assistant conversation as the chat commands list it, kept on this device or on a
// server. Built as a JSON value, so its keys come out in ascending byte order.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/json/record.h"

namespace nimbrel::app {

struct ConversationSummary {
  std::string id;
  std::string title;
  std::optional<std::string> vault;
  std::optional<std::string> space;
  std::string endpoint;    // the model endpoint it uses
  std::string updated_at;  // as its source gives it
  std::string where;       // "device" or "server"
  std::optional<std::string> server;  // the server that keeps it, or that it is mirrored to
  bool mirror = false;
  std::optional<std::string> server_conversation;  // id of the mirrored copy

  // Absent fields are left out, never written as null.
  nlohmann::json serialize() const;

  friend bool operator==(const ConversationSummary&, const ConversationSummary&) = default;
};

inline constexpr std::array<std::string_view, 2> conversation_place_names{"device", "server"};

constexpr auto json_record(json::tag_t<ConversationSummary>) {
  using S = ConversationSummary;
  return json::record(
      "ConversationSummary", json::required("id", &S::id).describe("The conversation's id"),
      json::required("title", &S::title).describe("Its title"),
      json::optional("vault", &S::vault).describe("The vault it is about; absent: none"),
      json::optional("space", &S::space).describe("The space it belongs to; absent: none"),
      json::required("endpoint", &S::endpoint)
          .describe("The model endpoint it continues on, as endpoints_list names it; \"\" when a server's "
                    "conversation names none this device knows"),
      json::required("updatedAt", &S::updated_at).describe("When it last changed, as the place that keeps it gives it"),
      json::required("where", &S::where).one_of(conversation_place_names).describe("Where it is kept"),
      json::optional("server", &S::server)
          .describe("The URL of the server that keeps it, or that it is mirrored to; absent: none"),
      // Always written, so its readers may count on it.
      json::defaulted("mirror", &S::mirror)
          .listed_required()
          .describe("Whether a device conversation is mirrored to a server now"),
      json::optional("serverConversation", &S::server_conversation)
          .describe("The id of its mirrored copy on the server; absent: never mirrored"));
}

}  // namespace nimbrel::app
