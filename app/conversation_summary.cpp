/*
 * Builds a JSON object in which the plain fields are present every time and an optional one
 * appears only when it holds a value.
 */
#include "app/conversation_summary.h"

#include <nlohmann/json.hpp>

namespace nimbrel::app {

nlohmann::json ConversationSummary::serialize() const {
  nlohmann::json out = {{"id", id},
                        {"title", title},
                        {"endpoint", endpoint},
                        {"updatedAt", updated_at},
                        {"where", where},
                        {"mirror", mirror}};
  // An optional that holds an empty string still gets its key.
  if (vault) out["vault"] = *vault;
  if (space) out["space"] = *space;
  if (server) out["server"] = *server;
  if (server_conversation) out["serverConversation"] = *server_conversation;
  return out;
}

}  // namespace nimbrel::app
