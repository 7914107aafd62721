#pragma once
// One assistant conversation as the chat commands list it, kept on this device or on a
// server. Built as a JSON value, so its keys come out in ascending byte order.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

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

}  // namespace nimbrel::app
