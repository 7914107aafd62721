#pragma once
// One assistant conversation as the chat commands list it, kept on this device or on a
// server. Built as a JSON value, so its keys come out in ascending byte order.
#include <optional>
#include <string>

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
constexpr auto json_record(json::tag_t<ConversationSummary>) {
  using S = ConversationSummary;
  return json::record("ConversationSummary", json::required("id", &S::id),
                      json::required("title", &S::title), json::optional("vault", &S::vault),
                      json::optional("space", &S::space), json::required("endpoint", &S::endpoint),
                      json::required("updatedAt", &S::updated_at), json::required("where", &S::where),
                      json::optional("server", &S::server), json::defaulted("mirror", &S::mirror),
                      json::optional("serverConversation", &S::server_conversation));
}

}  // namespace nimbrel::app
